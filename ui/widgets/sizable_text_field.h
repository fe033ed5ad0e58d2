// A one-paragraph text field that wraps its text and grows in height with it, so that a long name is read
// whole instead of scrolling out of sight; the editors' name fields.
//
// It holds plain text only: line breaks typed or pasted become spaces (Return is left to the form), and
// Tab moves the focus on. Its height is the height of its text laid out at its current width, at least one
// line; it asks its layout again whenever the text changes.
//
// Main thread only.
#pragma once

#include <QTextEdit>

class SizableTextField : public QTextEdit {
  Q_OBJECT

 public:
  explicit SizableTextField(QWidget* parent = nullptr);

  QString text() const { return toPlainText(); }
  void setText(const QString& text);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The text as the field keeps it: every line break a space.
  static QString singleParagraph(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The height of the text laid out `width` wide, at least one line.
  int heightForTextWidth(int width) const;
  void textDidChange();
};
