/*
 * Checks a registry that maps string identifiers to factories for widgets: registering, looking
 * up, making, replacing and removing. Most cases build a registry of their own on the stack, so
 * their entries end with the test; the last two go through the process-wide shared() instance,
 * whose entries outlive a test. Widgets made without a parent are held in a unique_ptr, while
 * those given a parent are deleted by it.
 */
#include <QPointer>
#include <memory>
#include <QWidget>

#include "controller_registry.h"
#include "image_picker_controller.h"

#include <gtest/gtest.h>

namespace {

// Two unrelated widget classes, so a test can tell which factory ran. Each needs its own Q_OBJECT
// because qobject_cast tells them apart by meta-object; the .moc include at the end of the file
// supplies that code for classes declared in a .cpp.
class FakeEditController : public QWidget {
  Q_OBJECT

 public:
  explicit FakeEditController(QWidget* parent = nullptr) : QWidget(parent) {}
};

class OtherController : public QWidget {
  Q_OBJECT

 public:
  explicit OtherController(QWidget* parent = nullptr) : QWidget(parent) {}
};

TEST(ControllerRegistry, NamesTheApplicationsIdentifiers) {
  // List equality covers order as well as content, so moving an identifier fails this test too.
  const QStringList expected = {"AccountEditController", "TransactionEditController", "CurrencyEditController",
                                "ImagePickerController", "AccountsController",        "CurrenciesController",
                                "EnterPasswordDialog",   "TimeIntervalController"};
  EXPECT_EQ(ControllerRegistry::standardIdentifiers(), expected);
}

TEST(ControllerRegistry, MakesAControllerByItsIdentifier) {
  ControllerRegistry registry;
  EXPECT_TRUE(registry.registerController<FakeEditController>(QStringLiteral("AccountEditController")));
  ASSERT_TRUE(registry.contains(QStringLiteral("AccountEditController")));
  QWidget parent;
  QWidget* made = registry.instantiateControllerWithIdentifier(QStringLiteral("AccountEditController"), &parent);
  // Fatal, since the pointer is dereferenced below.
  ASSERT_NE(made, nullptr);
  EXPECT_NE(qobject_cast<FakeEditController*>(made), nullptr);
  EXPECT_EQ(made->parentWidget(), &parent);
  EXPECT_EQ(made->objectName(), QStringLiteral("AccountEditController"));
  // Each call makes a new controller.
  QWidget* second = registry.instantiateControllerWithIdentifier(QStringLiteral("AccountEditController"), &parent);
  // Both widgets are still alive as children of `parent`, so different addresses prove two objects
  // rather than a reused one.
  EXPECT_NE(second, made);
}

TEST(ControllerRegistry, UnknownIdentifierMakesNothing) {
  ControllerRegistry registry;
  EXPECT_EQ(registry.instantiateControllerWithIdentifier(QStringLiteral("NoSuchController")), nullptr);
  // An empty identifier is refused even with a working factory, and a default-constructed factory
  // is refused even with a good identifier, leaving no entry behind.
  EXPECT_FALSE(registry.registerController(QString(), [](QWidget* p) { return new QWidget(p); }));
  EXPECT_FALSE(registry.registerController(QStringLiteral("Empty"), ControllerRegistry::Factory()));
  EXPECT_FALSE(registry.contains(QStringLiteral("Empty")));
}

TEST(ControllerRegistry, TypedInstantiationChecksTheClass) {
  ControllerRegistry registry;
  registry.registerController<OtherController>(QStringLiteral("CurrencyEditController"));
  std::unique_ptr<OtherController> made(registry.instantiate<OtherController>(QStringLiteral("CurrencyEditController")));
  EXPECT_NE(made, nullptr);
  // Made as another class: none, and nothing leaks (the sanitizer build would see it).
  EXPECT_EQ(registry.instantiate<FakeEditController>(QStringLiteral("CurrencyEditController")), nullptr);
}

TEST(ControllerRegistry, LaterRegistrationReplacesAndUnregisterRemoves) {
  ControllerRegistry registry;
  registry.registerController<FakeEditController>(QStringLiteral("ImagePickerController"));
  registry.registerController<OtherController>(QStringLiteral("ImagePickerController"));
  std::unique_ptr<QWidget> made(registry.instantiateControllerWithIdentifier(QStringLiteral("ImagePickerController")));
  EXPECT_NE(qobject_cast<OtherController*>(made.get()), nullptr);
  // One removal clears the identifier altogether: the FakeEditController registration that was
  // replaced does not come back.
  registry.unregisterController(QStringLiteral("ImagePickerController"));
  EXPECT_FALSE(registry.contains(QStringLiteral("ImagePickerController")));
}

TEST(ControllerRegistry, SharedRegistryMakesTheLandedControllers) {
  // Nothing is registered here: the shared registry must already know this identifier.
  std::unique_ptr<ImagePickerController> picker(
      ControllerRegistry::shared().instantiate<ImagePickerController>(QStringLiteral("ImagePickerController")));
  EXPECT_NE(picker, nullptr);
}

TEST(ControllerRegistry, SharedRegistryIsOneAndTakesTestFactories) {
  ControllerRegistry& shared = ControllerRegistry::shared();
  EXPECT_EQ(&shared, &ControllerRegistry::shared());
  shared.registerController<FakeEditController>(QStringLiteral("TimeIntervalController"));
  std::unique_ptr<QWidget> made(shared.instantiateControllerWithIdentifier(QStringLiteral("TimeIntervalController")));
  EXPECT_NE(qobject_cast<FakeEditController*>(made.get()), nullptr);
  // Takes the fake out again so that later tests in the process do not get it; the EXPECT checks
  // above do not return early, so a failed one still reaches this line.
  shared.unregisterController(QStringLiteral("TimeIntervalController"));
}

}  // namespace

#include "controller_registry_test.moc"
