// The two report lists that hold the whole state of monitoring: the all-sites list, one row per
// monitored site, and the abnormal list, one row per address whose last check failed.
//
// Thread-safe: the run loop (UI thread), every running check and the view call in at once.
// Each operation is atomic; UpdateAbnormal is the one compound step (search by address, then
// insert, refresh or remove, then the title count) and is atomic as a whole. Indexes out of
// range are ignored by writers and read as the empty value.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/check_record.h"

namespace qp {

enum class ListId { kAll = 0, kAbnormal = 1 };

enum Column : int { kColAddress = 0, kColStatus = 1, kColFound = 2, kColElapsed = 3, kColumnCount };

// Row state: the picture of the row.
enum RowState : int32_t { kStateNormal = 0, kStateAbnormal = 1, kStateChecking = 2, kStateNew = 3 };

struct ReportRow {
  std::array<std::string, kColumnCount> texts;
  int32_t state = kStateNew;
  // All-sites list: the uptime counter at the last start or end of a check of the row.
  // Abnormal list: the index of the all-sites row that added it.
  int32_t value = 0;
};

// Told what changed, on the thread that changed it, after the change and with no lock held.
// Implementations record and return (a view coalesces repaints); they may read the lists.
class ListListener {
 public:
  enum class Change {
    kRows,       // rows first..last changed in place
    kInserted,   // rows first..last were inserted
    kRemoved,    // rows first..last were removed
    kReset,      // the list was emptied or refilled
    kTitle,      // the title of column 0 changed
    kScrolled,   // row `first` was scrolled into view
    kSelected,   // row `first` became the selected and focused row
  };
  virtual ~ListListener() = default;
  virtual void ListChanged(ListId list, Change change, int first, int last) = 0;
};

class SiteLists {
 public:
  SiteLists();
  SiteLists(const SiteLists&) = delete;
  SiteLists& operator=(const SiteLists&) = delete;

  // Set once, before other threads use the lists; null for none. Not owned.
  void SetListener(ListListener* listener);

  // Both lists.
  int RowCount(ListId list) const;
  std::string Text(ListId list, int row, int column) const;
  ReportRow Row(ListId list, int row) const;
  std::string Title(ListId list) const;
  void SetTitle(ListId list, std::string_view title);
  void RemoveAllRows(ListId list);
  void ScrollTo(ListId list, int row);
  int ScrolledRow(ListId list) const;  // -1 before any scroll

  // The all-sites list.
  int AppendRow(std::string_view address);  // state 3, value 0, other columns empty
  void SetText(int row, int column, std::string_view text);
  int32_t State(int row) const;
  void SetState(int row, int32_t state);
  int32_t Value(int row) const;
  void SetValue(int row, int32_t value);
  // State and value read together, as the run loop's due test needs them.
  struct Schedule {
    int32_t state = kStateNew;
    int32_t value = 0;
  };
  Schedule ScheduleOf(int row) const;
  void Select(int row);
  int SelectedRow() const;  // -1 when none

  // The end of a check in one step: state, columns 1..3 and value together and, when
  // `updateAbnormal`, the abnormal list as UpdateAbnormal does it (ok when the state is normal).
  // Until the step is over the row stays "being checked", so the run loop cannot start it again
  // while its verdict is only half written. `record` (may be null) is kept as the row's
  // CheckRecord in the same step. Returns the row as written.
  ReportRow FinishRow(int row, int32_t state, std::string_view status, std::string_view found,
                      std::string_view elapsed, int32_t value, bool updateAbnormal,
                      const CheckRecord* record = nullptr);
  // Why the last check of all-sites row `row` ended as it did; the empty record before any.
  CheckRecord Record(int row) const;

  // The abnormal list.
  int InsertAbnormal(std::string_view address, int32_t value);  // image 1; returns its index
  void RemoveAbnormal(int row);
  void SetAbnormalTexts(int row, std::string_view status, std::string_view found,
                        std::string_view elapsed);

  // After a check of all-sites row `row` ended: finds the abnormal row of its address (from the
  // last row to the first, byte-exact), adds one when !ok and there is none, removes it when ok,
  // refreshes its columns 1..3 from `row` when !ok, and keeps the count in the title. One atomic
  // step against every other list operation.
  void UpdateAbnormal(int row, bool ok);

 private:
  struct List {
    std::vector<ReportRow> rows;
    std::string title;
    int scrolled = -1;
  };
  struct Note {
    ListId list;
    ListListener::Change change;
    int first;
    int last;
  };
  using Notes = std::vector<Note>;

  List& Of(ListId list) { return lists_[static_cast<int>(list)]; }
  const List& Of(ListId list) const { return lists_[static_cast<int>(list)]; }
  void SetAbnormalTitleLocked(Notes* notes);
  void UpdateAbnormalLocked(int row, bool ok, Notes* notes);
  void Tell(const Notes& notes);
  void Tell(ListId list, ListListener::Change change, int first, int last);

  mutable std::mutex mutex_;
  std::array<List, 2> lists_;  // guarded by mutex_
  std::vector<CheckRecord> records_;  // guarded by mutex_: one per all-sites row
  int selected_ = -1;          // guarded by mutex_
  ListListener* listener_ = nullptr;  // set before concurrent use
};

// The title of the abnormal list with its count: "不正常网站（N 个）".
std::string AbnormalTitle(int count);
// The title of the all-sites list with its count: "全部网站（N 个）".
std::string AllSitesTitle(int count);

}  // namespace qp
