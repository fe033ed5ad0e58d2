/*
 * Gives the cancel callback an empty body, so owners may leave it out.
 */
#include "category_search_controller_delegate.h"

void CategorySearchControllerDelegate::categorySuggestionCanceled(uint64_t, QLineEdit*) {}
