// What a DescriptionSearchController tells the owner of its field (the transaction form, the transactions
// outline): the user chose a description. Main thread only.
#pragma once

class QLineEdit;
class Suggestion;

class DescriptionSearchControllerDelegate {
 public:
  virtual ~DescriptionSearchControllerDelegate() = default;
  // A description was chosen in `textField`'s pop-up. Never sent without a suggestion.
  virtual void descriptionSuggested(const Suggestion& suggestion, QLineEdit* textField) = 0;
};
