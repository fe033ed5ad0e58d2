#include "icon_sections.h"

#include <QFile>

#include "localized_string.h"

// The lists are part of the icon resources, a resource file compiled into a static library: it is only
// registered when something names it.
static void RegisterIconResources() { Q_INIT_RESOURCE(icons); }

namespace {

struct SectionInfo {
  uint32_t key;
  const char16_t* english;
  uint32_t representative;
};

constexpr SectionInfo kSections[IconSections::kCount] = {
    {500, u"Accounting", 611},      {501, u"Office", 281},   {502, u"Multimedia", 30},
    {503, u"Industry", 338},        {504, u"Transportation", 1077}, {507, u"Environment", 209},
    {508, u"People", 997}, {509, u"Food", 1122},  {510, u"Objects", 121},
    {511, u"Symbols", 294},         {514, u"Goods", 1127},
};

bool InRange(int section) { return section >= 0 && section < IconSections::kCount; }

// One line per section, its numbers separated by spaces. Anything that is not a number ends that line's
// list, so a damaged file gives short sections, never wrong numbers.
QVector<QVector<uint32_t>> ReadLists() {
  RegisterIconResources();
  QVector<QVector<uint32_t>> lists(IconSections::kCount);
  QFile file(QStringLiteral(":/icons/sections.txt"));
  if (!file.open(QIODevice::ReadOnly)) return lists;
  for (int section = 0; section < IconSections::kCount && !file.atEnd(); ++section) {
    const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
    for (const QByteArray& field : fields) {
      bool ok = false;
      const uint32_t number = field.toUInt(&ok);
      if (!ok || number == 0) break;
      lists[section].append(number);
    }
  }
  return lists;
}

}  // namespace

QString IconSections::title(int section) {
  if (!InRange(section)) return {};
  return LocalizedString(kSections[section].key, QString::fromUtf16(kSections[section].english));
}

uint32_t IconSections::titleKey(int section) { return InRange(section) ? kSections[section].key : 0; }

uint32_t IconSections::representative(int section) {
  return InRange(section) ? kSections[section].representative : 0;
}

const QVector<uint32_t>& IconSections::icons(int section) {
  static const QVector<QVector<uint32_t>> lists = ReadLists();
  static const QVector<uint32_t> none;
  return InRange(section) ? lists[section] : none;
}
