#include "standard_controllers.h"

#include "account_edit_controller.h"
#include "accounts_controller.h"
#include "controller_registry.h"
#include "currencies_controller.h"
#include "currency_edit_controller.h"
#include "enter_password_controller.h"
#include "image_picker_controller.h"
#include "time_interval_controller.h"
#include "transaction_edit_controller.h"

using namespace Qt::Literals::StringLiterals;

// One line a controller, by the identifier it is made by. The list lives in this file, not beside each
// controller, because a registration in a file of the static ui library that nothing else names would be
// dropped by the linker.
void registerStandardControllers(ControllerRegistry& registry) {
  registry.registerController<ImagePickerController>(u"ImagePickerController"_s);
  registry.registerController<AccountsController>(u"AccountsController"_s);
  registry.registerController<AccountEditController>(u"AccountEditController"_s);
  registry.registerController<CurrenciesController>(u"CurrenciesController"_s);
  registry.registerController<CurrencyEditController>(u"CurrencyEditController"_s);
  registry.registerController<TransactionEditController>(u"TransactionEditController"_s);
  registry.registerController<EnterPasswordController>(u"EnterPasswordDialog"_s);
  registry.registerController<TimeIntervalController>(u"TimeIntervalController"_s);
}
