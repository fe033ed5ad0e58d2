// The icon manifest meets the fixed facts of the numbered icons, and every icon it names is compiled into
// the program, with the section lists in the manifest's order.
#include <QFile>
#include <QSet>
#include <QStringList>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "icon_sections.h"
#include "localized_string.h"
#include "utils.h"

namespace {

// Checks the icon manifest against fixed facts and against the icon data compiled into the
// program. The manifest is read into rows in file order and grouped by section with that order
// kept, so the groups can be compared directly with the compiled lists. Other tests load the
// numbered and named images and check the section titles in two languages. Numbers or sections
// outside the valid range must give an empty or null result.
struct ManifestRow {
  uint32_t number;
  int section;
  QString source;
};

// The function returns a value, so it can only use the EXPECT_ macros; the ASSERT_ ones need a
// void function.
std::vector<ManifestRow> ReadManifest() {
  std::vector<ManifestRow> rows;
  QFile file(QStringLiteral(QUENZ_TEST_DATA_DIR "/../../resources/icons/manifest.tsv"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
  while (!file.atEnd()) {
    // trimmed() removes the line end and also trailing tabs, so a row whose third field is empty
    // splits into two fields and is reported below.
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    const QStringList fields = line.split(u'\t');
    EXPECT_GE(fields.size(), 3) << line.toStdString();
    if (fields.size() < 3) continue;
    // toUInt() gives 0 for text that is not a number, which the test for numbers from 1 upwards
    // then rejects.
    rows.push_back({fields[0].toUInt(), fields[1].toInt(), fields[2]});
  }
  return rows;
}

// A section gets an entry only with its first icon, so a section without icons is missing from the
// map and changes its size.
std::map<int, std::vector<uint32_t>> SectionLists(const std::vector<ManifestRow>& rows) {
  std::map<int, std::vector<uint32_t>> lists;
  for (const ManifestRow& row : rows) lists[row.section].push_back(row.number);
  return lists;
}

// An empty `first` means that only the count and the representative of the section are pinned.
struct SectionFacts {
  int section;
  size_t count;
  uint32_t representative;
  std::vector<uint32_t> first;
};

// The counts add up to 1600, the number of rows the manifest must have.
const SectionFacts kFacts[] = {
    {0, 122, 611, {175, 176, 177, 178, 644}}, {1, 87, 281, {10, 11, 14, 39, 42}},
    {2, 75, 30, {7, 15, 16, 17, 18}},         {3, 164, 338, {}},
    {4, 118, 1077, {}},                       {5, 157, 209, {209, 210, 211, 1192, 1208}},
    {6, 113, 997, {}},                        {7, 194, 1122, {}},
    {8, 216, 121, {1, 8, 9, 38, 58}},         {9, 186, 294, {}},
    {10, 168, 1127, {}},
};

TEST(IconManifest, EveryNumberFrom1To1600OnceInOneOfElevenSections) {
  const std::vector<ManifestRow> rows = ReadManifest();
  ASSERT_EQ(rows.size(), 1600u);
  // One slot more than there are icons, so that a number is its own index; the range checks must
  // come before the increment to keep it inside the vector.
  std::vector<int> seen(1601, 0);
  for (const ManifestRow& row : rows) {
    ASSERT_GE(row.number, 1u);
    ASSERT_LE(row.number, 1600u);
    ++seen[row.number];
    EXPECT_GE(row.section, 0);
    EXPECT_LT(row.section, 11);
  }
  for (uint32_t n = 1; n <= 1600; ++n) EXPECT_EQ(seen[n], 1) << "icon " << n;
}

TEST(IconManifest, EveryIconHasItsOwnSourceImage) {
  QSet<QString> sources;
  for (const ManifestRow& row : ReadManifest()) {
    EXPECT_FALSE(sources.contains(row.source)) << row.source.toStdString() << " used twice";
    sources.insert(row.source);
  }
}

TEST(IconManifest, SectionsHaveTheirCountsFirstIconsAndRepresentatives) {
  const auto lists = SectionLists(ReadManifest());
  ASSERT_EQ(lists.size(), 11u);
  for (const SectionFacts& facts : kFacts) {
    SCOPED_TRACE(facts.section);
    const std::vector<uint32_t>& list = lists.at(facts.section);
    EXPECT_EQ(list.size(), facts.count);
    // The prefix taken on the next line reaches this far into the list, so a shorter list has to
    // stop the test here.
    ASSERT_GE(list.size(), facts.first.size());
    EXPECT_EQ(std::vector<uint32_t>(list.begin(), list.begin() + facts.first.size()), facts.first);
    // The representative may stand anywhere in its section: 209 opens section 5, while 611 is not
    // among the first five of section 0.
    EXPECT_NE(std::find(list.begin(), list.end(), facts.representative), list.end());
    EXPECT_EQ(IconSections::representative(facts.section), facts.representative);
  }
}

TEST(IconManifest, CompiledSectionListsAreTheManifestsInItsOrder) {
  const auto lists = SectionLists(ReadManifest());
  for (int section = 0; section < IconSections::kCount; ++section) {
    const QVector<uint32_t>& compiled = IconSections::icons(section);
    EXPECT_EQ(std::vector<uint32_t>(compiled.begin(), compiled.end()), lists.at(section)) << section;
  }
  EXPECT_TRUE(IconSections::icons(-1).isEmpty());
  EXPECT_TRUE(IconSections::icons(11).isEmpty());
}

TEST(IconResources, EveryNumberedIconAndItsSmallVariantLoad) {
  for (uint32_t n = 1; n <= 1600; ++n) {
    const QImage icon = Utils::imageNamed(QStringLiteral("category_%1").arg(n));
    const QImage small = Utils::imageNamed(QStringLiteral("category_%1s").arg(n));
    ASSERT_FALSE(icon.isNull()) << "category_" << n;
    ASSERT_FALSE(small.isNull()) << "category_" << n << "s";
    // This size is the pixel size divided by the device pixel ratio, so a 48-pixel image with
    // ratio 2 counts as 24.
    EXPECT_EQ(icon.deviceIndependentSize(), QSizeF(24, 24)) << n;
    EXPECT_EQ(small.deviceIndependentSize(), QSizeF(18, 18)) << n;
  }
  EXPECT_TRUE(Utils::imageNamed(QStringLiteral("category_0")).isNull());
  EXPECT_TRUE(Utils::imageNamed(QStringLiteral("category_1601")).isNull());
}

TEST(IconResources, NamedImagesLoadAndNamesStayInsideTheResources) {
  EXPECT_EQ(Utils::imageNamed(QStringLiteral("Receipt")).deviceIndependentSize(), QSizeF(16, 16));
  EXPECT_EQ(Utils::imageNamed(QStringLiteral("Star_16px")).deviceIndependentSize(), QSizeF(16, 16));
  EXPECT_TRUE(Utils::imageNamed(QString()).isNull());
  EXPECT_TRUE(Utils::imageNamed(QStringLiteral("../icons/Receipt")).isNull());
  EXPECT_TRUE(Utils::imageNamed(QStringLiteral("NoSuchImage")).isNull());
}

TEST(IconSections, TitlesInDisplayOrderInTheUsersLanguage) {
  const char* english[] = {"Accounting", "Office", "Multimedia", "Industry", "Transportation", "Environment",
                           "People", "Food", "Objects", "Symbols", "Goods"};
  // The keys have gaps, for example from 504 to 507, so a title key cannot be computed from the
  // section number.
  const uint32_t keys[] = {500, 501, 502, 503, 504, 507, 508, 509, 510, 511, 514};
  SetStringTableLanguages({QStringLiteral("en")});
  for (int section = 0; section < IconSections::kCount; ++section) {
    EXPECT_EQ(IconSections::titleKey(section), keys[section]);
    EXPECT_EQ(IconSections::title(section), QString::fromLatin1(english[section]));
  }
  SetStringTableLanguages({QStringLiteral("ru")});
  EXPECT_EQ(IconSections::title(7), QStringLiteral("Еда"));
  // The chosen language stays in force after the test, so English is put back.
  SetStringTableLanguages({QStringLiteral("en")});
  EXPECT_TRUE(IconSections::title(11).isEmpty());
  EXPECT_EQ(IconSections::titleKey(-1), 0u);
}

}  // namespace
