// What a CategorySearchController tells the owner of its field (the transaction form's category and payee
// fields, the transactions outline): the category chosen for the typed name, or that there is none.
// Main thread only.
#pragma once

#include <cstdint>

class QLineEdit;
class Suggestion;

class CategorySearchControllerDelegate {
 public:
  virtual ~CategorySearchControllerDelegate() = default;
  // A category below `parent` (the controller's parentID) was chosen in `textField`'s pop-up; nullptr when
  // Return was pressed with no row selected, and after every change of the text, so that the owner knows
  // that the typed name no longer names the category chosen before. The pointer is valid for the call.
  virtual void categorySuggested(const Suggestion* suggestion, uint64_t parent, QLineEdit* textField) = 0;
  // Escape was pressed in `textField`, whether or not a pop-up was shown. Optional: nothing by default.
  virtual void categorySuggestionCanceled(uint64_t parent, QLineEdit* textField);
};
