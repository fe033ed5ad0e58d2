// The custom-period sheet: two date pickers for the first and the last day of the period shown. OK hands
// both dates to intervalSelected() (in whatever order the user put them: the receiver orders them) and
// dismisses the sheet; Cancel only dismisses it.
//
// Dates are calendar days at 00:00 UTC, as the document's days cross to Qt, and the pickers show them in
// UTC, so a day never shifts with the computer's time zone.
//
// Main thread only; made by the identifier "TimeIntervalController" and shown in a Sheet, which owns it.
#pragma once

#include <QDateTime>
#include <QWidget>

class QDateTimeEdit;
class QPushButton;

class TimeIntervalController : public QWidget {
  Q_OBJECT

 public:
  explicit TimeIntervalController(QWidget* parent = nullptr);

  // The period the pickers show.
  void setIntervalBegin(const QDateTime& begin);
  void setIntervalEnd(const QDateTime& end);
  QDateTime intervalBegin() const { return intervalBegin_; }
  QDateTime intervalEnd() const { return intervalEnd_; }

  QDateTimeEdit* beginDate() const { return beginDate_; }
  QDateTimeEdit* endDate() const { return endDate_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }

 public Q_SLOTS:
  void onOKButtonClick();
  void onCancelButtonClick();

 Q_SIGNALS:
  // The two picked days, as the pickers hold them.
  void intervalSelected(const QDateTime& begin, const QDateTime& end);

 private:
  QDateTime intervalBegin_;
  QDateTime intervalEnd_;
  QDateTimeEdit* beginDate_ = nullptr;
  QDateTimeEdit* endDate_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};
