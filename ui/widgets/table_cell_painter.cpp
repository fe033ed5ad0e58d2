#include "table_cell_painter.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

// How many scaled pixmaps, and how many check box images, are kept: more than the icons of a screen of
// rows, few enough to be nothing.
constexpr qsizetype kKeptImages = 512;

// The render hints a painter begun on a widget starts with.
QPainter::RenderHints FreshRenderHints() {
  static const QPainter::RenderHints hints = [] {
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    return painter.renderHints();
  }();
  return hints;
}

// Sets the painter up as a painter begun on `widget` is set up (QWidget::initPainter).
void BeginOn(QPainter* painter, const QWidget* widget) {
  const QPalette& palette = widget->palette();
  painter->setPen(QPen(palette.brush(widget->foregroundRole()), 1));
  painter->setBrush(QBrush());
  painter->setBackground(palette.brush(widget->backgroundRole()));
  // Whole, so that the row's painter lends it nothing of the list's own font.
  QFont font = widget->font();
  font.setResolveMask(QFont::AllPropertiesResolved);
  painter->setFont(font);
  painter->setLayoutDirection(widget->layoutDirection());
  painter->setRenderHints(~QPainter::RenderHints(), false);
  painter->setRenderHints(FreshRenderHints(), true);
}

// Whether a label is drawn as QLabel draws a label without a frame, an indent, a text control or a style
// sheet: the only kind drawLabel knows.
bool IsPlainLabel(const QLabel* label) {
  if (label->metaObject() != &QLabel::staticMetaObject) return false;  // a subclass may paint otherwise
  if (label->frameWidth() != 0 || label->indent() > 0 || label->buddy()) return false;
  if (label->style()->inherits("QStyleSheetStyle")) return false;
  return label->text().isEmpty() ||
         (label->textFormat() == Qt::PlainText && label->focusPolicy() == Qt::NoFocus &&
          !(label->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)));
}

}  // namespace

void TableCellPainter::draw(QPainter* painter, const QPoint& origin, QWidget* view) {
  view->ensurePolished();
  const QRect cell = view->rect();
  for (QObject* object : view->children()) {
    auto* child = qobject_cast<QWidget*>(object);
    if (!child || child->isWindow() || child->isHidden()) continue;
    const QRect at = child->geometry() & cell;
    if (at.isEmpty()) continue;
    painter->save();
    painter->translate(origin);
    painter->setClipRect(at, Qt::IntersectClip);
    painter->translate(child->pos());
    BeginOn(painter, child);
    bool drawn = false;
    if (child->children().isEmpty()) {
      if (auto* label = qobject_cast<QLabel*>(child)) drawn = drawLabel(painter, label);
      else if (auto* checkBox = qobject_cast<QCheckBox*>(child)) drawn = drawCheckBox(painter, checkBox);
    }
    if (!drawn) renderAlone(painter, child);
    painter->restore();
  }
}

// As QLabel::paintEvent draws a label without a frame, a text control or a picture.
bool TableCellPainter::drawLabel(QPainter* painter, QLabel* label) {
  if (!IsPlainLabel(label)) return false;
  QStyle* style = label->style();
  const int margin = label->margin();
  const QRect contents = label->contentsRect().adjusted(margin, margin, -margin, -margin);
  const QString text = label->text();
  if (!text.isEmpty()) {
    const Qt::LayoutDirection direction = text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    const int flags = int(QStyle::visualAlignment(direction, label->alignment())) |
                      (direction == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
    style->drawItemText(painter, contents, flags, label->palette(), label->isEnabled(), text,
                        label->foregroundRole());
    return true;
  }
  // A label holds one of a text, a pixmap, a picture or a movie: setting one clears the others.
  const QPixmap pixmap = label->pixmap();
  if (pixmap.isNull()) return !label->movie() && label->picture().isNull();  // an empty label draws nothing
  if (!label->isEnabled()) return false;  // greyed by the style: left to the label itself
  // Scaled smoothly into the label's rectangle when it scales its contents, else to the label's pixel
  // ratio when the pixmap is of another (an icon drawn at twice the pixels shown at one), as QLabel does.
  const qreal ratio = label->devicePixelRatio();
  const bool scaledContents = label->hasScaledContents();
  const QPixmap& shown =
      scaledContents || pixmap.devicePixelRatio() != ratio
          ? scaled(pixmap,
                   scaledContents ? contents.size() * ratio : pixmap.size() * (ratio / pixmap.devicePixelRatio()),
                   ratio)
          : pixmap;
  style->drawItemPixmap(painter, contents, int(QStyle::visualAlignment(label->layoutDirection(), label->alignment())),
                        shown);
  return true;
}

// As QCheckBox::paintEvent draws it, with the option QCheckBox::initStyleOption would make.
bool TableCellPainter::drawCheckBox(QPainter* painter, QCheckBox* checkBox) {
  if (checkBox->metaObject() != &QCheckBox::staticMetaObject) return false;
  // Under the mouse the look depends on state QCheckBox keeps to itself; a cell's box is never there.
  if ((checkBox->testAttribute(Qt::WA_Hover) && checkBox->underMouse()) ||
      checkBox->style()->inherits("QStyleSheetStyle"))
    return false;
  QStyleOptionButton option;
  option.initFrom(checkBox);
  if (checkBox->isDown()) option.state |= QStyle::State_Sunken;
  if (checkBox->isTristate() && checkBox->checkState() == Qt::PartiallyChecked)
    option.state |= QStyle::State_NoChange;
  else
    option.state |= checkBox->isChecked() ? QStyle::State_On : QStyle::State_Off;
  option.text = checkBox->text();
  option.icon = checkBox->icon();
  option.iconSize = checkBox->iconSize();
  QStyle* style = checkBox->style();
  if (!option.text.isEmpty() || !option.icon.isNull()) {
    style->drawControl(QStyle::CE_CheckBox, &option, painter, checkBox);
    return true;
  }
  // A box alone looks the same in every row of one state: drawn once into an image, as rendering it
  // would, and then only copied.
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  const CheckBoxKey key{style, int(option.state), option.rect.size(), option.palette.cacheKey(),
                        int(option.palette.currentColorGroup()), int(option.direction), ratio};
  auto it = checkBoxes_.constFind(key);
  if (it == checkBoxes_.cend()) {
    if (checkBoxes_.size() >= kKeptImages) checkBoxes_.clear();
    QImage image(option.rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter onImage(&image);
    BeginOn(&onImage, checkBox);
    style->drawControl(QStyle::CE_CheckBox, &option, &onImage, checkBox);
    onImage.end();
    it = checkBoxes_.insert(key, image);
  }
  painter->drawImage(QPoint(0, 0), *it);
  return true;
}

// Any other child: rendered into an image of its own, then drawn.
void TableCellPainter::renderAlone(QPainter* painter, QWidget* widget) {
  ++renderedAlone_;
  const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  QImage image(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QWidget::RenderFlags flags = QWidget::DrawChildren;
  if (widget->autoFillBackground()) flags |= QWidget::DrawWindowBackground;
  widget->render(&image, QPoint(), QRegion(), flags);
  painter->drawImage(QPoint(0, 0), image);
}

// As QLabel scales a pixmap into its rectangle.
const QPixmap& TableCellPainter::scaled(const QPixmap& pixmap, const QSize& size, qreal ratio) {
  const ScaledKey key{pixmap.cacheKey(), size, ratio};
  auto it = scaled_.constFind(key);
  if (it == scaled_.cend()) {
    if (scaled_.size() >= kKeptImages) scaled_.clear();
    QPixmap copy = QPixmap::fromImage(pixmap.toImage().scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    copy.setDevicePixelRatio(ratio);
    it = scaled_.insert(key, copy);
  }
  return *it;
}
