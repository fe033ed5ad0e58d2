/*
 * Lets the user pick an icon in two steps: the current row of the section list decides which icons
 * fill the grid, and a grid position is turned back into an icon number when OK is pressed.
 * Nothing but the two list widgets holds the selection, so iconForIndex reads the current section
 * afresh at each call. The constructor fills the section list, connects the signals and only then
 * selects the first row, which fills the grid through reloadGrid.
 */
#include "image_picker_controller.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "icon_sections.h"
#include "image_cell.h"
#include "image_view_item.h"
#include "localized_string.h"
#include "utils.h"

namespace {
constexpr int kSectionListWidth = 210;
constexpr int kGridColumns = 8;
// Seven rows of icons leave room for all 11 section rows beside them.
constexpr int kGridRows = 7;
}  // namespace

ImagePickerController::ImagePickerController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ImagePickerController"));
  setWindowTitle(LocalizedString(6007, QStringLiteral("Icon")));

  tableView_ = new QListWidget(this);
  tableView_->setObjectName(QStringLiteral("tableView"));
  tableView_->setItemDelegate(new ImageCell(tableView_));
  tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
  tableView_->setFixedWidth(kSectionListWidth);

  collectionView_ = new QListWidget(this);
  collectionView_->setObjectName(QStringLiteral("collectionView"));
  collectionView_->setItemDelegate(new ImageViewItem(collectionView_));
  collectionView_->setViewMode(QListView::IconMode);
  collectionView_->setMovement(QListView::Static);
  collectionView_->setResizeMode(QListView::Adjust);
  collectionView_->setUniformItemSizes(true);
  collectionView_->setGridSize(QSize(ImageViewItem::kWidth, ImageViewItem::kHeight));
  collectionView_->setSelectionMode(QAbstractItemView::SingleSelection);
  // At least 56 * 8 + 24 = 472 wide and 60 * 7 = 420 high; the 11 section rows of 36 need 396.
  collectionView_->setMinimumSize(ImageViewItem::kWidth * kGridColumns + 24, ImageViewItem::kHeight * kGridRows);

  okButton_ = new QPushButton(LocalizedString(1, QStringLiteral("OK")), this);
  cancelButton_ = new QPushButton(LocalizedString(2, QStringLiteral("Cancel")), this);
  noneButton_ = new QPushButton(LocalizedString(2030, QStringLiteral("None")), this);
  okButton_->setObjectName(QStringLiteral("okButton"));
  cancelButton_->setObjectName(QStringLiteral("cancelButton"));
  noneButton_->setObjectName(QStringLiteral("noneButton"));
  okButton_->setDefault(true);

  auto* lists = new QHBoxLayout;
  lists->addWidget(tableView_);
  lists->addWidget(collectionView_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(noneButton_);
  buttons->addStretch(1);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(okButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(lists, 1);
  layout->addLayout(buttons);

  for (int section = 0; section < IconSections::kCount; ++section) {
    // Despite its name, icons_ holds the section titles, in the same order as the rows.
    icons_.append(IconSections::title(section));
    auto* row = new QListWidgetItem(icons_.last(), tableView_);
    // The image name is built from the icon number: section 2 has representative 30 and so shows
    // category_30.
    row->setData(Qt::DecorationRole,
                 Utils::imageNamed(QStringLiteral("category_%1").arg(IconSections::representative(section))));
    row->setData(ImageCell::DetailsRole, QLocale().toString(IconSections::icons(section).size()));
  }

  connect(tableView_, &QListWidget::currentRowChanged, this, &ImagePickerController::reloadGrid);
  // The slot ignores the clicked index and works from the selection, so a double click and the OK
  // button take the same path.
  connect(collectionView_, &QListWidget::doubleClicked, this, &ImagePickerController::onOKClick);
  connect(okButton_, &QPushButton::clicked, this, &ImagePickerController::onOKClick);
  connect(noneButton_, &QPushButton::clicked, this, &ImagePickerController::onNoneClick);
  connect(cancelButton_, &QPushButton::clicked, this, &ImagePickerController::onCancelClick);

  // Must follow the connections: the change from no current row to row 0 is what fills the grid
  // for the first time.
  tableView_->setCurrentRow(0);
}

// Returns 0 for a bad section or position. That cannot be mistaken for an icon, since reading the
// lists stops a line at a zero. With a section list of 30, 41, 57, index 1 gives 41 and index 3
// gives 0.
uint32_t ImagePickerController::iconForIndex(int index) const {
  const int section = tableView_->currentRow();
  if (section < 0 || section >= IconSections::kCount) return 0;
  const QVector<uint32_t>& icons = IconSections::icons(section);
  if (index < 0 || index >= icons.size()) return 0;
  return icons[index];
}

void ImagePickerController::reloadGrid() {
  // Clearing comes before the section check, so having no current section leaves an empty grid. It
  // also drops the selection, so a position chosen in one section is never looked up in another.
  collectionView_->clear();
  const int section = tableView_->currentRow();
  if (section < 0 || section >= IconSections::kCount) return;
  const qsizetype count = IconSections::icons(section).size();
  for (qsizetype k = 0; k < count; ++k) {
    // The label counts from 1 while the lookup counts from 0: the item labelled 1 shows the icon
    // at index 0.
    auto* item = new QListWidgetItem(QLocale().toString(k + 1), collectionView_);
    item->setData(Qt::DecorationRole,
                  Utils::imageNamed(QStringLiteral("category_%1").arg(iconForIndex(static_cast<int>(k)))));
  }
}

void ImagePickerController::onOKClick() {
  const QList<QListWidgetItem*> selected = collectionView_->selectedItems();
  if (selected.isEmpty()) return;
  // Starts one past the last row, so that any selected row is lower. Single selection gives one
  // item at most; with several, the topmost would win.
  int first = collectionView_->count();
  for (QListWidgetItem* item : selected) first = std::min(first, collectionView_->row(item));
  const uint32_t icon = iconForIndex(first);
  if (icon == 0) return;
  // The choice goes out before dismissed, so the host has it by the time it is asked to close the
  // picker.
  Q_EMIT imageSelected(icon);
  dismiss();
}

void ImagePickerController::onNoneClick() {
  Q_EMIT imageSelected(0);
  dismiss();
}

void ImagePickerController::onCancelClick() { dismiss(); }

void ImagePickerController::dismiss() {
  Q_EMIT dismissed();
  // Checked because close() on an embedded picker would hide just this widget and not the host's
  // container around it.
  if (isWindow()) close();
}
