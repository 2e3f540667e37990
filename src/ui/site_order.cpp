#include "ui/site_order.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "engine/site_lists.h"
#include "text/ascii.h"
#include "text/elapsed_text.h"
#include "text/keyword_search.h"
#include "text/literal.h"
#include "ui/report_list_model.h"

namespace qp {
namespace {

// The number a text starts with when only digits come before `end` ("" for the end of the
// text): the code of "404|..." or the position "17". False for anything else.
bool LeadingNumber(std::string_view text, char end, double* number) {
  size_t digits = 0;
  double value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + (text[digits] - '0');
    ++digits;
  }
  if (digits == 0) return false;
  if (digits < text.size() && (end == '\0' || text[digits] != end)) return false;
  *number = value;
  return true;
}

}  // namespace

CellKey ColumnKey(int column, std::string_view text) {
  CellKey key;
  switch (column) {
    case kColStatus:
      if (!LeadingNumber(text, '|', &key.number)) key.group = text.empty() ? 2 : 1;
      break;
    case kColFound:
      if (!LeadingNumber(text, '\0', &key.number)) {
        key.group = text == QP_T("找不到") ? 1 : text.empty() ? 3 : 2;
      }
      break;
    case kColElapsed:
      if (!ReadElapsed(text, &key.number) || std::isnan(key.number)) {
        key.number = 0;
        key.group = text.empty() ? 2 : 1;
      }
      break;
    default:
      // Two-byte characters stepped over whole: a trail byte in A-Z is no letter.
      key.text = AsciiLowered(text, true);
      key.group = text.empty() ? 1 : 0;
      break;
  }
  return key;
}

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

SiteOrderProxy::SiteOrderProxy(ReportListModel& rows, int refreshMs, QObject* parent)
    : QSortFilterProxyModel(parent), rows_(rows) {
  setDynamicSortFilter(false);
  setSourceModel(&rows);
  refresh_.setSingleShot(true);
  refresh_.setInterval(refreshMs);
  connect(&refresh_, &QTimer::timeout, this, &SiteOrderProxy::Refresh);
  connect(&rows, &QAbstractItemModel::dataChanged, this, &SiteOrderProxy::Changed);
  // The per-row keys follow rows that come and go, so that the rows between two redos keep
  // their own; a new row is shown (the next redo filters it) and sorts last.
  connect(&rows, &QAbstractItemModel::rowsAboutToBeInserted, this,
          [this](const QModelIndex&, int first, int last) {
            if (!keys_.empty() && static_cast<size_t>(first) <= keys_.size()) {
              keys_.insert(keys_.begin() + first, last - first + 1, CellKey{99, 0, {}});
            }
            if (!shown_.empty() && static_cast<size_t>(first) <= shown_.size()) {
              shown_.insert(shown_.begin() + first, last - first + 1, 1);
            }
          });
  connect(&rows, &QAbstractItemModel::rowsRemoved, this,
          [this](const QModelIndex&, int first, int last) {
            const auto erase = [first, last](auto& v) {
              if (static_cast<size_t>(first) >= v.size()) return;
              v.erase(v.begin() + first, v.begin() + std::min<size_t>(last + 1, v.size()));
            };
            erase(keys_);
            erase(shown_);
            Changed();
          });
  connect(&rows, &QAbstractItemModel::rowsInserted, this, &SiteOrderProxy::Changed);
  // A run's start refills the list: a history order belonged to the old rows; a column order
  // and a filter carry over to the new ones.
  connect(&rows, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    keys_.clear();
    shown_.clear();
  });
  connect(&rows, &QAbstractItemModel::modelReset, this, [this] {
    if (!history_.empty()) {
      OrderBy({});
    } else if (Redone()) {
      Refresh();
    }
  });
}

void SiteOrderProxy::OrderBy(std::vector<double> keys) {
  history_ = std::move(keys);
  column_ = -1;
  keys_.clear();
  QSortFilterProxyModel::sort(history_.empty() ? -1 : 0, Qt::AscendingOrder);
}

void SiteOrderProxy::sort(int column, Qt::SortOrder order) {
  history_.clear();
  column_ = column;
  if (column < 0) {
    keys_.clear();
    // The engine's order has no direction.
    QSortFilterProxyModel::sort(-1, Qt::AscendingOrder);
    return;
  }
  ReadRows();
  QSortFilterProxyModel::sort(column, order);
}

void SiteOrderProxy::FilterBy(std::string text) {
  if (text == filter_) return;
  filter_ = std::move(text);
  ReadRows();
  invalidate();
}

void SiteOrderProxy::Refresh() {
  refresh_.stop();
  if (!Redone()) return;
  ReadRows();
  // One layout change for the whole list: re-filtering row by row would send the view a
  // removal or an insertion for every gap.
  invalidate();
}

void SiteOrderProxy::Changed() {
  if (Redone() && !refresh_.isActive()) refresh_.start();
}

void SiteOrderProxy::ReadRows() {
  const int count = rows_.rowCount();
  keys_.clear();
  if (column_ >= 0) {
    keys_.reserve(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row) keys_.push_back(ColumnKey(column_, rows_.Text(row, column_)));
  }
  shown_.clear();
  if (!filter_.empty()) {
    shown_.resize(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row) {
      shown_[row] = FindPhrase(rows_.Text(row, kColAddress), filter_) != -1 ||
                    FindPhrase(rows_.Text(row, kColStatus), filter_) != -1;
    }
  }
}

bool SiteOrderProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  return filter_.empty() || sourceRow < 0 || static_cast<size_t>(sourceRow) >= shown_.size() ||
         shown_[sourceRow] != 0;
}

QVariant SiteOrderProxy::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::InitialSortOrderRole) {
    return static_cast<int>(Qt::AscendingOrder);
  }
  return QSortFilterProxyModel::headerData(section, orientation, role);
}

bool SiteOrderProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  if (!history_.empty()) {
    const auto key = [this](int row) {
      return row >= 0 && static_cast<size_t>(row) < history_.size()
                 ? history_[row]
                 : std::numeric_limits<double>::max();
    };
    const double a = key(left.row()), b = key(right.row());
    // Equal keys keep the entered order.
    return a != b ? a < b : left.row() < right.row();
  }
  static const CellKey kUnread{99, 0, {}};
  const auto key = [this](int row) -> const CellKey& {
    return row >= 0 && static_cast<size_t>(row) < keys_.size() ? keys_[row] : kUnread;
  };
  const CellKey& a = key(left.row());
  const CellKey& b = key(right.row());
  // Descending, Qt asks lessThan(right, left); the groups keep their order either way, so the
  // cells without a value stay below. Equal keys keep the engine's order (a stable sort).
  if (a.group != b.group) return (a.group < b.group) == (sortOrder() == Qt::AscendingOrder);
  if (a.number != b.number) return a.number < b.number;
  return a.text < b.text;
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
