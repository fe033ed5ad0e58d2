/*
 * Builds each segment as a QToolButton in a QButtonGroup whose ids equal the indexes in segments_.
 * Changes to the count, menus, indicators, mode or selection are recorded here and then written to
 * the buttons by refreshLook(), while text, icon and enabled state live in the buttons alone. A
 * click travels from the group to onSegmentClicked(), which moves the selection before telling the
 * owner. The count has to be set first, because labels, images and menus for an index out of range
 * are dropped.
 */
#include "segmented_control.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  group_ = new QButtonGroup(this);
  group_->setExclusive(true);
  connect(group_, &QButtonGroup::idClicked, this, &SegmentedControl::onSegmentClicked);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Grows and shrinks at the end only, so the remaining buttons keep their ids and content. Going
// from three segments to two while segment 2 is selected leaves none selected, since 2 >= 2; a
// negative count empties the control.
void SegmentedControl::setSegmentCount(int count) {
  count = std::max(count, 0);
  while (segments_.size() > count) {
    Segment segment = segments_.takeLast();
    group_->removeButton(segment.button);
    delete segment.button;
  }
  while (segments_.size() < count) {
    Segment segment;
    segment.button = new QToolButton(this);
    segment.button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    segment.button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The id is the list's size before the append, hence the new segment's own index.
    group_->addButton(segment.button, static_cast<int>(segments_.size()));
    layout()->addWidget(segment.button);
    segments_.append(segment);
  }
  if (selected_ >= count) selected_ = -1;
  refreshLook();
}

void SegmentedControl::setLabel(const QString& label, int segment) {
  if (QToolButton* button = segmentButton(segment)) button->setText(label);
}

QString SegmentedControl::label(int segment) const {
  QToolButton* button = segmentButton(segment);
  return button ? button->text() : QString();
}

void SegmentedControl::setImage(const QIcon& image, int segment) {
  if (QToolButton* button = segmentButton(segment)) button->setIcon(image);
}

// The menu is held weakly and stays its owner's; once it is deleted elsewhere, menu() returns
// null.
void SegmentedControl::setMenu(QMenu* menu, int segment) {
  if (segment < 0 || segment >= segments_.size()) return;
  segments_[segment].menu = menu;
  refreshLook();
}

QMenu* SegmentedControl::menu(int segment) const {
  return segment >= 0 && segment < segments_.size() ? segments_[segment].menu.data() : nullptr;
}

void SegmentedControl::setShowsMenuIndicator(bool shows, int segment) {
  if (segment < 0 || segment >= segments_.size()) return;
  segments_[segment].showsMenuIndicator = shows;
  refreshLook();
}

void SegmentedControl::setEnabled(bool enabled, int segment) {
  if (QToolButton* button = segmentButton(segment)) button->setEnabled(enabled);
}

// False for an index out of range, and also while the whole control is disabled, because a child
// button follows its parent.
bool SegmentedControl::isEnabled(int segment) const {
  QToolButton* button = segmentButton(segment);
  return button && button->isEnabled();
}

void SegmentedControl::setTrackingMode(TrackingMode mode) {
  mode_ = mode;
  refreshLook();
}

void SegmentedControl::setSelectedSegment(int segment) {
  selected_ = segment >= 0 && segment < segments_.size() ? segment : -1;
  refreshLook();
}

QToolButton* SegmentedControl::segmentButton(int segment) const {
  return segment >= 0 && segment < segments_.size() ? segments_[segment].button : nullptr;
}

void SegmentedControl::onSegmentClicked(int segment) {
  selected_ = segment;
  refreshLook();
  Q_EMIT clicked();
}

void SegmentedControl::refreshLook() {
  const bool selectOne = mode_ == TrackingMode::SelectOne;
  for (qsizetype i = 0; i < segments_.size(); ++i) {
    Segment& segment = segments_[i];
    segment.button->setCheckable(selectOne);
    // A momentary control shows no lasting selection.
    segment.button->setChecked(selectOne && i == selected_);
    // A held press opens the menu; the indicator only shows where asked for.
    segment.button->setMenu(segment.menu);
    segment.button->setPopupMode(QToolButton::DelayedPopup);
    segment.button->setStyleSheet(segment.menu && !segment.showsMenuIndicator
                                      ? QStringLiteral("QToolButton::menu-indicator { image: none; }")
                                      : QString());
  }
  // With nothing selected in a one-of control, no button may look checked.
  group_->setExclusive(selectOne && selected_ >= 0);
  // Qt refuses to uncheck the checked button of an exclusive group, so the loop above may leave
  // one checked; this second pass works because exclusivity is off by now.
  if (selectOne && selected_ < 0) {
    for (const Segment& segment : segments_) segment.button->setChecked(false);
  }
}
