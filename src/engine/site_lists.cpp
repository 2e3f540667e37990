/*
 * Keeps the all-sites and abnormal report lists behind one mutex, and tells the listener about
 * every change only after the lock is released. Each writer takes the lock, changes rows, titles,
 * scroll position or selection, and notes what changed; Tell then passes those notes on with no
 * lock held, so a listener may read the lists back without deadlocking. FinishRow and
 * UpdateAbnormal both go through UpdateAbnormalLocked, so a row's verdict and its abnormal-list
 * entry change in one locked step. AppendRow grows records_ alongside the all-sites rows, and
 * emptying that list clears it.
 */
#include "engine/site_lists.h"

#include "text/gbk_text.h"
#include "text/literal.h"

namespace qp {

// Joins the fixed prefix, the count in decimal and the fixed suffix; SetAbnormalTitleLocked calls
// it with the current abnormal row count.
std::string AbnormalTitle(int count) {
  return QP_T("不正常网站（") + DecimalText(count) + QP_T(" 个）");
}

std::string AllSitesTitle(int count) {
  return QP_T("全部网站（") + DecimalText(count) + QP_T(" 个）");
}

// The starting titles carry no count; the abnormal list gets one the first time
// SetAbnormalTitleLocked runs.
SiteLists::SiteLists() {
  Of(ListId::kAll).title = QP_T("全部网站");
  Of(ListId::kAbnormal).title = QP_T("不正常网站");
}

// Takes no lock, so it must run before any other thread calls in.
void SiteLists::SetListener(ListListener* listener) { listener_ = listener; }

// Runs with no lock held. With a null listener every change goes untold.
void SiteLists::Tell(ListId list, ListListener::Change change, int first, int last) {
  if (listener_) listener_->ListChanged(list, change, first, last);
}

// Replays the notes in the order they were collected, so a listener sees an insertion before the
// new title and the scroll that follow it.
void SiteLists::Tell(const Notes& notes) {
  for (const Note& n : notes) Tell(n.list, n.change, n.first, n.last);
}

int SiteLists::RowCount(ListId list) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(Of(list).rows.size());
}

// An out-of-range row or column reads as the empty string.
std::string SiteLists::Text(ListId list, int row, int column) const {
  std::lock_guard lock(mutex_);
  const auto& rows = Of(list).rows;
  if (row < 0 || row >= static_cast<int>(rows.size()) || column < 0 || column >= kColumnCount) {
    return {};
  }
  return rows[row].texts[column];
}

// Returns a copy, so the caller keeps it after the lock is released; an out-of-range row reads as
// a default ReportRow with state kStateNew.
ReportRow SiteLists::Row(ListId list, int row) const {
  std::lock_guard lock(mutex_);
  const auto& rows = Of(list).rows;
  if (row < 0 || row >= static_cast<int>(rows.size())) return {};
  return rows[row];
}

std::string SiteLists::Title(ListId list) const {
  std::lock_guard lock(mutex_);
  return Of(list).title;
}

// The lock scope closes before Tell, because std::mutex is not recursive and a listener may call
// back into the lists.
void SiteLists::SetTitle(ListId list, std::string_view title) {
  {
    std::lock_guard lock(mutex_);
    Of(list).title = title;
  }
  Tell(list, ListListener::Change::kTitle, 0, 0);
}

// Emptying the all-sites list also drops the records and the selection, since both are indexed by
// all-sites rows.
void SiteLists::RemoveAllRows(ListId list) {
  {
    std::lock_guard lock(mutex_);
    Of(list).rows.clear();
    Of(list).scrolled = -1;
    if (list == ListId::kAll) records_.clear();
    if (list == ListId::kAll) selected_ = -1;
  }
  Tell(list, ListListener::Change::kReset, 0, 0);
}

void SiteLists::ScrollTo(ListId list, int row) {
  {
    std::lock_guard lock(mutex_);
    if (row < 0 || row >= static_cast<int>(Of(list).rows.size())) return;
    Of(list).scrolled = row;
  }
  Tell(list, ListListener::Change::kScrolled, row, row);
}

int SiteLists::ScrolledRow(ListId list) const {
  std::lock_guard lock(mutex_);
  return Of(list).scrolled;
}

// The new row takes ReportRow's defaults (state kStateNew, value 0). records_ grows to match, so
// Record(index) reads an empty record.
int SiteLists::AppendRow(std::string_view address) {
  int index;
  {
    std::lock_guard lock(mutex_);
    auto& rows = Of(ListId::kAll).rows;
    ReportRow row;
    row.texts[kColAddress] = address;
    rows.push_back(std::move(row));
    records_.resize(rows.size());
    index = static_cast<int>(rows.size()) - 1;
  }
  Tell(ListId::kAll, ListListener::Change::kInserted, index, index);
  return index;
}

void SiteLists::SetText(int row, int column, std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    auto& rows = Of(ListId::kAll).rows;
    if (row < 0 || row >= static_cast<int>(rows.size()) || column < 0 ||
        column >= kColumnCount) {
      return;
    }
    rows[row].texts[column] = text;
  }
  Tell(ListId::kAll, ListListener::Change::kRows, row, row);
}

int32_t SiteLists::State(int row) const { return ScheduleOf(row).state; }

int32_t SiteLists::Value(int row) const { return ScheduleOf(row).value; }

SiteLists::Schedule SiteLists::ScheduleOf(int row) const {
  std::lock_guard lock(mutex_);
  const auto& rows = Of(ListId::kAll).rows;
  // An out-of-range row reads as {0, 0}, which is state kStateNormal, not the Schedule default of
  // kStateNew.
  if (row < 0 || row >= static_cast<int>(rows.size())) return {0, 0};
  return {rows[row].state, rows[row].value};
}

void SiteLists::SetState(int row, int32_t state) {
  {
    std::lock_guard lock(mutex_);
    auto& rows = Of(ListId::kAll).rows;
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    rows[row].state = state;
  }
  Tell(ListId::kAll, ListListener::Change::kRows, row, row);
}

void SiteLists::SetValue(int row, int32_t value) {
  // The row value is not shown, so no listener is told.
  std::lock_guard lock(mutex_);
  auto& rows = Of(ListId::kAll).rows;
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  rows[row].value = value;
}

// Writes state, columns 1..3, value and record under one lock, then runs the abnormal update under
// that same lock, and only afterwards tells the listener every note at once. An out-of-range row
// returns a default ReportRow and tells nothing.
ReportRow SiteLists::FinishRow(int row, int32_t state, std::string_view status,
                               std::string_view found, std::string_view elapsed, int32_t value,
                               bool updateAbnormal, const CheckRecord* record) {
  Notes notes;
  ReportRow written;
  {
    std::lock_guard lock(mutex_);
    auto& rows = Of(ListId::kAll).rows;
    if (row < 0 || row >= static_cast<int>(rows.size())) return written;
    ReportRow& r = rows[row];
    r.state = state;
    r.texts[kColStatus] = status;
    r.texts[kColFound] = found;
    r.texts[kColElapsed] = elapsed;
    r.value = value;
    // The record is stored only when one is given and records_ already reaches this row.
    if (record != nullptr && static_cast<size_t>(row) < records_.size()) records_[row] = *record;
    written = r;
    notes.push_back({ListId::kAll, ListListener::Change::kRows, row, row});
    // Only kStateNormal counts as ok; abnormal, checking and new states all keep or add an
    // abnormal row.
    if (updateAbnormal) UpdateAbnormalLocked(row, state == kStateNormal, &notes);
  }
  Tell(notes);
  return written;
}

CheckRecord SiteLists::Record(int row) const {
  std::lock_guard lock(mutex_);
  if (row < 0 || static_cast<size_t>(row) >= records_.size()) return {};
  return records_[row];
}

void SiteLists::Select(int row) {
  {
    std::lock_guard lock(mutex_);
    if (row < 0 || row >= static_cast<int>(Of(ListId::kAll).rows.size())) return;
    selected_ = row;
  }
  Tell(ListId::kAll, ListListener::Change::kSelected, row, row);
}

int SiteLists::SelectedRow() const {
  std::lock_guard lock(mutex_);
  return selected_;
}

// Appends without searching for an existing row with the same address, unlike
// UpdateAbnormalLocked, so preventing duplicates is up to the caller.
int SiteLists::InsertAbnormal(std::string_view address, int32_t value) {
  int index;
  {
    std::lock_guard lock(mutex_);
    auto& rows = Of(ListId::kAbnormal).rows;
    ReportRow row;
    row.texts[kColAddress] = address;
    row.state = kStateAbnormal;
    row.value = value;
    rows.push_back(std::move(row));
    records_.resize(rows.size());
    index = static_cast<int>(rows.size()) - 1;
  }
  Tell(ListId::kAbnormal, ListListener::Change::kInserted, index, index);
  return index;
}

void SiteLists::RemoveAbnormal(int row) {
  {
    std::lock_guard lock(mutex_);
    auto& rows = Of(ListId::kAbnormal).rows;
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    rows.erase(rows.begin() + row);
  }
  Tell(ListId::kAbnormal, ListListener::Change::kRemoved, row, row);
}

void SiteLists::SetAbnormalTexts(int row, std::string_view status, std::string_view found,
                                 std::string_view elapsed) {
  {
    std::lock_guard lock(mutex_);
    auto& rows = Of(ListId::kAbnormal).rows;
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    rows[row].texts[kColStatus] = status;
    rows[row].texts[kColFound] = found;
    rows[row].texts[kColElapsed] = elapsed;
  }
  Tell(ListId::kAbnormal, ListListener::Change::kRows, row, row);
}

// Must be called with the lock held. The count comes from the current row count, so it has to run
// after the insert or erase it reports.
void SiteLists::SetAbnormalTitleLocked(Notes* notes) {
  List& abnormal = Of(ListId::kAbnormal);
  abnormal.title = AbnormalTitle(static_cast<int>(abnormal.rows.size()));
  notes->push_back({ListId::kAbnormal, ListListener::Change::kTitle, 0, 0});
}

void SiteLists::UpdateAbnormal(int row, bool ok) {
  Notes notes;
  {
    std::lock_guard lock(mutex_);
    UpdateAbnormalLocked(row, ok, &notes);
  }
  Tell(notes);
}

// Searches from the last row, so the newest of any duplicates is used. There are four cases. Not
// ok with no row: append one (value = all-sites index), retitle, scroll to it, then fill its
// columns. Ok with a row: erase it, retitle, and set index to -1 so the fill below is skipped. Not
// ok with a row: only refill. Ok with no row: nothing. Example: with 2 abnormal rows, a failing
// new address gives inserted 2, title, scrolled 2, rows 2.
void SiteLists::UpdateAbnormalLocked(int row, bool ok, Notes* out) {
  Notes& notes = *out;
  const auto& all = Of(ListId::kAll).rows;
  if (row < 0 || row >= static_cast<int>(all.size())) return;
  const ReportRow& site = all[row];
  List& abnormal = Of(ListId::kAbnormal);
  int index = -1;
  for (int i = static_cast<int>(abnormal.rows.size()) - 1; i >= 0; --i) {
    if (abnormal.rows[i].texts[kColAddress] == site.texts[kColAddress]) {
      index = i;
      break;
    }
  }
  if (!ok && index == -1) {
    ReportRow added;
    added.texts[kColAddress] = site.texts[kColAddress];
    added.state = kStateAbnormal;
    added.value = row;
    abnormal.rows.push_back(std::move(added));
    index = static_cast<int>(abnormal.rows.size()) - 1;
    notes.push_back({ListId::kAbnormal, ListListener::Change::kInserted, index, index});
    SetAbnormalTitleLocked(&notes);
    abnormal.scrolled = index;
    notes.push_back({ListId::kAbnormal, ListListener::Change::kScrolled, index, index});
  } else if (ok && index != -1) {
    abnormal.rows.erase(abnormal.rows.begin() + index);
    notes.push_back({ListId::kAbnormal, ListListener::Change::kRemoved, index, index});
    SetAbnormalTitleLocked(&notes);
    index = -1;
  }
  if (!ok && index != -1) {
    // Copies every column after the address (status, found, elapsed) from the all-sites row.
    for (int c = kColStatus; c < kColumnCount; ++c) abnormal.rows[index].texts[c] = site.texts[c];
    notes.push_back({ListId::kAbnormal, ListListener::Change::kRows, index, index});
  }
}

}  // namespace qp
