// The main menu's titles come from the string table by identifier, at every depth; texts by numeric key
// are looked up by the key's unsigned decimal text. The table "xx" is this test's own
// (menu_localization_test.qrc); "en" and "ru" are the program's.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app_delegate.h"
#include "localized_string.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Each test gets a fresh delegate, but the string table's languages are shared by the whole
// process. A test therefore picks its languages first, then has localizeMenu retitle the menus,
// and reads the titles last.
class MenuLocalizationTest : public ::testing::Test {
 protected:
  // Runs even after a failed ASSERT, so a test that stopped in "xx" or "ru" does not pass that
  // language on to the next one.
  void TearDown() override { SetStringTableLanguages({u"en"_s}); }

  QAction* item(const QString& identifier) const { return delegate.menuItem(identifier); }

  AppDelegate delegate;
};

// The object name carries the identifier for the table lookup; the title is only what shows until
// localizeMenu runs, or for good when the table has no entry.
QAction* AddItem(QMenu* menu, const QString& identifier, const QString& title) {
  QAction* action = menu->addAction(title);
  action->setObjectName(identifier);
  return action;
}

// The identifier is set on the menu itself and not on its menuAction, so localizeMenu has to find
// it there.
QMenu* AddSubmenu(QMenu* menu, const QString& identifier, const QString& title) {
  QMenu* submenu = menu->addMenu(title);
  submenu->setObjectName(identifier);
  return submenu;
}

TEST_F(MenuLocalizationTest, EveryDepthIsTitledByIdentifierAndTheRestKeepTheirTitles) {
  SetStringTableLanguages({u"xx"_s});
  QMenuBar bar;
  auto top = std::make_unique<QMenu>(u"top"_s);
  top->setObjectName(u"test.top"_s);
  top->menuAction()->setObjectName(u"test.top"_s);
  // addMenu does not take ownership of the menu: top stays with its unique_ptr and, declared after
  // bar, is destroyed before it.
  bar.addMenu(top.get());
  QAction* topItem = AddItem(top.get(), u"test.item"_s, u"item"_s);
  QAction* missing = AddItem(top.get(), u"test.no_entry"_s, u"Keeps its title"_s);
  // A title that happens to be a key is no identifier.
  QAction* anonymous = top->addAction(u"test.item"_s);
  // A separator has neither text nor identifier; the walk has to pass it to reach the submenus
  // added after it.
  top->addSeparator();
  QMenu* middle = AddSubmenu(top.get(), u"test.middle"_s, u"middle"_s);
  QAction* middleItem = AddItem(middle, u"test.middle.item"_s, u"middle item"_s);
  QMenu* deep = AddSubmenu(middle, u"test.deep.menu"_s, u"deep"_s);
  QAction* deepItem = AddItem(deep, u"test.deep"_s, u"deep item"_s);
  QMenu* anonymousMenu = middle->addMenu(u"No identifier"_s);
  // Shares the identifier test.deep with deepItem, so one table entry has to title both items.
  QAction* belowAnonymous = AddItem(anonymousMenu, u"test.deep"_s, u"below"_s);

  AppDelegate::localizeMenu(&bar);

  struct Case {
    QString actual;
    QString expected;
  };
  // The rows copy the titles as they are at this point, so the table has to be built after
  // localizeMenu has run.
  const Case cases[] = {
      {top->title(), u"Top menu"_s},
      {topItem->text(), u"Top item"_s},
      {missing->text(), u"Keeps its title"_s},
      {anonymous->text(), u"test.item"_s},
      {middle->title(), u"Middle menu"_s},
      {middleItem->text(), u"Middle item"_s},
      {deep->title(), u"Deep menu"_s},
      {deepItem->text(), u"Deep item"_s},
      {anonymousMenu->title(), u"No identifier"_s},
      // A submenu without an identifier is still walked.
      {belowAnonymous->text(), u"Deep item"_s},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Both large keys lie above the signed 32-bit range: read as signed, 4294967295 would become -1
// and 2147483648 would become -2147483648, and neither lookup would find its text. The last key
// covers the fallback, where the default passed in comes back.
TEST_F(MenuLocalizationTest, NumericKeyIsItsUnsignedDecimalText) {
  SetStringTableLanguages({u"xx"_s});
  EXPECT_EQ(LocalizedString(4294967295u, u"default"_s), u"unsigned 4294967295"_s);
  EXPECT_EQ(LocalizedString(2147483648u, u"default"_s), u"unsigned 2147483648"_s);
  EXPECT_EQ(LocalizedString(23009, u"Split"_s), u"Split"_s);
}

TEST_F(MenuLocalizationTest, MainMenuInEnglishAndRussian) {
  delegate.setRecentDocuments({u"/home/anna/Family budget.zrv"_s});
  struct Case {
    QString identifier;
    QString english;
    QString russian;
  };
  const Case cases[] = {
      {u"menu.file"_s, u"File"_s, u"Файл"_s},
      {u"menu.file.new"_s, u"New"_s, u"Создать"_s},
      {u"menu.file.open"_s, u"Open…"_s, u"Открыть…"_s},
      {u"menu.file.open_recent"_s, u"Open Recent"_s, u"Открыть недавние"_s},
      {u"menu.file.open_recent.clear"_s, u"Clear Menu"_s, u"Очистить меню"_s},
      {u"menu.file.quit"_s, u"Quit"_s, u"Выйти"_s},
      {u"menu.edit"_s, u"Edit"_s, u"Правка"_s},
      {u"menu.edit.undo"_s, u"Undo"_s, u"Отменить"_s},
      {u"menu.edit.select_all"_s, u"Select All"_s, u"Выделить всё"_s},
      {u"menu.window.minimize"_s, u"Minimize"_s, u"Свернуть"_s},
      {u"menu.help.about"_s, u"About Quenz Finance"_s, u"О программе Quenz Finance"_s},
  };
  // Russian first, then back: the English titles come from the table too, not from what the menu
  // was built with.
  for (const QString& language : {u"ru"_s, u"en"_s}) {
    SetStringTableLanguages({language});
    for (const auto& menu : delegate.mainMenu()) AppDelegate::localizeMenu(menu.get());
    for (const Case& c : cases) {
      // Stops the test at an identifier the menu lacks, before the next line would dereference
      // null.
      ASSERT_NE(item(c.identifier), nullptr) << c.identifier.toStdString();
      EXPECT_EQ(item(c.identifier)->text(), language == u"ru"_s ? c.russian : c.english)
          << c.identifier.toStdString();
    }
  }
}

TEST_F(MenuLocalizationTest, RecentDocumentsKeepTheirNames) {
  // The second file's name begins like a menu identifier; it has to stay a plain file name even
  // though its neighbours in the submenu are translated.
  delegate.setRecentDocuments({u"/home/anna/Family budget.zrv"_s, u"/tmp/menu.file.zrv"_s});
  SetStringTableLanguages({u"ru"_s});
  QMenu* recent = item(u"menu.file.open_recent"_s)->menu();
  ASSERT_NE(recent, nullptr);
  for (const auto& menu : delegate.mainMenu()) AppDelegate::localizeMenu(menu.get());
  QStringList titles;
  for (QAction* action : recent->actions()) {
    if (!action->isSeparator()) titles << action->text();
  }
  // The documents come in the order they were given, by file name without the folder, followed by
  // the clear item, which alone is translated.
  EXPECT_EQ(titles, (QStringList{u"Family budget.zrv"_s, u"menu.file.zrv"_s, u"Очистить меню"_s}));
}

// Every item of the main menu has its text in both tables, and the Russian one is a translation.
TEST_F(MenuLocalizationTest, EveryIdentifierOfTheMainMenuIsInBothTables) {
  QStringList identifiers;
  // A std::function, because the lambda has to call itself for submenus. A submenu whose action
  // carries a name too is listed twice, which merely repeats its lookups.
  std::function<void(QMenu*)> collect = [&](QMenu* menu) {
    identifiers << menu->objectName();
    for (QAction* action : menu->actions()) {
      if (!action->objectName().isEmpty()) identifiers << action->objectName();
      if (action->menu()) collect(action->menu());
    }
  };
  for (const auto& menu : delegate.mainMenu()) collect(menu.get());
  // Without a lower bound, a walk that found nothing would let the loop below pass without
  // checking anything.
  ASSERT_GE(identifiers.size(), 15);
  // Passed as the default and so returned for a missing entry; the leading control character keeps
  // it from equalling a real title.
  const QString absent = u"\u0001absent"_s;
  for (const QString& identifier : identifiers) {
    SetStringTableLanguages({u"en"_s});
    const QString english = LocalizedStringForKey(identifier, absent);
    SetStringTableLanguages({u"ru"_s});
    const QString russian = LocalizedStringForKey(identifier, absent);
    EXPECT_NE(english, absent) << identifier.toStdString();
    EXPECT_NE(russian, absent) << identifier.toStdString();
    // Also fails when both tables have the entry but with the same text, so a new menu item needs
    // a Russian title that differs from the English one.
    EXPECT_NE(english, russian) << identifier.toStdString();
  }
}

}  // namespace
