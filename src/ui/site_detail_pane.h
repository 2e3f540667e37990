// The detail pane of one site, from the history: up or down since when, uptime over 24 hours,
// 7 and 30 days, the last 100 checks as a coloured strip, the response times over a chosen
// range, and the incidents with their reasons. A window of its own beside the main window, so
// the main window keeps its layout; it follows the selected site. UI thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/history_reader.h"

class QComboBox;
class QLabel;
class QTreeWidget;

namespace qp {

// Everything the pane shows of one site, read in one go.
struct SiteDetail {
  std::string address;  // UTF-8
  bool known = false;   // the history holds the site
  int state = -1;
  int64_t since = 0;
  double uptime24h = -1, uptime7d = -1, uptime30d = -1;
  std::vector<CheckPoint> recent;  // newest first, at most 100
  std::vector<CheckPoint> times;   // over the chosen range, oldest first
  std::vector<Incident> incidents;  // newest first, at most 200
};

// Reads the detail of `address` (UTF-8) at `now` (Unix ms), response times over `rangeMs`.
bool LoadSiteDetail(HistoryReader& reader, const std::string& address, int64_t now,
                    int64_t rangeMs, SiteDetail* detail, std::string* error);

// The last checks as a row of coloured cells, newest on the right.
class CheckStrip final : public QWidget {
 public:
  explicit CheckStrip(QWidget* parent = nullptr);
  void SetChecks(std::vector<CheckPoint> newestFirst);
  QSize sizeHint() const override { return {400, 22}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<CheckPoint> checks_;
};

// Response time over time, painted: one line through the measured times, failures marked red
// on the time axis.
class ResponseTimePlot final : public QWidget {
 public:
  explicit ResponseTimePlot(QWidget* parent = nullptr);
  void SetPoints(std::vector<CheckPoint> oldestFirst, int64_t from, int64_t to);
  QSize sizeHint() const override { return {400, 160}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<CheckPoint> points_;
  int64_t from_ = 0, to_ = 1;
};

class SiteDetailPane final : public QWidget {
  Q_OBJECT

 public:
  // `historyPath` (UTF-8) may be empty: the pane then says there is no history. `dropped` (may
  // be empty) tells how many checks the history's writer had to let go; shown when any.
  SiteDetailPane(std::string historyPath, QWidget* parent = nullptr,
                 std::function<uint64_t()> dropped = {});
  ~SiteDetailPane() override;

  // Shows `address` (the system's text); reads the history again when it changed or when the
  // shown figures are older than a few seconds.
  void ShowSite(const std::string& address);
  // Reads the shown site's figures again now.
  void Refresh();
  // The range of the response-time plot: 0 for 24 hours, 1 for 7 days, 2 for 30 days.
  void ChooseRange(int index);
  // Milliseconds the last fill took (read and laid out), for the benchmark.
  double LastFillMs() const { return lastFillMs_; }

 private:
  void Fill(const SiteDetail& detail);
  int64_t RangeMs() const;

  std::string historyPath_;
  std::function<uint64_t()> dropped_;
  std::unique_ptr<HistoryReader> reader_;
  std::string address_;  // UTF-8
  int64_t filledAt_ = 0;
  double lastFillMs_ = 0;

  QLabel* title_ = nullptr;
  QLabel* state_ = nullptr;
  QLabel* uptime_ = nullptr;
  CheckStrip* strip_ = nullptr;
  QComboBox* range_ = nullptr;
  ResponseTimePlot* plot_ = nullptr;
  QTreeWidget* incidents_ = nullptr;
  QLabel* droppedNote_ = nullptr;
};

}  // namespace qp
