// Icon drawing for every view that shows an account, account group, category or payee: the numbered icon
// images compiled into the program, and for entries without one a round badge with the initials of the
// entry's name, coloured by the entry's ID so that it looks the same every time.
//
// Images come back as QImage with a device pixel ratio of 2: their size in points (deviceIndependentSize)
// is what the views lay out, and they stay sharp on high-density screens. A null QImage means "no image".
// Stateless apart from the palette, which is built before first use and never changed, and the icons that
// makeIcon keeps once made. makeIcon may be asked from any thread: the lists make the icons of rows they are
// about to show beside the main thread, so that their first drawing finds them made, and each icon is made
// once however many threads ask for it at the same time. The other functions are meant for the main thread,
// like every view that calls them.
//
// `Utils` derives from `SharedUtils` (the period titles, error texts and undo action names), so that the
// views reach all of these through one class.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

#include "shared_utils.h"

class Utils : public SharedUtils {
 public:
  // The icon of an entry: for a number other than 0 the image "category_<icon>" (with "s" appended when
  // `small`), null when there is no such image; for number 0 and ID 0 null; otherwise the initials badge of
  // `text` in the colour of `id`, 18 points wide when `small`, else 24.
  static QImage makeIcon(uint32_t icon, const QString& text, uint64_t id, bool small);
  // Runs `make` (icons made ahead of the rows that show them) on the one thread every list makes its
  // icons on beside the main thread: each thread that draws text keeps fonts and glyphs of its own, a few
  // megabytes, so one thread for all of them holds them once.
  static void makeIconsAhead(std::function<void()> make);
  // makeIcon's icon as a pixmap, kept once made (main thread only): the lists set a row's icon again for
  // every cell they draw, and one pixmap kept per icon is both what converting costs once and what the
  // drawing of the cells keeps its scaled copies by.
  static QPixmap iconPixmap(uint32_t icon, const QString& text, uint64_t id, bool small);

  // A new `size` by `size` points image: a circle filled with `color`, with `text` in white in the system
  // font of size `size` / 2.1, centred.
  static QImage roundImageWithColor(const QColor& color, const QString& text, int size);

  // The letters of a badge: up to two first characters of the words of `text`, longer words first,
  // upper-cased; empty for a null or blank text. Characters are whole code points.
  static QString initials(const QString& text);

  // The badge colour of an entry ID: gray for 1, else palette colour id mod 9 with one of the alphas
  // 90/255, 105/255, ..., 240/255.
  static QColor iconColor(uint64_t id);

  // The nine opaque badge colours, indexed by ID mod 9.
  static const std::array<QColor, 9>& IconPalette();

  // An image of the program's resources by name ("category_611", "Receipt", "Star_16px"); null when there
  // is none.
  static QImage imageNamed(const QString& name);
};
