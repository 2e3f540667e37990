/*
 * Carries changes from SiteLists to two Qt table models. ListFeed is the listener: ListChanged
 * merges each change into a per-list ListChanges under a mutex it shares with Flush. A timer then
 * calls Flush, which swaps the batch out and applies it to the models. The all-sites model keeps
 * only a row count and reads every cell from lists_ as it is drawn. The abnormal model keeps its
 * own copies of its rows in shown_ and matches them against the list on every change.
 */
#include "ui/report_list_model.h"

#include <algorithm>
#include <utility>

#include "text/literal.h"
#include "ui/qt_text.h"
#include "ui/state_pictures.h"

namespace qp {
// A value of -1 means "none" for the changed span, the scrolled row and the selected row.
bool ListChanges::Empty() const {
  return firstChanged < 0 && !reset && !structure && !title && scrolled < 0 &&
         selected < 0;
}

void ListChanges::Record(ListListener::Change change, int first, int last) {
  using Change = ListListener::Change;
  switch (change) {
    case Change::kRows:
      // Successive row changes widen a single span. For example, rows 5 to 7 and then rows 2 to 3
      // give a span of 2 to 7.
      firstChanged = firstChanged < 0 ? first : std::min(firstChanged, first);
      lastChanged = std::max(lastChanged, last);
      break;
    case Change::kInserted:
    case Change::kRemoved:
      // The positions of inserted and removed rows are not kept. Both models rebuild or compare
      // their rows whenever structure is set.
      structure = true;
      break;
    case Change::kReset:
      reset = true;
      break;
    case Change::kTitle:
      title = true;
      break;
    case Change::kScrolled:
      // Only the latest scrolled row and the latest selected row in a batch are kept.
      scrolled = first;
      break;
    case Change::kSelected:
      selected = first;
      break;
  }
}

ReportListModel::ReportListModel(SiteLists& lists, ListId list, QObject* parent)
    : QAbstractTableModel(parent), lists_(lists), list_(list), pictures_(MakeStatePictures()) {
  // Starting from a reset makes the first Apply read the count or copy the rows.
  ListChanges start;
  start.reset = true;
  Apply(start);
}

int ReportListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // The all-sites count is rows_, cached at the last reset, rather than a live count. This keeps
  // the view and the model in agreement between flushes.
  return list_ == ListId::kAll ? rows_ : static_cast<int>(shown_.size());
}

int ReportListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kShownColumnCount;
}

// Builds the tooltip line by line. It starts with the reason, then adds the detail and the IP when
// they are not empty, then the timings, then the attempts when there was more than one. For
// example, timings of lookup 12, connect -1, TLS -1, first byte 80 and total 95 give the line "DNS
// 12 ms  TTFB 80 ms  = 95 ms".
std::string ReasonTooltip(const CheckRecord& record) {
  // Appended piece by piece: GCC 12's -Wrestrict misreads a literal joined to a temporary.
  std::string text = ReasonText(record.reason, record.tls);
  for (const std::string* line : {&record.detail, &record.ip}) {
    if (line->empty()) continue;
    text += '\n';
    text += *line;
  }
  const CheckTimings& t = record.timings;
  if (t.totalMs >= 0) {
    text += '\n';
    const std::pair<const char*, int32_t> parts[] = {{"DNS ", t.lookupMs},
                                                     {"TCP ", t.connectMs},
                                                     {"TLS ", t.tlsMs},
                                                     {"TTFB ", t.firstByteMs},
                                                     {"= ", t.totalMs}};
    for (const auto& [name, ms] : parts) {
      if (ms < 0) continue;
      text += name;
      text += std::to_string(ms);
      text += " ms  ";
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  if (record.attempts > 1) {
    text += '\n';
    text += QP_T("尝试次数：");
    text += std::to_string(record.attempts);
  }
  return text;
}

// Fills `*record` every time, but returns false for a record that shows no check at all: no total
// time, no attempts and an OK reason. An abnormal row is looked up through the index held in its
// copy.
bool ReportListModel::RecordOf(int row, CheckRecord* record) const {
  // A row being checked again still shows the record of its check before.
  *record = lists_.Record(list_ == ListId::kAll ? row : shown_[row].value);
  return record->timings.totalMs >= 0 || record->attempts > 0 ||
         record->reason != CheckReason::kOk;
}

QVariant ReportListModel::data(const QModelIndex& index, int role) const {
  // A row at or past rowCount() gets no data.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const int row = index.row();
  // The reason column, and the tooltip of the status column, both come from the check record
  // rather than from the row's texts. In the reason column, every role other than display and
  // tooltip is empty.
  if (index.column() == kColReason || (role == Qt::ToolTipRole && index.column() == kColStatus)) {
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    CheckRecord record;
    if (!RecordOf(row, &record)) return {};
    if (role == Qt::ToolTipRole) return ToQt(ReasonTooltip(record));
    // An OK reason shows as an empty cell.
    return record.reason == CheckReason::kOk ? QVariant() : ToQt(ReasonText(record.reason, record.tls));
  }
  if (role == Qt::DisplayRole) {
    return ToQt(list_ == ListId::kAll ? lists_.Text(list_, row, index.column())
                                      : shown_[row].texts[index.column()]);
  }
  if (role == Qt::DecorationRole && index.column() == kColAddress) {
    const int32_t state = list_ == ListId::kAll ? lists_.State(row) : shown_[row].state;
    // The state indexes pictures_. A negative or out-of-range state gets no icon.
    if (state >= 0 && state < static_cast<int32_t>(pictures_.size())) return pictures_[state];
  }
  return {};
}

// Returns an empty string for a row out of range.
std::string ReportListModel::Address(int row) const {
  if (row < 0 || row >= rowCount()) return {};
  return list_ == ListId::kAll ? lists_.Text(list_, row, kColAddress)
                               : shown_[row].texts[kColAddress];
}

std::string ReportListModel::Text(int row, int column) const {
  if (row < 0 || row >= rowCount() || column < 0 || column >= kShownColumnCount) return {};
  // The reason column is computed the same way as in data(), so copied text matches what is shown.
  if (column == kColReason) {
    CheckRecord record;
    if (!RecordOf(row, &record) || record.reason == CheckReason::kOk) return {};
    return ReasonText(record.reason, record.tls);
  }
  return list_ == ListId::kAll ? lists_.Text(list_, row, column) : shown_[row].texts[column];
}

QVariant ReportListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The address column's header is the list's title. That is why a title change in Apply emits
  // headerDataChanged for that column only.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kColAddress:
      return ToQt(lists_.Title(list_));
    case kColStatus:
      return ToQt(QP_T("状态码"));
    case kColFound:
      return ToQt(QP_T("找到位置"));
    case kColElapsed:
      return ToQt(QP_T("响应时间"));
    case kColReason:
      return ToQt(QP_T("原因"));
    default:
      return {};
  }
}

void ReportListModel::Apply(const ListChanges& changes) {
  if (list_ == ListId::kAll) {
    ApplyAll(changes);
  } else {
    ApplyAbnormal(changes);
  }
  if (changes.title) emit headerDataChanged(Qt::Horizontal, kColAddress, kColAddress);
}

void ReportListModel::ApplyAll(const ListChanges& changes) {
  // A reset also covers inserts and removals: the whole row count is read again.
  if (changes.reset || changes.structure) {
    // Rows come and go only when a run starts: the list is emptied and filled again.
    beginResetModel();
    rows_ = lists_.RowCount(list_);
    endResetModel();
    return;
  }
  if (rows_ == 0 || changes.firstChanged < 0) return;
  // The span is clamped to the current rows. For example, with rows_ 10 and a change of rows 8 to
  // 15, the signal covers rows 8 to 9.
  const int first = std::clamp(changes.firstChanged, 0, rows_ - 1);
  const int last = std::clamp(changes.lastChanged, first, rows_ - 1);
  // One signal for the whole span: the view repaints only what of it is visible.
  emit dataChanged(index(first, 0), index(last, kShownColumnCount - 1));
}

void ReportListModel::ApplyAbnormal(const ListChanges& changes) {
  // A batch that only changes the title, the scroll or the selection does not rebuild the copies.
  if (changes.firstChanged < 0 && !changes.reset && !changes.structure) return;
  std::vector<ReportRow> next;
  const int count = lists_.RowCount(list_);
  next.reserve(count);
  for (int row = 0; row < count; ++row) {
    ReportRow copy = lists_.Row(list_, row);
    // A row removed since the count was read comes back empty; addresses never are.
    if (!copy.texts[kColAddress].empty()) next.push_back(std::move(copy));
  }

  // Rows leave from anywhere and arrive at the end, so the shown rows that stay are, in order, a
  // prefix of the next list. Keep that prefix, remove the rest, append what is new.
  std::vector<std::pair<int, int>> removals;  // ranges, ascending
  size_t kept = 0;
  // Rows are matched by address against the next list, in order. For example, shown rows A B C D
  // and next rows A C D E keep A, C and D (kept = 3). B is marked for removal as range (1,1), and
  // E is appended.
  for (size_t i = 0; i < shown_.size(); ++i) {
    if (kept < next.size() && next[kept].texts[kColAddress] == shown_[i].texts[kColAddress]) {
      ++kept;
    } else if (!removals.empty() && removals.back().second + 1 == static_cast<int>(i)) {
      removals.back().second = static_cast<int>(i);
    } else {
      removals.emplace_back(static_cast<int>(i), static_cast<int>(i));
    }
  }
  // Ranges are removed from the back so the indices of earlier ranges stay valid.
  for (auto range = removals.rbegin(); range != removals.rend(); ++range) {
    beginRemoveRows(QModelIndex(), range->first, range->second);
    shown_.erase(shown_.begin() + range->first, shown_.begin() + range->second + 1);
    endRemoveRows();
  }
  int firstChanged = -1;
  int lastChanged = -1;
  // After the removals, shown_ holds exactly the kept prefix. Rows whose texts or state differ are
  // replaced, and one signal covers the span from the first changed row to the last, including any
  // unchanged rows in between.
  for (size_t i = 0; i < kept; ++i) {
    if (shown_[i].texts != next[i].texts || shown_[i].state != next[i].state) {
      shown_[i] = std::move(next[i]);
      if (firstChanged < 0) firstChanged = static_cast<int>(i);
      lastChanged = static_cast<int>(i);
    }
  }
  if (firstChanged >= 0) {
    emit dataChanged(index(firstChanged, 0), index(lastChanged, kShownColumnCount - 1));
  }
  if (next.size() > kept) {
    // New rows always go at the end, after the kept prefix.
    beginInsertRows(QModelIndex(), static_cast<int>(kept), static_cast<int>(next.size()) - 1);
    shown_.insert(shown_.end(), std::make_move_iterator(next.begin() + kept),
                  std::make_move_iterator(next.end()));
    endInsertRows();
  }
}

ListFeed::ListFeed(SiteLists& lists, int periodMs, QObject* parent)
    : QObject(parent), lists_(lists) {
  // Flush pairs pending_[i] with models_[i], so slot 0 holds the all-sites model and slot 1 the
  // abnormal one. The models are children of the feed.
  models_[0] = new ReportListModel(lists, ListId::kAll, this);
  models_[1] = new ReportListModel(lists, ListId::kAbnormal, this);
  // The destructor removes this listener again.
  lists_.SetListener(this);
  timer_.setInterval(periodMs);
  connect(&timer_, &QTimer::timeout, this, &ListFeed::Flush);
  timer_.start();
}

void ListFeed::SetShown(bool shown) {
  // Whether the timer is running doubles as the shown flag. It starts running, so a first
  // SetShown(true) does nothing.
  if (shown == timer_.isActive()) return;
  if (shown) {
    // What changed meanwhile reaches the lists at once, in one batch.
    Flush();
    timer_.start();
  } else {
    timer_.stop();
  }
}

ListFeed::~ListFeed() { lists_.SetListener(nullptr); }

void ListFeed::ListChanged(ListId list, Change change, int first, int last) {
  std::lock_guard lock(mutex_);
  pending_[static_cast<int>(list)].Record(change, first, last);
}

void ListFeed::Flush() {
  std::array<ListChanges, 2> batch;
  {
    std::lock_guard lock(mutex_);
    // The batch is applied outside the lock, so model signals and view updates never hold the
    // mutex. Changes recorded while the batch is being applied go into the next one.
    std::swap(batch, pending_);
  }
  for (int i = 0; i < 2; ++i) {
    if (batch[i].Empty()) continue;
    models_[i]->Apply(batch[i]);
    // A scrolled row is passed on for either list, but a selection only for the all-sites list.
    if (batch[i].scrolled >= 0) emit RowScrolled(i, batch[i].scrolled);
    if (i == 0 && batch[i].selected >= 0) emit RowSelected(batch[i].selected);
  }
}

}  // namespace qp
