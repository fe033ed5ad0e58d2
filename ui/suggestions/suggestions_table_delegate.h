// What the list of a suggestion pop-up tells its owner: a row was chosen (a click), or Return was pressed
// while the pop-up was shown. Implemented by SuggestionsWindowController; main thread only.
#pragma once

class Suggestion;

class SuggestionsTableDelegate {
 public:
  virtual ~SuggestionsTableDelegate() = default;
  // The chosen row's suggestion, or nullptr when no row was selected. The pointer is valid for the call.
  virtual void suggestionSelected(const Suggestion* suggestion) = 0;
};
