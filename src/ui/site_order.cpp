#include "ui/site_order.h"

#include <limits>
#include <unordered_map>

namespace qp {

bool SiteOrderKeys(HistoryReader& reader, SiteOrder order, const std::vector<std::string>& addresses,
                   int64_t now, std::vector<double>* keys, std::string* error) {
  constexpr double kLast = std::numeric_limits<double>::max();
  keys->assign(addresses.size(), kLast);
  if (order == SiteOrder::kAsEntered) return true;
  std::vector<SiteSummary> summaries;
  if (!reader.Summaries(now - int64_t{86400000}, now, {}, &summaries, error)) return false;
  std::unordered_map<std::string, const SiteSummary*> byAddress;
  for (const SiteSummary& s : summaries) byAddress[s.address] = &s;
  for (size_t i = 0; i < addresses.size(); ++i) {
    auto it = byAddress.find(addresses[i]);
    if (it == byAddress.end()) continue;
    const SiteSummary& s = *it->second;
    if (order == SiteOrder::kDownSince) {
      // Down sites by the start of their outage, the oldest first; then the sites that are up.
      (*keys)[i] = s.state == 1 ? static_cast<double>(s.since) : kLast / 2;
    } else if (s.checks > 0) {
      (*keys)[i] = s.UptimePercent();
    }
  }
  return true;
}

SiteOrderProxy::SiteOrderProxy(QObject* parent) : QSortFilterProxyModel(parent) {
  setDynamicSortFilter(false);
}

void SiteOrderProxy::OrderBy(std::vector<double> keys) {
  keys_ = std::move(keys);
  if (keys_.empty()) {
    sort(-1);
    invalidate();  // back to the source's order
  } else {
    invalidate();
    sort(0, Qt::AscendingOrder);
  }
}

bool SiteOrderProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const auto key = [this](int row) {
    return row >= 0 && static_cast<size_t>(row) < keys_.size() ? keys_[row]
                                                               : std::numeric_limits<double>::max();
  };
  const double a = key(left.row()), b = key(right.row());
  // Equal keys keep the entered order.
  return a != b ? a < b : left.row() < right.row();
}

int SiteOrderProxy::SourceRow(int viewRow) const {
  const QModelIndex index = mapToSource(this->index(viewRow, 0));
  return index.isValid() ? index.row() : -1;
}

int SiteOrderProxy::ViewRow(int sourceRow) const {
  if (sourceModel() == nullptr) return -1;
  const QModelIndex index = mapFromSource(sourceModel()->index(sourceRow, 0));
  return index.isValid() ? index.row() : -1;
}

}  // namespace qp
