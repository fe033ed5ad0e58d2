/*
 * Lays out a fixed dialog as one centred column of icon, name, version, description and icon
 * licence, with a Close button below. The constructor does all the work once, reading each
 * translatable text from the string table with an English default. A helper makes the text labels
 * and returns them, so the constructor can then scale the fonts of two of them.
 */
#include "about_window.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "localized_string.h"
#include "utils.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Plain text keeps a "<" or "&" in a translation from being read as markup. `parent` owns the
// label; the returned pointer is only for further styling.
QLabel* AddText(QVBoxLayout* layout, QWidget* parent, const QString& name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignHCenter);
  label->setWordWrap(true);
  layout->addWidget(label);
  return label;
}

}  // namespace

AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(u"AboutWindow"_s);
  const QString appName = LocalizedStringForKey(u"CFBundleDisplayName"_s, u"Quenz Finance"_s);
  setWindowTitle(LocalizedStringForKey(u"menu.help.about"_s, u"About Quenz Finance"_s));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(32, 24, 32, 16);
  layout->setSpacing(8);

  auto* icon = new QLabel(this);
  icon->setObjectName(u"icon"_s);
  // The program's icon at its full 64 pixels: the desktop entry shows the same image.
  QImage image = Utils::imageNamed(u"application"_s);
  // At ratio 1.0 one image pixel takes one logical pixel; an image marked 2.0 would be laid out at
  // half its size, 64 pixels as 32.
  image.setDevicePixelRatio(1.0);
  icon->setPixmap(QPixmap::fromImage(image));
  icon->setAlignment(Qt::AlignHCenter);
  layout->addWidget(icon);

  QLabel* name = AddText(layout, this, u"name"_s, appName);
  QFont nameFont = name->font();
  // Scaled from the label's own font, so it follows the desktop's setting: 10 points become 16,
  // and the licence line below gets 9.
  nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
  nameFont.setBold(true);
  name->setFont(nameFont);
  AddText(layout, this, u"version"_s, versionText());
  AddText(layout, this, u"description"_s,
          LocalizedStringForKey(u"about.description"_s,
                                u"A personal-finance manager: accounts, transactions, schedules and exchange "
                                u"rates in documents of your own."_s));
  layout->addSpacing(8);
  QLabel* licence = AddText(
      layout, this, u"iconsLicence"_s,
      LocalizedStringForKey(u"about.icons_licence"_s,
                            u"Icons: Noto Color Emoji by Google, Apache License 2.0; emoji data by Cal "
                            u"Henderson, MIT License."_s));
  QFont small = licence->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  licence->setFont(small);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(LocalizedStringForKey(u"menu.file.close"_s, u"Close"_s));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addSpacing(8);
  layout->addWidget(buttons);
  setMinimumWidth(380);
  setMaximumWidth(460);
}

// The number replaces %1 inside the translated text, so a translation may put it anywhere. The
// application version has to be set before this is called.
QString AboutWindow::versionText() {
  return LocalizedStringForKey(u"about.version"_s, u"Version %1"_s).arg(QCoreApplication::applicationVersion());
}
