// The icon of an entry: numbered images, the badge's initials, colours and sizes, and the badge drawing.
#include <QPainter>
#include <latch>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "screenshot.h"
#include "utils.h"

namespace {

// The views send the shared text services to Utils as well.
static_assert(std::is_base_of_v<SharedUtils, Utils>);

TEST(Utils, ReachesTheSharedTexts) {
  EXPECT_EQ(Utils::decodeUndoStatus(2), SharedUtils::decodeUndoStatus(2));
  EXPECT_FALSE(Utils::decodeUndoStatus(2).isEmpty());
}

struct InitialsCase {
  const char16_t* text;
  const char16_t* initials;
};

const InitialsCase kInitials[] = {
    {u"Car insurance", u"CI"},
    {u"My bank account", u"BA"},
    {u"Gift for mom", u"GF"},
    {u"Food", u"F"},
    {u"   ", u""},
    {u"", u""},
    {u"Tax due", u"TD"},
    {u"TV", u"T"},
    {u"car insurance", u"CI"},
    {u"  \n Food \t", u"F"},
    {u"a b c", u"AB"},
    {u"Car  insurance", u"CI"},
    {u"Home and family budget", u"HF"},
    {u"ёлка и шары", u"ЁШ"},
    // A name starting with an emoji gets the whole character, never half of a surrogate pair.
    {u"\U0001F4B0", u"\U0001F4B0"},
    {u"\U0001F4B0 Savings", u"\U0001F4B0S"},
    {u"\U0001F697\U0001F697\U0001F697\U0001F697 Car", u"\U0001F697C"},
};

TEST(UtilsInitials, LongWordsFirstAtMostTwoLetters) {
  for (const InitialsCase& c : kInitials) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(Utils::initials(text), QString::fromUtf16(c.initials)) << text.toStdString();
  }
  EXPECT_TRUE(Utils::initials(QString()).isEmpty());
}

struct ColourCase {
  uint64_t id;
  int palette;
  int alpha;
};

const ColourCase kColours[] = {
    {1000, 1, 90}, {240, 6, 165}, {2, 2, 90}, {9, 0, 90}, {75, 3, 165}, {164, 2, 240},
    {165, 3, 90},  {150, 6, 240}, {18446744073709551615ull, 6, 105},
};

TEST(UtilsColour, PaletteByIdModNineAlphaBySteps) {
  for (const ColourCase& c : kColours) {
    SCOPED_TRACE(c.id);
    const QColor colour = Utils::iconColor(c.id);
    EXPECT_EQ(colour.rgb(), Utils::IconPalette()[c.palette].rgb());
    EXPECT_EQ(colour.alpha(), c.alpha);
  }
  for (uint64_t id = 2; id < 2000; ++id) {
    const int alpha = Utils::iconColor(id).alpha();
    EXPECT_TRUE(alpha >= 90 && alpha <= 240 && alpha % 15 == 0) << id;
  }
}

TEST(UtilsColour, PaletteIsTheNineFixedColours) {
  const float rgb[9][3] = {{0.72f, 0.11f, 0.11f}, {0.53f, 0.05f, 0.31f}, {0.29f, 0.08f, 0.55f},
                           {0.05f, 0.28f, 0.63f}, {0.00f, 0.30f, 0.25f}, {0.11f, 0.37f, 0.13f},
                           {0.51f, 0.47f, 0.09f}, {0.24f, 0.15f, 0.14f}, {0.75f, 0.21f, 0.05f}};
  for (int i = 0; i < 9; ++i) {
    const QColor c = Utils::IconPalette()[i];
    EXPECT_NEAR(c.redF(), rgb[i][0], 0.002) << i;
    EXPECT_NEAR(c.greenF(), rgb[i][1], 0.002) << i;
    EXPECT_NEAR(c.blueF(), rgb[i][2], 0.002) << i;
    EXPECT_EQ(c.alpha(), 255) << i;
  }
}

TEST(UtilsColour, IdOneIsOpaqueGray) {
  const QColor gray = Utils::iconColor(1);
  EXPECT_EQ(gray.alpha(), 255);
  EXPECT_EQ(gray.red(), gray.green());
  EXPECT_NEAR(gray.blue(), gray.red(), 8);
}

// The colour at a point of the circle away from the letters, in points.
QColor ColourAt(const QImage& image, qreal x, qreal y) {
  const qreal ratio = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
}

TEST(UtilsMakeIcon, NoIconAndNoIdGiveNoImage) {
  EXPECT_TRUE(Utils::makeIcon(0, QStringLiteral("Food"), 0, false).isNull());
  EXPECT_TRUE(Utils::makeIcon(0, QString(), 0, true).isNull());
}

TEST(UtilsMakeIcon, BadgeSizesAndColours) {
  struct Case {
    uint64_t id;
    bool small;
    qreal points;
  };
  for (const Case c : {Case{1, false, 24}, Case{1, true, 18}, Case{1000, false, 24}, Case{240, true, 18}}) {
    SCOPED_TRACE(c.id);
    const QImage badge = Utils::makeIcon(0, QStringLiteral("Car insurance"), c.id, c.small);
    ASSERT_FALSE(badge.isNull());
    EXPECT_EQ(badge.deviceIndependentSize(), QSizeF(c.points, c.points));
    // A full circle: the corners stay clear, the rim is the entry's colour.
    EXPECT_EQ(ColourAt(badge, 0.5, 0.5).alpha(), 0);
    EXPECT_EQ(ColourAt(badge, c.points - 0.5, c.points - 0.5).alpha(), 0);
    const QColor rim = ColourAt(badge, 1.5, c.points / 2);
    const QColor expected = Utils::iconColor(c.id);
    EXPECT_NEAR(rim.alpha(), expected.alpha(), 3);
    EXPECT_NEAR(rim.red(), expected.red(), 4);
    EXPECT_NEAR(rim.green(), expected.green(), 4);
    EXPECT_NEAR(rim.blue(), expected.blue(), 4);
  }
}

bool HasWhite(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > 200 && c.red() > 230 && c.green() > 230 && c.blue() > 230) return true;
    }
  }
  return false;
}

TEST(UtilsMakeIcon, LettersAreDrawnInWhiteAndSpacesGiveAPlainCircle) {
  EXPECT_TRUE(HasWhite(Utils::makeIcon(0, QStringLiteral("Car insurance"), 3, false)));
  EXPECT_FALSE(HasWhite(Utils::makeIcon(0, QStringLiteral("   "), 3, false)));
  EXPECT_FALSE(Utils::makeIcon(0, QStringLiteral("   "), 3, false).isNull());
}

TEST(UtilsMakeIcon, SameNameAndIdSameBadge) {
  EXPECT_EQ(Utils::makeIcon(0, QStringLiteral("Gift for mom"), 4242, false),
            Utils::makeIcon(0, QStringLiteral("Gift for mom"), 4242, false));
  // Nine IDs apart: same palette colour; here the alpha differs.
  const QColor a = Utils::iconColor(100);
  const QColor b = Utils::iconColor(109);
  EXPECT_EQ(a.rgb(), b.rgb());
  EXPECT_NE(a.alpha(), b.alpha());
}

// The pixmap of an icon is kept: asked again it is the same pixmap (what the cells' drawing keeps its scaled
// copies by), and it shows makeIcon's image; another name or size is another pixmap.
TEST(UtilsMakeIcon, IconPixmapsAreKeptPerIcon) {
  const QString name = QStringLiteral("Kitchen jar");
  const QPixmap first = Utils::iconPixmap(0, name, 4343, false);
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(Utils::iconPixmap(0, name, 4343, false).cacheKey(), first.cacheKey());
  EXPECT_EQ(first.toImage(), Utils::makeIcon(0, name, 4343, false).convertToFormat(first.toImage().format()));
  EXPECT_NE(Utils::iconPixmap(0, QStringLiteral("Piggy bank"), 4343, false).cacheKey(), first.cacheKey());
  EXPECT_NE(Utils::iconPixmap(0, name, 4343, true).cacheKey(), first.cacheKey());
}

// Asked for by several threads at once (the main thread drawing rows whose icons the thread pool makes), each
// icon is made once: every thread gets the one image kept for it.
TEST(UtilsMakeIcon, AskedFromSeveralThreadsAtOnceMadeOnce) {
  constexpr int kThreads = 6;
  std::vector<std::vector<qint64>> images(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (uint64_t id = 9001; id <= 9040; ++id)
        images[t].push_back(Utils::makeIcon(0, QStringLiteral("Asked at once"), id, id % 2 == 0).cacheKey());
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(images[t], images[0]) << "thread " << t;
}

// Icons are made once and kept: asked again, the same image comes back (shared, not drawn again); a new
// name, another ID or the other size is another icon, drawn as the badge of what it is now.
TEST(UtilsMakeIcon, AskedAgainTheKeptImageAndRenamedANewBadge) {
  const QImage first = Utils::makeIcon(0, QStringLiteral("Pet shop"), 515, true);
  EXPECT_EQ(Utils::makeIcon(0, QStringLiteral("Pet shop"), 515, true).cacheKey(), first.cacheKey());
  EXPECT_EQ(Utils::makeIcon(7, QString(), 1, true).cacheKey(), Utils::makeIcon(7, QString(), 2, true).cacheKey());
  struct Case {
    QString text;
    uint64_t id;
    bool small;
  };
  for (const Case& c : {Case{QStringLiteral("Vet clinic"), 515, true}, Case{QStringLiteral("Pet shop"), 516, true},
                        Case{QStringLiteral("Pet shop"), 515, false}}) {
    const QImage drawn = Utils::roundImageWithColor(Utils::iconColor(c.id), Utils::initials(c.text), c.small ? 18 : 24);
    EXPECT_EQ(Utils::makeIcon(0, c.text, c.id, c.small), drawn) << c.text.toStdString() << " " << c.id;
    EXPECT_NE(Utils::makeIcon(0, c.text, c.id, c.small), first) << c.text.toStdString() << " " << c.id;
  }
}

TEST(UtilsMakeIcon, NumberedIconWhateverTheTextAndId) {
  const QImage expected = Utils::imageNamed(QStringLiteral("category_5"));
  const QImage expectedSmall = Utils::imageNamed(QStringLiteral("category_5s"));
  ASSERT_FALSE(expected.isNull());
  for (const uint64_t id : {uint64_t{0}, uint64_t{1}, uint64_t{777}}) {
    EXPECT_EQ(Utils::makeIcon(5, QStringLiteral("Food"), id, false), expected);
    EXPECT_EQ(Utils::makeIcon(5, QString(), id, true), expectedSmall);
  }
  EXPECT_EQ(expected.deviceIndependentSize(), QSizeF(24, 24));
  EXPECT_EQ(expectedSmall.deviceIndependentSize(), QSizeF(18, 18));
  // Any number is tried; one without an image gives none.
  EXPECT_TRUE(Utils::makeIcon(1601, QStringLiteral("Food"), 7, false).isNull());
  EXPECT_TRUE(Utils::makeIcon(4000000000u, QStringLiteral("Food"), 7, true).isNull());
}

TEST(UtilsRoundImage, SquareOfTheSizeAndNothingForNoSize) {
  const QImage image = Utils::roundImageWithColor(Qt::blue, QStringLiteral("AB"), 40);
  EXPECT_EQ(image.deviceIndependentSize(), QSizeF(40, 40));
  EXPECT_TRUE(Utils::roundImageWithColor(Qt::blue, QStringLiteral("AB"), 0).isNull());
}

// A row of badges and icons as the lists show them, for a person to look at.
TEST(UtilsScreenshot, RowOfBadges) {
  struct Entry {
    uint32_t icon;
    const char16_t* name;
    uint64_t id;
  };
  const Entry entries[] = {{0, u"Car insurance", 2},   {0, u"My bank account", 1000}, {0, u"Gift for mom", 240},
                           {0, u"Food", 1},            {0, u"   ", 5},               {0, u"Tax due", 6},
                           {0, u"TV", 7},              {0, u"\U0001F4B0 Savings", 8}, {611, u"", 0},
                           {1122, u"", 0},             {1077, u"", 0},                {209, u"", 0}};
  const int n = static_cast<int>(std::size(entries));
  QImage row(QSize(n * 32 + 8, 32 + 26 + 8) * 2, QImage::Format_ARGB32_Premultiplied);
  row.setDevicePixelRatio(2);
  row.fill(Qt::white);
  {
    QPainter painter(&row);
    for (int i = 0; i < n; ++i) {
      const Entry& e = entries[i];
      const QImage big = Utils::makeIcon(e.icon, QString::fromUtf16(e.name), e.id, false);
      const QImage small = Utils::makeIcon(e.icon, QString::fromUtf16(e.name), e.id, true);
      ASSERT_FALSE(big.isNull());
      ASSERT_FALSE(small.isNull());
      painter.drawImage(QPointF(8 + i * 32, 4), big);
      painter.drawImage(QPointF(8 + i * 32 + 3, 4 + 32), small);
    }
  }
  ScreenshotFolder folder;
  EXPECT_TRUE(folder.save(row, QStringLiteral("badges")));
}

}  // namespace
