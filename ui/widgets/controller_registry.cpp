/*
 * Keeps a table of factories by identifier and calls the matching one for each controller
 * requested. The shared registry fills itself on first use, and a later registration under the
 * same identifier replaces the earlier one.
 */
#include "controller_registry.h"

#include <QLoggingCategory>

#include "standard_controllers.h"

using namespace Qt::Literals::StringLiterals;

const QStringList& ControllerRegistry::standardIdentifiers() {
  static const QStringList identifiers = {
      u"AccountEditController"_s,  u"TransactionEditController"_s, u"CurrencyEditController"_s,
      u"ImagePickerController"_s,  u"AccountsController"_s,        u"CurrenciesController"_s,
      u"EnterPasswordDialog"_s,    u"TimeIntervalController"_s,
  };
  return identifiers;
}

ControllerRegistry& ControllerRegistry::shared() {
  static ControllerRegistry registry;
  // A static initialiser runs once, so later calls do not overwrite factories replaced since. The
  // registry is passed in because calling shared() while filling would re-enter this
  // initialisation.
  static const bool filled = (registerStandardControllers(registry), true);
  (void)filled;
  return registry;
}

bool ControllerRegistry::registerController(const QString& identifier, Factory factory) {
  // An empty std::function would throw when called, so it is refused here.
  if (identifier.isEmpty() || !factory) return false;
  factories_.insert(identifier, std::move(factory));
  return true;
}

void ControllerRegistry::unregisterController(const QString& identifier) { factories_.remove(identifier); }

bool ControllerRegistry::contains(const QString& identifier) const { return factories_.contains(identifier); }

QWidget* ControllerRegistry::instantiateControllerWithIdentifier(const QString& identifier, QWidget* parent) const {
  const auto it = factories_.constFind(identifier);
  if (it == factories_.cend()) {
    qWarning("No controller is registered under the identifier \"%s\"", qUtf8Printable(identifier));
    return nullptr;
  }
  QWidget* controller = (*it)(parent);
  // A name the factory gave is kept.
  if (controller && controller->objectName().isEmpty()) controller->setObjectName(identifier);
  return controller;
}
