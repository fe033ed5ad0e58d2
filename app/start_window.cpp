#include "start_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "localized_string.h"

using namespace Qt::Literals::StringLiterals;

StartWindow::StartWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(u"StartWindow"_s);
  const QString appName = LocalizedStringForKey(u"CFBundleDisplayName"_s, u"Quenz Finance"_s);
  setWindowTitle(appName);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(32, 24, 32, 24);
  layout->setSpacing(8);

  auto* title = new QLabel(appName, central);
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignHCenter);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
  titleFont.setBold(true);
  title->setFont(titleFont);
  layout->addWidget(title);

  auto* message = new QLabel(LocalizedStringForKey(u"start.no_document"_s, u"No document is open."_s), central);
  message->setTextFormat(Qt::PlainText);
  message->setAlignment(Qt::AlignHCenter);
  message->setWordWrap(true);
  layout->addWidget(message);
  layout->addSpacing(12);

  // The buttons carry the texts of the File menu's items, so that both read alike in every language.
  auto makeButton = [&](const QString& name, const QString& key, const QString& english) {
    auto* button = new QPushButton(LocalizedStringForKey(key, english), central);
    button->setObjectName(name);
    button->setMinimumWidth(200);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    return button;
  };
  newButton_ = makeButton(u"newButton"_s, u"menu.file.new"_s, u"New"_s);
  openButton_ = makeButton(u"openButton"_s, u"menu.file.open"_s, u"Open…"_s);
  openRecentButton_ = makeButton(u"openRecentButton"_s, u"menu.file.open_recent"_s, u"Open Recent"_s);
  layout->addSpacing(8);
  quitButton_ = makeButton(u"quitButton"_s, u"menu.file.quit"_s, u"Quit"_s);
  layout->addStretch(1);

  recentMenu_ = new QMenu(openRecentButton_);
  recentMenu_->setObjectName(u"recentMenu"_s);
  recentMenu_->setToolTipsVisible(true);
  openRecentButton_->setMenu(recentMenu_);

  connect(newButton_, &QPushButton::clicked, this, &StartWindow::newRequested);
  connect(openButton_, &QPushButton::clicked, this, &StartWindow::openRequested);
  connect(quitButton_, &QPushButton::clicked, this, &StartWindow::quitRequested);

  central->setMinimumWidth(360);
  setCentralWidget(central);
  newButton_->setDefault(true);
  setRecentDocuments({});
}

void StartWindow::setRecentDocuments(const QStringList& paths) {
  recentDocuments_ = paths;
  recentMenu_->clear();
  for (const QString& path : paths) {
    // The file's name is what a person recognises; the whole path is there on hover, for two documents
    // of the same name in different folders.
    QAction* item = recentMenu_->addAction(QFileInfo(path).fileName());
    item->setToolTip(path);
    connect(item, &QAction::triggered, this, [this, path] { Q_EMIT openRecentRequested(path); });
  }
  openRecentButton_->setEnabled(!paths.isEmpty());
}

void StartWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // Asked for once the window is gone, so that a receiver that closes every window does not find this one
  // half-closed and still visible.
  QTimer::singleShot(0, this, &StartWindow::quitRequested);
}
