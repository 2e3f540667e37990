// The two report lists as Qt models over the engine's SiteLists.
//
// The engine tells every change on the thread that made it; with tens of thousands of rows and
// a thousand checks a second that is far too often to repaint. ListFeed only records what
// changed and hands the record to the models on a timer on the UI thread, so each list gets at
// most one batch of signals per tick. Display texts are built late, in data().
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QTimer>
#include <array>
#include <mutex>
#include <vector>

#include "engine/site_lists.h"

namespace qp {

// The column after the seed's four: why the row's last check failed ("原因"). The seed's columns
// and everything copied from them stay as they were; this one is read from the row's record.
inline constexpr int kColReason = kColumnCount;
inline constexpr int kShownColumnCount = kColumnCount + 1;

// The reason of `record` as the window's tooltip shows it: the reason in words, then the
// library's words, the address reached and the timings.
std::string ReasonTooltip(const CheckRecord& record);

// What changed in one list since the last flush.
struct ListChanges {
  int firstChanged = -1;  // rows changed in place, -1 when none
  int lastChanged = -1;
  bool reset = false;
  bool structure = false;  // rows were inserted or removed
  bool title = false;
  int scrolled = -1;
  int selected = -1;

  bool Empty() const;
  void Record(ListListener::Change change, int first, int last);
};

// One report list. What the view sees changes only in Apply, so that counts and rows always agree
// with the signals it was sent. The all-sites list changes its rows only when a run starts (a
// reset) and its cells are read live. The abnormal list gains and loses rows all the time; its
// model shows a copy taken at each flush and moves to the next copy with insert and remove
// signals. UI thread only.
class ReportListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  ReportListModel(SiteLists& lists, ListId list, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  ListId Which() const { return list_; }
  // The address of a row as the view shows it, as a system text; empty out of range.
  std::string Address(int row) const;
  // Any cell's text as the view shows it, as a system text ("" for a reason the row does not
  // have); empty out of range. For the order and the filter, which read whole columns.
  std::string Text(int row, int column) const;
  void Apply(const ListChanges& changes);

 private:
  void ApplyAll(const ListChanges& changes);
  void ApplyAbnormal(const ListChanges& changes);
  // The record behind a row of this list (the abnormal list's rows keep the all-sites row that
  // added them); false before the row was first checked.
  bool RecordOf(int row, CheckRecord* record) const;

  SiteLists& lists_;
  const ListId list_;
  int rows_ = 0;                 // the all-sites list
  std::vector<ReportRow> shown_;  // the abnormal list
  std::array<QIcon, 3> pictures_;
};

class ListFeed final : public QObject, public ListListener {
  Q_OBJECT

 public:
  // Becomes the listener of `lists`, which must outlive it, and flushes every `periodMs`.
  explicit ListFeed(SiteLists& lists, int periodMs = 100, QObject* parent = nullptr);
  ~ListFeed() override;

  ReportListModel& Model(ListId list) { return *models_[static_cast<int>(list)]; }

  // Any thread: records, nothing more.
  void ListChanged(ListId list, Change change, int first, int last) override;

  // UI thread: hands what was recorded to the models.
  void Flush();
  // UI thread: a window nobody can see (hidden in the tray, minimised) keeps recording but
  // flushes nothing, and so wakes for nothing; shown again, it flushes at once.
  void SetShown(bool shown);

 signals:
  // After the models have the batch: the engine scrolled `row` into view, or made it the
  // selected row of the all-sites list.
  void RowScrolled(int list, int row);
  void RowSelected(int row);

 private:
  SiteLists& lists_;
  std::array<ReportListModel*, 2> models_{};
  QTimer timer_;
  std::mutex mutex_;
  std::array<ListChanges, 2> pending_;  // guarded by mutex_
};

}  // namespace qp
