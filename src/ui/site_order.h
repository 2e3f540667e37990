// The order the all-sites list is shown in: the engine's order (the list as entered), or sorted
// by down-since or by uptime from the history. A proxy between the list's model and its view,
// which keeps the engine's order until asked and sorts only when asked (never on every
// change: the rows change a thousand times a second during a run). UI thread only.
#pragma once

#include <QSortFilterProxyModel>
#include <cstdint>
#include <string>
#include <vector>

#include "history/history_reader.h"

namespace qp {

enum class SiteOrder { kAsEntered, kDownSince, kUptime };

// Sort keys for the rows whose addresses (UTF-8) are given, ascending: kDownSince puts the sites
// down longest first, then the rest; kUptime the lowest uptime over the last 24 hours first,
// sites the history does not know last. False with the reason when the history fails.
bool SiteOrderKeys(HistoryReader& reader, SiteOrder order, const std::vector<std::string>& addresses,
                   int64_t now, std::vector<double>* keys, std::string* error);

class SiteOrderProxy final : public QSortFilterProxyModel {
 public:
  explicit SiteOrderProxy(QObject* parent = nullptr);
  // Sorts by `keys`, one per row of the source (rows without a key go last); an empty vector
  // goes back to the source's order.
  void OrderBy(std::vector<double> keys);
  int SourceRow(int viewRow) const;
  int ViewRow(int sourceRow) const;

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  std::vector<double> keys_;
};

}  // namespace qp
