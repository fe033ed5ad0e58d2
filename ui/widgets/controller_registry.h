// Makes the application's controllers by their identifiers ("AccountEditController", "EnterPasswordDialog",
// ...), so that a list opens an editor, or the main window the password prompt, by name alone, the way the
// controllers are named throughout the program.
//
// Each controller's factory is entered once, in registerStandardControllers() (standard_controllers.cpp);
// tests may enter their own factories in place of the standard ones. An identifier without a factory gives
// no controller (and a warning), never a crash.
//
// Main thread only: the factories make widgets.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class ControllerRegistry {
 public:
  using Factory = std::function<QWidget*(QWidget* parent)>;

  // The identifiers the application instantiates controllers by.
  static const QStringList& standardIdentifiers();

  // The application's registry, with the standard controllers entered on first use.
  static ControllerRegistry& shared();

  // Enters (or replaces) the factory of an identifier; an empty identifier or factory is refused.
  bool registerController(const QString& identifier, Factory factory);
  template <class Controller>
  bool registerController(const QString& identifier) {
    return registerController(identifier, [](QWidget* parent) { return new Controller(parent); });
  }
  void unregisterController(const QString& identifier);
  bool contains(const QString& identifier) const;

  // A new controller made by the identifier's factory, a child of `parent`; none for an unknown identifier.
  QWidget* instantiateControllerWithIdentifier(const QString& identifier, QWidget* parent = nullptr) const;
  // The same, as the controller's own class; none when the factory made something else (which is deleted).
  template <class Controller>
  Controller* instantiate(const QString& identifier, QWidget* parent = nullptr) const {
    QWidget* made = instantiateControllerWithIdentifier(identifier, parent);
    auto* controller = qobject_cast<Controller*>(made);
    if (made && !controller) delete made;
    return controller;
  }

 private:
  QHash<QString, Factory> factories_;
};
