#include "utils.h"

#include <QFontDatabase>
#include <QHash>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QCoreApplication>
#include <QThreadPool>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

// The icon images are a resource file compiled into a static library: it is only registered when
// something names it.
static void RegisterIconImages() { Q_INIT_RESOURCE(icons); }

namespace {

// Every image is drawn and stored at twice its size in points.
constexpr qreal kPixelRatio = 2.0;
// Icons kept by makeIcon: more than the rows of any window show at once, about 5 MiB at most.
constexpr qsizetype kKeptIcons = 1024;

// Built before main() runs and only read afterwards.
const std::array<QColor, 9> kIconPalette = {
    QColor::fromRgbF(0.72f, 0.11f, 0.11f), QColor::fromRgbF(0.53f, 0.05f, 0.31f),
    QColor::fromRgbF(0.29f, 0.08f, 0.55f), QColor::fromRgbF(0.05f, 0.28f, 0.63f),
    QColor::fromRgbF(0.00f, 0.30f, 0.25f), QColor::fromRgbF(0.11f, 0.37f, 0.13f),
    QColor::fromRgbF(0.51f, 0.47f, 0.09f), QColor::fromRgbF(0.24f, 0.15f, 0.14f),
    QColor::fromRgbF(0.75f, 0.21f, 0.05f),
};

// The system gray of the light appearance, for the entry with ID 1.
const QColor kSystemGray = QColor::fromRgbF(0.557f, 0.557f, 0.576f);

// The first code point of a text as a text of its own, so that a name starting with a character outside
// the basic plane (an emoji) gives the whole character, not half of a surrogate pair.
QString FirstCharacter(const QString& word) {
  if (word.size() >= 2 && word[0].isHighSurrogate() && word[1].isLowSurrogate()) return word.left(2);
  return word.left(1);
}

qsizetype CodePointCount(const QString& text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    ++count;
  }
  return count;
}

}  // namespace

const std::array<QColor, 9>& Utils::IconPalette() { return kIconPalette; }

QImage Utils::imageNamed(const QString& name) {
  static const bool registered = (RegisterIconImages(), true);
  (void)registered;
  // The name is looked up inside the resource folder only.
  if (name.isEmpty() || name.contains(u'/')) return {};
  QImage image(QStringLiteral(":/icons/") + name + QStringLiteral(".png"));
  if (!image.isNull()) image.setDevicePixelRatio(kPixelRatio);
  return image;
}

QString Utils::initials(const QString& text) {
  if (text.isNull()) return {};
  const QStringList words = text.trimmed().split(u' ');
  QString letters;
  // Long words win: a pass only counts words longer than its minimum length, and the first pass that
  // finds two letters decides.
  for (int minimum = 3; minimum >= 0; --minimum) {
    letters.clear();
    for (const QString& word : words) {
      if (CodePointCount(word) > minimum) {
        letters = (letters + FirstCharacter(word)).toUpper();
        if (CodePointCount(letters) > 1) break;
      }
    }
    if (CodePointCount(letters) > 1) break;
  }
  return letters;
}

QColor Utils::iconColor(uint64_t id) {
  if (id == 1) return kSystemGray;
  QColor color = kIconPalette[id % 9];
  const int m = static_cast<int>(id % 165) + 90;
  color.setAlpha(m - m % 15);
  return color;
}

QImage Utils::roundImageWithColor(const QColor& color, const QString& text, int size) {
  if (size <= 0) return {};
  const int pixels = static_cast<int>(size * kPixelRatio);
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(kPixelRatio);
  image.fill(Qt::transparent);

  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QRectF bounds(0, 0, size, size);
  QPainterPath circle;
  circle.addRoundedRect(bounds, size / 2.0, size / 2.0);
  painter.fillPath(circle, color);

  if (!text.isEmpty()) {
    // The font size is in points of the image, one point a logical pixel.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(size / 2.1 * 72.0 / image.logicalDpiY());
    painter.setFont(font);
    painter.setPen(Qt::white);
    const qreal height = QFontMetricsF(font, &image).height();
    painter.drawText(QRectF(0, (size - height) / 2, size, size), Qt::AlignHCenter | Qt::AlignTop, text);
  }
  return image;
}

namespace {

struct IconThread : QThreadPool {
  IconThread() {
    setMaxThreadCount(1);
    // Its thread ends with the application, before the font caches it holds are gone.
    qAddPostRoutine([] { gIconThread()->waitForDone(); });
  }
  static IconThread* gIconThread();
};
Q_GLOBAL_STATIC(IconThread, gIconThreadHolder)
IconThread* IconThread::gIconThread() { return gIconThreadHolder(); }

}  // namespace

void Utils::makeIconsAhead(std::function<void()> make) { IconThread::gIconThread()->start(std::move(make)); }

QPixmap Utils::iconPixmap(uint32_t icon, const QString& text, uint64_t id, bool small) {
  struct Key {
    uint32_t icon;
    uint64_t id;
    QString text;
    bool small;
    bool operator==(const Key& other) const {
      return icon == other.icon && id == other.id && small == other.small && text == other.text;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& key) const { return qHashMulti(0, key.icon, key.id, key.text, key.small); }
  };
  static std::unordered_map<Key, QPixmap, KeyHash> kept;
  Key key{icon, id, text, small};
  auto it = kept.find(key);
  if (it == kept.end()) {
    // Bounded by the entries a document has; names change rarely enough to let old keys stay.
    if (kept.size() > 4096) kept.clear();
    it = kept.emplace(std::move(key), QPixmap::fromImage(makeIcon(icon, text, id, small))).first;
  }
  return it->second;
}

QImage Utils::makeIcon(uint32_t icon, const QString& text, uint64_t id, bool small) {
  if (icon == 0 && id == 0) return {};
  // The lists make a row's cell again for every layout and every drawing, and reading an image from the
  // resources or drawing a badge in the system font costs many times a look-up: each icon is made once and
  // kept (bounded by the entries a document shows; the images are shared, not copied).
  static std::mutex mutex;
  static std::condition_variable madeOne;
  static QHash<QString, QImage> kept;
  // The icons being made: the rows' icons are made beside the main thread while it draws the same rows, and
  // an icon asked for while another thread makes it is that thread's, once made, rather than made twice.
  static QSet<QString> making;
  const QString letters = icon != 0 ? QString() : initials(text);
  const QString key = QString::number(icon) + (small ? u's' : u'l') + QString::number(icon != 0 ? 0 : id) + u'/' +
                      letters;
  {
    std::unique_lock lock(mutex);
    madeOne.wait(lock, [&] { return !making.contains(key); });
    if (const auto it = kept.constFind(key); it != kept.constEnd()) return *it;
    making.insert(key);
  }
  // Whatever way this thread leaves, the icon is no longer being made.
  struct Made {
    const QString& key;
    ~Made() {
      {
        const std::lock_guard lock(mutex);
        making.remove(key);
      }
      madeOne.notify_all();
    }
  };
  const Made done{key};
  const QImage image =
      icon != 0 ? imageNamed(QStringLiteral("category_%1%2").arg(icon).arg(small ? QStringLiteral("s") : QString()))
                : roundImageWithColor(iconColor(id), letters, small ? 18 : 24);
  const std::lock_guard lock(mutex);
  if (kept.size() >= kKeptIcons) kept.clear();
  kept.insert(key, image);
  return image;
}
