// The order and the filter of a report list: the engine's order (the list as entered), sorted by
// a column's texts (a click on its header), or, for the all-sites list, by down-since or by
// uptime from the history; and, for the all-sites list, only the rows whose address or status
// holds a typed text. A proxy between a list's model and its view. UI thread only.
//
// The rows change a thousand times a second during a run. Cell texts pass through live, but the
// order and the filter's row set are only redone on a timer (at most once a refresh period while
// changes arrive): a list that jumps on every change cannot be read, and re-sorting 50,000 rows
// a thousand times a second would take the whole UI thread. Every redo reads each row's text
// once into a key; comparisons never go through data().
#pragma once

#include <QSortFilterProxyModel>
#include <QTimer>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_reader.h"

namespace qp {

class ReportListModel;

enum class SiteOrder { kAsEntered, kDownSince, kUptime };

// Sort keys for the rows whose addresses (UTF-8) are given, ascending: kDownSince puts the sites
// down longest first, then the rest; kUptime the lowest uptime over the last 24 hours first,
// sites the history does not know last. False with the reason when the history fails.
bool SiteOrderKeys(HistoryReader& reader, SiteOrder order, const std::vector<std::string>& addresses,
                   int64_t now, std::vector<double>* keys, std::string* error);

// How a cell sorts. Rows compare by group first, and the groups stay in this order in both
// directions (texts that hold no value below the values); within a group by number, then text.
struct CellKey {
  int group = 0;
  double number = 0;
  std::string text;
};

// The key of a system text of `column`: the address and the reason as text (ASCII letters
// without case); the status by its code, the digits before "|" (正在访问.., 无查询 after every
// code); the found position as a number, then 找不到, then 无查询; the time as a duration (毫秒,
// 秒, 分 ... as FormatElapsed writes them). Empty cells go last.
CellKey ColumnKey(int column, std::string_view text);

class SiteOrderProxy final : public QSortFilterProxyModel {
 public:
  // Over `rows`, which must outlive it; the order and the filter are redone at most once every
  // `refreshMs` while the rows change.
  explicit SiteOrderProxy(ReportListModel& rows, int refreshMs = 1000, QObject* parent = nullptr);

  // Sorts by `keys`, one per row of the source (rows without a key go last); an empty vector
  // goes back to the source's order. Ends a column order.
  void OrderBy(std::vector<double> keys);
  // A column order, as the view's header asks for it; column -1 is the engine's order. Ends a
  // history order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  // Shows only the rows whose address or status holds `text` (a system text; ASCII letters
  // match without case); empty shows all.
  void FilterBy(std::string text);
  const std::string& Filter() const { return filter_; }
  // Redoes the order and the filter from the rows' texts now (the timer's work).
  void Refresh();

  int SourceRow(int viewRow) const;
  // -1 when the row is filtered out.
  int ViewRow(int sourceRow) const;

  // A header's first click sorts ascending.
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  bool Redone() const { return column_ >= 0 || !filter_.empty(); }
  void Changed();
  // Reads the sort column and the filter's texts of every row, once.
  void ReadRows();

  ReportListModel& rows_;
  std::vector<double> history_;  // a history order; empty when none
  int column_ = -1;              // a column order; -1 when none
  std::vector<CellKey> keys_;    // per source row, of column_
  std::string filter_;
  std::vector<char> shown_;  // per source row, under filter_; rows beyond it are shown
  QTimer refresh_;
};

}  // namespace qp
