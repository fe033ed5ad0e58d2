// A segmented control: a row of joined buttons, of which one is selected (the kind switch of the account
// editor, the tab switch of the sidebar) or each of which acts once when clicked (the period control: back,
// the period's title with its menu, forward).
//
// A click on a segment makes it the selected segment and then sends clicked(); the owner reads
// selectedSegment() there, as with the period control's three segments. A segment may carry a menu: it
// shows a menu indicator and opens on a press held on the segment, while a plain click still just sends
// clicked(), so that the owner decides where the menu pops up. setSelectedSegment() sends nothing.
//
// Main thread only; an ordinary widget owned by its parent.
#pragma once

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QMenu;
class QToolButton;

class SegmentedControl : public QWidget {
  Q_OBJECT

 public:
  enum class TrackingMode { SelectOne = 0, Momentary = 2 };

  explicit SegmentedControl(QWidget* parent = nullptr);

  void setSegmentCount(int count);
  int segmentCount() const { return static_cast<int>(segments_.size()); }

  void setLabel(const QString& label, int segment);
  QString label(int segment) const;
  void setImage(const QIcon& image, int segment);
  void setMenu(QMenu* menu, int segment);
  QMenu* menu(int segment) const;
  void setShowsMenuIndicator(bool shows, int segment);
  void setEnabled(bool enabled, int segment);
  bool isEnabled(int segment) const;
  using QWidget::isEnabled;
  using QWidget::setEnabled;

  void setTrackingMode(TrackingMode mode);
  TrackingMode trackingMode() const { return mode_; }

  // -1 when none is selected.
  int selectedSegment() const { return selected_; }
  void setSelectedSegment(int segment);

  // The button that draws a segment (for placing a menu under it, and for tests).
  QToolButton* segmentButton(int segment) const;

 Q_SIGNALS:
  void clicked();

 private:
  void onSegmentClicked(int segment);
  void refreshLook();

  struct Segment {
    QToolButton* button = nullptr;
    QPointer<QMenu> menu;
    bool showsMenuIndicator = false;
  };
  QList<Segment> segments_;
  QButtonGroup* group_ = nullptr;
  TrackingMode mode_ = TrackingMode::SelectOne;
  int selected_ = -1;
};
