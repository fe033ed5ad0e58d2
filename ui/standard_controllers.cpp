#include "standard_controllers.h"

#include "controller_registry.h"

// One line a controller, by the identifier it is made by, for example:
//   registry.registerController<AccountEditController>(u"AccountEditController"_s);
// The list lives in this file, not beside each controller, because a registration in a file of the static
// ui library that nothing else names would be dropped by the linker.
void registerStandardControllers(ControllerRegistry& registry) { (void)registry; }
