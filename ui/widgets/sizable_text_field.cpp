#include "sizable_text_field.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextDocument>
#include <cmath>
#include <memory>

SizableTextField::SizableTextField(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(false);
  setTabChangesFocus(true);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  document()->setDocumentMargin(2);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(this, &QTextEdit::textChanged, this, &SizableTextField::textDidChange);
}

void SizableTextField::setText(const QString& text) { setPlainText(singleParagraph(text)); }

QString SizableTextField::singleParagraph(const QString& text) {
  QString single = text;
  single.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  for (QChar& c : single)
    if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
  return single;
}

int SizableTextField::heightForTextWidth(int width) const {
  // Laid out on a copy, so that asking never disturbs the layout the field is drawn from.
  std::unique_ptr<QTextDocument> copy(document()->clone());
  copy->setTextWidth(std::max(width, 1));
  const int line = fontMetrics().lineSpacing() + 2 * int(std::ceil(copy->documentMargin()));
  return std::max(int(std::ceil(copy->size().height())), line);
}

int SizableTextField::heightForWidth(int width) const {
  const QMargins margins = contentsMargins() + viewportMargins();
  return heightForTextWidth(width - margins.left() - margins.right()) + margins.top() + margins.bottom();
}

QSize SizableTextField::sizeHint() const {
  const int width = std::max(this->width(), 120);
  return QSize(width, heightForWidth(width));
}

QSize SizableTextField::minimumSizeHint() const {
  const QMargins margins = contentsMargins() + viewportMargins();
  const int line = fontMetrics().lineSpacing() + 2 * int(std::ceil(document()->documentMargin()));
  return QSize(60, line + margins.top() + margins.bottom());
}

void SizableTextField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // No line breaks in a name; the key belongs to the form (its default button).
    event->ignore();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

bool SizableTextField::canInsertFromMimeData(const QMimeData* source) const { return source && source->hasText(); }

void SizableTextField::insertFromMimeData(const QMimeData* source) {
  if (!source || !source->hasText()) return;
  insertPlainText(singleParagraph(source->text()));
}

void SizableTextField::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  // A new width may wrap the text onto more or fewer lines.
  updateGeometry();
}

void SizableTextField::textDidChange() {
  // Line breaks that came by a way other than typing or pasting (an undo, a drop) are taken out as well.
  const QString text = toPlainText();
  const QString single = singleParagraph(text);
  if (single != text) {
    QTextCursor cursor = textCursor();
    const int position = cursor.position();
    const QSignalBlocker blocker(this);
    setPlainText(single);
    cursor = textCursor();
    cursor.setPosition(std::min(position, int(single.size())));
    setTextCursor(cursor);
  }
  updateGeometry();
}
