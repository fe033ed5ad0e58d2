// The icon picker: a list of the 11 icon sections beside a grid of the selected section's icons, with the
// buttons OK, None and Cancel.
//
// A plain widget, so that any host can show it (a popover anchored to an icon button, a window): the
// choice is reported by imageSelected (0 for "None"), and dismissed asks the host to close the picker
// after OK with a selected icon, None and Cancel. Cancel reports no choice. A picker shown as a window of
// its own also closes itself. Main thread only; its child widgets belong to it by parent.
#pragma once

#include <QStringList>
#include <QWidget>
#include <cstdint>

class QListWidget;
class QPushButton;

class ImagePickerController : public QWidget {
  Q_OBJECT

 public:
  explicit ImagePickerController(QWidget* parent = nullptr);

  // The icon number at `index` (0-based position) in the selected section; 0 when no valid section is
  // selected or the position lies outside it.
  uint32_t iconForIndex(int index) const;

  // The 11 section titles, in display order.
  const QStringList& icons() const { return icons_; }

  // The section list, the icon grid and the buttons, for hosts and tests.
  QListWidget* tableView() const { return tableView_; }
  QListWidget* collectionView() const { return collectionView_; }
  QPushButton* okButton() const { return okButton_; }
  QPushButton* cancelButton() const { return cancelButton_; }
  QPushButton* noneButton() const { return noneButton_; }

 public Q_SLOTS:
  // With an icon selected: reports it and dismisses the picker; with none selected nothing happens.
  void onOKClick();
  // Reports 0 and dismisses the picker.
  void onNoneClick();
  // Dismisses the picker without reporting.
  void onCancelClick();

 Q_SIGNALS:
  // The chosen icon number, 0 for none.
  void imageSelected(uint32_t icon);
  // The picker is done; its host closes it.
  void dismissed();

 private:
  void reloadGrid();
  void dismiss();

  QStringList icons_;
  QListWidget* tableView_ = nullptr;
  QListWidget* collectionView_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* noneButton_ = nullptr;
};
