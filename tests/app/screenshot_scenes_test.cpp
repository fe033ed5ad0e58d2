// Every screenshot scene builds its window and is written as <name>.png; a scene that fails does not stop
// the others.
#include <QDir>
#include <QFileInfo>
#include <QColor>
#include <QImage>
#include <QPalette>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app_delegate.h"
#include "screenshooter.h"
#include "screenshot_scene.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// A picture that shows something: more than one colour.
bool ShowsSomething(const QImage& image) {
  // A file that was never written loads as a null image, so it counts as showing nothing, and no
  // pixel is read from it.
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  // Only every third pixel in each direction is sampled, 680 reads for 100 by 60, so detail one or
  // two pixels wide can be missed.
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) {
      if (image.pixel(x, y) != first) return true;
    }
  }
  return false;
}

TEST(ScreenshotScenesTest, NamesAreControllerClassesAndUnique) {
  QSet<QString> names;
  for (const ScreenshotScene& scene : ScreenshotScenes()) {
    EXPECT_TRUE(scene.make) << scene.name.toStdString();
    EXPECT_FALSE(scene.name.isEmpty());
    // A plain identifier: it becomes a file name.
    for (QChar c : scene.name) EXPECT_TRUE(c.isLetterOrNumber() || c == u'_') << scene.name.toStdString();
    EXPECT_FALSE(names.contains(scene.name)) << scene.name.toStdString();
    names.insert(scene.name);
  }
  EXPECT_TRUE(names.contains(u"StartWindow"_s));
}

TEST(ScreenshotScenesTest, EverySceneIsWrittenAndAFailedOneStopsNoOther) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // Neither folder level exists yet, so the shooting has to create both.
  const QString output = folder.filePath(u"made/here"_s);
  AppDelegate delegate;
  std::vector<ScreenshotScene> scenes = ScreenshotScenes();
  // The scene without a window goes first, so that stopping at it would leave the real scenes
  // without pictures and fail the loop below.
  scenes.insert(scenes.begin(), ScreenshotScene{.name = u"Broken"_s, .make = [](ScreenshotSceneContext&) {
                                                  return std::unique_ptr<QWidget>();
                                                }});
  EXPECT_EQ(Screenshooter::shootScenes(delegate, scenes, output), 1);
  EXPECT_FALSE(QFileInfo::exists(output + u"/Broken.png"_s));
  EXPECT_EQ(QFileInfo(output).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
  for (const ScreenshotScene& scene : ScreenshotScenes()) {
    const QImage image(output + u'/' + scene.name + u".png"_s);
    EXPECT_TRUE(ShowsSomething(image)) << scene.name.toStdString();
  }
}

TEST(ScreenshotScenesTest, SceneIsShotOnlyOnceReady) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  AppDelegate delegate;
  int polls = 0;
  const ScreenshotScene scene{.name = u"Late"_s,
                              .make = [](ScreenshotSceneContext& context) {
                                // What the scene keeps beside its window lives until the shot is taken.
                                auto* keeper = new QObject(&context.keeper);
                                // Its parent is the context's keeper, which deletes it, so the
                                // scene needs no cleanup of its own.
                                keeper->setObjectName(u"kept"_s);
                                auto window = std::make_unique<QWidget>();
                                window->resize(120, 80);
                                return window;
                              },
                              .ready = [&polls](QWidget*) { return ++polls >= 3; }};
  EXPECT_EQ(Screenshooter::shootScenes(delegate, {scene}, folder.path()), 0);
  // The first two calls of ready answer false and the third true; a picture taken without waiting
  // would leave the count below 3.
  EXPECT_GE(polls, 3);
  EXPECT_FALSE(QImage(folder.filePath(u"Late.png"_s)).isNull());
}

TEST(ScreenshotScenesTest, OverlaysAreDrawnWhereTheyStand) {
  QWidget window;
  window.setGeometry(100, 100, 100, 60);
  QWidget overlay(nullptr, Qt::Tool | Qt::FramelessWindowHint);
  overlay.setAutoFillBackground(true);
  QPalette red = overlay.palette();
  red.setColor(QPalette::Window, Qt::red);
  overlay.setPalette(red);
  // Relative to the window the overlay starts at (60, 40) and ends at (140, 80), beyond the
  // window's 100 by 60, so the picture must grow to 140 by 80.
  overlay.setGeometry(160, 140, 80, 40);
  window.show();
  overlay.show();
  ASSERT_TRUE(Screenshooter::waitFor([&] { return window.isVisible() && overlay.isVisible(); }));
  const QImage picture = Screenshooter::picture(&window, {&overlay});
  const qreal ratio = picture.devicePixelRatio();
  // Sizes and points are in logical units; at a ratio of 2 the image is 280 by 160 pixels.
  EXPECT_EQ(picture.size(), (QSizeF(140, 80) * ratio).toSize());
  // This point is outside the window and in the middle of the overlay; the next one is in the
  // window only.
  EXPECT_EQ(QColor(picture.pixel(QPointF(QPointF(100, 60) * ratio).toPoint())), QColor(Qt::red));
  EXPECT_NE(QColor(picture.pixel(QPointF(QPointF(20, 20) * ratio).toPoint())), QColor(Qt::red));
}

}  // namespace
