// The rows of the accounts list: the overall-balance row first, then each top-level account or account group
// of the document followed by the group's shown accounts, as the document's getAccounts() lists them, with
// the balance texts already formatted.
//
// The model also carries the list's drag and drop: a drag writes the private type kPasteboardType holding,
// for each dragged row, its index and its ID, together with a token of this model, so that a drop is taken
// only from this very list and only while every dragged row still stands where it stood when the drag
// began (a reload in between refuses it rather than moving another account). What a drop changes is the
// controller's business: the model decodes and checks it and hands it to the drop handler.
//
// Main thread only. Rows are replaced as a whole by setRows(), through the structural signals, so that the
// view keeps its selection by row like a table that reloads.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "view_node.h"

class AccountsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static inline const QString kPasteboardType = QStringLiteral("com.quenz.finance.mac.accounts.pasteboard");

  // Row heights: group rows are headers, the others hold a name with a comment under it.
  static constexpr int kGroupRowHeight = 21;
  static constexpr int kRowHeight = 32;

  enum Role {
    TypeRole = Qt::UserRole + 1,  // int: ViewNode::kOverall, kAccount or kAccountGroup
    IDRole,                       // quint64
    BalanceRole,                  // double
    BalanceTextRole,              // QString, with the currency's symbol
  };

  struct Row {
    ViewNodePtr node;
    // The balance as the list shows it: in the default currency for the overall row, the account's or the
    // group's currency otherwise.
    QString balanceText;
  };

  // Where a drop goes, in the list's own terms: above the row `target` (or after the last row when `target`
  // is the number of rows), or onto it.
  struct Drop {
    int target = 0;
    bool on = false;
  };

  // Called with the indices of the dragged rows in pasteboard order and the place of the drop; answers
  // whether the drop was taken.
  using DropHandler = std::function<bool(const std::vector<int>& sources, const Drop& drop)>;

  explicit AccountsModel(QObject* parent = nullptr);

  void setRows(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return rows_; }
  // The row's node; null outside the list.
  ViewNodePtr node(int row) const;

  void setDropHandler(DropHandler handler) { dropHandler_ = std::move(handler); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

  // The bytes of kPasteboardType for rows of this model (tests write damaged and foreign ones themselves).
  QByteArray encodeRows(const std::vector<int>& rows) const;
  // The dragged rows' indices, in order; none when the data is not this model's own, is damaged, or names
  // a row that is no longer where it was (out of the list, or another ID there now).
  std::optional<std::vector<int>> decodeRows(const QMimeData* data) const;
  // Where a drop that the view reports as (row, parent) goes.
  Drop dropFor(int row, const QModelIndex& parent) const;
  // Whether rows may be dropped there: a group only above another group or after the last row; an account
  // above any row but the overall row, onto a group, or after the last row; never a row onto or above
  // itself, and never the overall row.
  bool validateDrop(const std::vector<int>& sources, const Drop& drop) const;

  // The token that marks this model's drags.
  quint64 token() const { return token_; }

 private:
  std::vector<Row> rows_;
  DropHandler dropHandler_;
  const quint64 token_;
};
