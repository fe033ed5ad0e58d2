// Build-time tool: turns the icon manifest and the source images of the icon set into the program's icon
// resources.
//
//   make_icons MANIFEST IMAGE_DIR OUT_DIR
//
// MANIFEST is resources/icons/manifest.tsv (number, section, source image, name; "#" starts a comment
// line). IMAGE_DIR holds the source images, one PNG per emoji named by its unified code. Into OUT_DIR it
// writes images/category_N.png and images/category_Ns.png for every number, images/Receipt.png and
// images/Star_16px.png, images/sections.txt (one line per section: its icon numbers in picker order) and
// icons.qrc, which lists all of them under the prefix "/icons". The program's own icon, for the desktop
// entry and the windows, goes to hicolor/<N>x<N>/apps/com.quenz.finance.png in the hicolor theme's sizes
// (installed as they stand) and, at its largest, into the resources as "application.png".
//
// Images are written at twice their size in points, so that they stay sharp on high-density screens; the
// program reads them with a device pixel ratio of 2. Any fault in the manifest or a missing or unreadable
// source image ends the tool with a message and a non-zero status, so that the build stops instead of
// making a program with holes in its icon set.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <vector>

namespace {

constexpr int kSectionCount = 11;
// Twice the points of an icon (24) and of its small variant (18).
constexpr int kIconPixels = 48;
constexpr int kSmallIconPixels = 36;
// Twice the 16 points of the two named images.
constexpr int kNamedImagePixels = 32;

struct NamedImage {
  const char* name;
  const char* source;  // unified code of the emoji
};
// "Receipt" marks split rows; "Star_16px" marks the default currency.
constexpr NamedImage kNamedImages[] = {{"Receipt", "1f9fe"}, {"Star_16px", "2b50"}};
// The program's icon: the money bag. Its sizes are the hicolor theme's up to the source images' 64 pixels,
// so that no size is scaled up.
constexpr char kApplicationIconSource[] = "1f4b0";
constexpr char kApplicationIconName[] = "com.quenz.finance";
constexpr int kApplicationIconSizes[] = {16, 22, 24, 32, 48, 64};

struct Row {
  uint32_t number = 0;
  int section = 0;
  QString source;
};

[[noreturn]] void Fail(const QString& message) {
  std::fprintf(stderr, "make_icons: %s\n", qPrintable(message));
  std::exit(1);
}

// Only lower-case hex digits and dashes: the source names a file inside IMAGE_DIR and nothing else.
bool IsUnifiedCode(const QString& text) {
  if (text.isEmpty() || text.size() > 64) return false;
  for (const QChar c : text) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || c == u'-')) return false;
  }
  return true;
}

std::vector<Row> ReadManifest(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) Fail(QStringLiteral("cannot read %1").arg(path));
  std::vector<Row> rows;
  std::set<uint32_t> numbers;
  int lineNumber = 0;
  while (!file.atEnd()) {
    ++lineNumber;
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    const QStringList fields = line.split(u'\t');
    const QString where = QStringLiteral("%1:%2").arg(path).arg(lineNumber);
    if (fields.size() < 3) Fail(where + QStringLiteral(": expected number, section and source image"));
    Row row;
    bool numberOk = false;
    bool sectionOk = false;
    row.number = fields[0].toUInt(&numberOk);
    row.section = fields[1].toInt(&sectionOk);
    row.source = fields[2];
    if (!numberOk || row.number == 0) Fail(where + QStringLiteral(": bad icon number \"%1\"").arg(fields[0]));
    if (!sectionOk || row.section < 0 || row.section >= kSectionCount) {
      Fail(where + QStringLiteral(": bad section \"%1\"").arg(fields[1]));
    }
    if (!IsUnifiedCode(row.source)) Fail(where + QStringLiteral(": bad source image \"%1\"").arg(row.source));
    if (!numbers.insert(row.number).second) Fail(where + QStringLiteral(": number %1 again").arg(row.number));
    rows.push_back(row);
  }
  if (rows.empty()) Fail(path + QStringLiteral(": no icons"));
  // Numbers are handed out in sequence: a gap is a lost row.
  if (*numbers.rbegin() != rows.size()) {
    uint32_t expected = 1;
    for (const uint32_t n : numbers) {
      if (n != expected) break;
      ++expected;
    }
    Fail(path + QStringLiteral(": number %1 is missing").arg(expected));
  }
  return rows;
}

QImage LoadSource(const QString& imageDir, const QString& source) {
  const QString path = imageDir + u'/' + source + QStringLiteral(".png");
  QImage image(path);
  if (image.isNull()) Fail(QStringLiteral("cannot read the source image %1").arg(path));
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void WriteScaled(const QImage& source, int pixels, const QString& path) {
  const QImage scaled = source.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  if (!scaled.save(path, "PNG")) Fail(QStringLiteral("cannot write %1").arg(path));
}

void WriteText(const QString& path, const QByteArray& text) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
    Fail(QStringLiteral("cannot write %1").arg(path));
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 4) Fail(QStringLiteral("usage: make_icons MANIFEST IMAGE_DIR OUT_DIR"));
  const QString imageDir = args[2];
  const QString outDir = args[3];
  const std::vector<Row> rows = ReadManifest(args[1]);

  const QString imagesDir = outDir + QStringLiteral("/images");
  if (!QDir().mkpath(imagesDir)) Fail(QStringLiteral("cannot make %1").arg(imagesDir));

  QByteArray qrc = "<RCC>\n  <qresource prefix=\"/icons\">\n";
  const auto addToQrc = [&qrc](const QString& file) {
    qrc += "    <file alias=\"" + file.toUtf8() + "\">images/" + file.toUtf8() + "</file>\n";
  };
  std::map<int, QByteArray> sections;
  for (const Row& row : rows) {
    const QImage source = LoadSource(imageDir, row.source);
    const QString name = QStringLiteral("category_%1").arg(row.number);
    WriteScaled(source, kIconPixels, imagesDir + u'/' + name + QStringLiteral(".png"));
    WriteScaled(source, kSmallIconPixels, imagesDir + u'/' + name + QStringLiteral("s.png"));
    addToQrc(name + QStringLiteral(".png"));
    addToQrc(name + QStringLiteral("s.png"));
    QByteArray& list = sections[row.section];
    if (!list.isEmpty()) list += ' ';
    list += QByteArray::number(row.number);
  }
  for (const NamedImage& named : kNamedImages) {
    const QString file = QString::fromLatin1(named.name) + QStringLiteral(".png");
    WriteScaled(LoadSource(imageDir, QString::fromLatin1(named.source)), kNamedImagePixels,
                imagesDir + u'/' + file);
    addToQrc(file);
  }

  const QImage application = LoadSource(imageDir, QString::fromLatin1(kApplicationIconSource));
  for (const int pixels : kApplicationIconSizes) {
    const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(outDir).arg(pixels);
    if (!QDir().mkpath(folder)) Fail(QStringLiteral("cannot make %1").arg(folder));
    WriteScaled(application, pixels, folder + u'/' + QString::fromLatin1(kApplicationIconName) + QStringLiteral(".png"));
  }
  WriteScaled(application, kApplicationIconSizes[std::size(kApplicationIconSizes) - 1],
              imagesDir + QStringLiteral("/application.png"));
  addToQrc(QStringLiteral("application.png"));

  QByteArray table;
  for (int section = 0; section < kSectionCount; ++section) table += sections[section] + '\n';
  WriteText(outDir + QStringLiteral("/images/sections.txt"), table);
  addToQrc(QStringLiteral("sections.txt"));
  qrc += "  </qresource>\n</RCC>\n";
  WriteText(outDir + QStringLiteral("/icons.qrc"), qrc);
  return 0;
}
