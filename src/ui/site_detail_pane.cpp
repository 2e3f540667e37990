/*
 * Reads one site's figures from the history and paints them in a separate tool window.
 * LoadSiteDetail fills a SiteDetail in one go. SiteDetailPane::Refresh opens the reader when
 * needed, calls LoadSiteDetail and hands the result to Fill, which sets the labels, the
 * CheckStrip, the ResponseTimePlot and the incident list. ShowSite skips the read when the same
 * site was filled less than kFreshMs ago, while a change of range always reads again. A failed
 * read drops the reader, so the next Refresh opens the file anew.
 */
#include "ui/site_detail_pane.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "engine/check_record.h"
#include "text/literal.h"
#include "text/text_codec.h"
#include "ui/qt_text.h"

namespace qp {
namespace {

constexpr int64_t kHourMs = 3600000;
constexpr int64_t kDayMs = 24 * kHourMs;
// The figures of a site shown for less than this are not read again for the same site.
constexpr int64_t kFreshMs = 5000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// "3天2小时", "5小时3分", "12分", "40秒".
std::string DurationText(int64_t ms) {
  // A negative span, such as a start later than now, clamps to "0秒". Example: 93784000 ms gives s
  // = 93784, days = 1, hours = 7384 / 3600 = 2, so "1天2小时", and the minutes are not shown.
  const int64_t s = std::max<int64_t>(ms / 1000, 0);
  const int64_t days = s / 86400, hours = s % 86400 / 3600, minutes = s % 3600 / 60;
  if (days > 0) return std::to_string(days) + QP_T("天") + std::to_string(hours) + QP_T("小时");
  if (hours > 0) return std::to_string(hours) + QP_T("小时") + std::to_string(minutes) + QP_T("分");
  if (minutes > 0) return std::to_string(minutes) + QP_T("分");
  return std::to_string(s) + QP_T("秒");
}

std::string PercentText(double percent) {
  // A negative value is the -1 that SiteDetail starts with, left when no summary was read for that
  // span.
  if (percent < 0) return QP_T("无记录");
  char text[16];
  std::snprintf(text, sizeof text, "%.2f%%", percent);
  return text;
}

// A stored reason ("dns", "tls:expired") in the window's words.
std::string StoredReasonText(const std::string& label) {
  // Without a colon, npos makes substr take the whole label and the cause stays kNone. A name
  // ReasonFromName does not know is shown as it was stored.
  const size_t colon = label.find(':');
  const std::optional<CheckReason> reason = ReasonFromName(label.substr(0, colon));
  if (!reason) return label;
  TlsCause cause = TlsCause::kNone;
  // A cause name that is not known falls back to kNone rather than dropping the reason.
  if (colon != std::string::npos) cause = TlsCauseFromName(label.substr(colon + 1)).value_or(TlsCause::kNone);
  return ReasonText(*reason, cause);
}

}  // namespace

bool LoadSiteDetail(HistoryReader& reader, const std::string& address, int64_t now,
                    int64_t rangeMs, SiteDetail* detail, std::string* error) {
  *detail = {};
  detail->address = address;
  std::vector<SiteSummary> summary;
  const std::pair<int64_t, double*> ranges[] = {{kDayMs, &detail->uptime24h},
                                                {7 * kDayMs, &detail->uptime7d},
                                                {30 * kDayMs, &detail->uptime30d}};
  // One summary each for 24 hours, 7 days and 30 days back from `now`. State and since are
  // overwritten on each pass, so the 30-day summary's values are the ones kept.
  for (const auto& [span, uptime] : ranges) {
    if (!reader.Summaries(now - span, now, {address}, &summary, error)) return false;
    // Success, not an error. It stops at the first span with no summary, leaving the later uptimes
    // at -1 and the recent checks, times and incidents empty.
    if (summary.empty()) return true;  // the history does not know the site
    *uptime = summary[0].UptimePercent();
    detail->known = true;
    detail->state = summary[0].state;
    detail->since = summary[0].since;
  }
  // The three reads are chained with &&, so the first failure skips the rest and leaves its
  // message in `error`. Incidents are read from time 0, so no lower bound is set.
  return reader.RecentChecks(address, 100, &detail->recent, error) &&
         reader.ResponseTimes(address, now - rangeMs, &detail->times, error) &&
         reader.Incidents({address}, 0, now, &detail->incidents, error);
}

CheckStrip::CheckStrip(QWidget* parent) : QWidget(parent) { setMinimumHeight(18); }

void CheckStrip::SetChecks(std::vector<CheckPoint> newestFirst) {
  checks_ = std::move(newestFirst);
  update();
}

void CheckStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  constexpr int kCells = 100;
  // The width is always split into 100 slots, whatever the count of checks, so fewer checks leave
  // the left side blank. Example: at 400 px each slot is 4 px, and check i starts at x = 400 -
  // 4(i+1).
  const double cell = static_cast<double>(width()) / kCells;
  // Newest on the right, as time runs.
  for (size_t i = 0; i < checks_.size() && i < kCells; ++i) {
    const double x = width() - cell * static_cast<double>(i + 1);
    const QColor colour = checks_[i].ok ? QColor(0x3c, 0xb3, 0x71) : QColor(0xdc, 0x35, 0x45);
    // Each cell is 1 px narrower than its slot to leave a gap, but never less than 1 px wide on a
    // narrow strip.
    painter.fillRect(QRectF(x + 0.5, 1, std::max(cell - 1.0, 1.0), height() - 2), colour);
  }
}

ResponseTimePlot::ResponseTimePlot(QWidget* parent) : QWidget(parent) { setMinimumHeight(120); }

void ResponseTimePlot::SetPoints(std::vector<CheckPoint> oldestFirst, int64_t from, int64_t to) {
  points_ = std::move(oldestFirst);
  from_ = from;
  // Keeping to_ at least one past from_ means the x mapping in paintEvent never divides by zero.
  to_ = std::max(to, from + 1);
  update();
}

void ResponseTimePlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), palette().base());
  const int left = 56, bottom = 18, top = 6, right = 6;
  const QRectF area(left, top, width() - left - right, height() - top - bottom);
  // Starting at 1 keeps the y mapping from dividing by zero when there are no points or every time
  // is 0 ms.
  int64_t maxMs = 1;
  for (const CheckPoint& p : points_) maxMs = std::max<int64_t>(maxMs, p.ms);
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(area);
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(QRectF(0, top - 4, left - 4, 16), Qt::AlignRight, QString::number(maxMs) + " ms");
  painter.drawText(QRectF(0, area.bottom() - 12, left - 4, 16), Qt::AlignRight, "0");
  const auto x = [&](int64_t t) {
    // The mapping is linear. Points outside from_..to_ land outside the framed area.
    return area.left() + area.width() * static_cast<double>(t - from_) / static_cast<double>(to_ - from_);
  };
  const auto y = [&](int32_t ms) {
    return area.bottom() - area.height() * static_cast<double>(ms) / static_cast<double>(maxMs);
  };
  // Many points share a pixel column: the path keeps one segment per point, which QPainter
  // draws at once; failures become ticks under the axis.
  QPainterPath path;
  bool started = false;
  for (const CheckPoint& p : points_) {
    // A negative time has no measurement. It is skipped, so the line joins its neighbours across
    // it, and only the ok flag below marks the failure.
    if (p.ms < 0) continue;
    const QPointF at(x(p.time), y(p.ms));
    if (started) {
      path.lineTo(at);
    } else {
      path.moveTo(at);
      started = true;
    }
  }
  painter.setPen(QPen(QColor(0x1f, 0x77, 0xb4), 1.2));
  painter.drawPath(path);
  painter.setPen(QPen(QColor(0xdc, 0x35, 0x45), 2));
  for (const CheckPoint& p : points_) {
    if (!p.ok) painter.drawLine(QPointF(x(p.time), area.bottom() + 2), QPointF(x(p.time), area.bottom() + 8));
  }
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(QRectF(area.left(), area.bottom() + 4, 200, 14), Qt::AlignLeft,
                   Utf8(LocalTimeText(from_)));
  painter.drawText(QRectF(area.right() - 200, area.bottom() + 4, 200, 14), Qt::AlignRight,
                   Utf8(LocalTimeText(to_)));
}

SiteDetailPane::SiteDetailPane(std::string historyPath, QWidget* parent,
                               std::function<uint64_t()> dropped)
    : QWidget(parent, Qt::Tool), historyPath_(std::move(historyPath)), dropped_(std::move(dropped)) {
  setObjectName("详情面板");
  setWindowTitle(ToQt(QP_T("网站详情")));
  resize(560, 520);
  auto* layout = new QVBoxLayout(this);
  title_ = new QLabel(this);
  title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  state_ = new QLabel(this);
  uptime_ = new QLabel(this);
  strip_ = new CheckStrip(this);
  range_ = new QComboBox(this);
  for (const char* range : {"24小时", "7天", "30天"}) range_->addItem(QString::fromUtf8(range));
  plot_ = new ResponseTimePlot(this);
  incidents_ = new QTreeWidget(this);
  incidents_->setRootIsDecorated(false);
  incidents_->setHeaderLabels({ToQt(QP_T("开始")), ToQt(QP_T("结束")), ToQt(QP_T("持续")),
                               ToQt(QP_T("原因")), ToQt(QP_T("失败次数"))});
  incidents_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  layout->addWidget(title_);
  layout->addWidget(state_);
  layout->addWidget(uptime_);
  layout->addWidget(new QLabel(ToQt(QP_T("最近 100 次检查：")), this));
  layout->addWidget(strip_);
  auto* rangeRow = new QHBoxLayout;
  rangeRow->addWidget(new QLabel(ToQt(QP_T("响应时间：")), this));
  rangeRow->addWidget(range_);
  rangeRow->addStretch();
  layout->addLayout(rangeRow);
  layout->addWidget(plot_, 1);
  layout->addWidget(new QLabel(ToQt(QP_T("异常事件：")), this));
  layout->addWidget(incidents_, 1);
  droppedNote_ = new QLabel(this);
  droppedNote_->hide();
  layout->addWidget(droppedNote_);
  // A new range calls Refresh directly, bypassing ShowSite's freshness check, so all the figures
  // are read again, not only the times.
  connect(range_, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
}

SiteDetailPane::~SiteDetailPane() = default;

int64_t SiteDetailPane::RangeMs() const {
  switch (range_->currentIndex()) {
    case 1: return 7 * kDayMs;
    case 2: return 30 * kDayMs;
    default: return kDayMs;
  }
}

void SiteDetailPane::ChooseRange(int index) { range_->setCurrentIndex(index); }

void SiteDetailPane::ShowSite(const std::string& address) {
  const std::string utf8 = TextToUtf8ForDisplay(address);
  // The comparison is in UTF-8 because address_ is stored that way. Another site always reads. The
  // same site reads only after 5 seconds.
  if (utf8 == address_ && NowMs() - filledAt_ < kFreshMs) return;
  address_ = utf8;
  Refresh();
}

void SiteDetailPane::Refresh() {
  const auto start = std::chrono::steady_clock::now();
  SiteDetail detail;
  detail.address = address_;
  std::string error;  // SQLite's words, UTF-8
  // The reader opens on the first refresh and again after a failure. If the open fails, reader_
  // stays null and `error` carries the message.
  if (!historyPath_.empty() && !reader_) reader_ = HistoryReader::Open(historyPath_, &error);
  if (reader_ && !address_.empty() &&
      !LoadSiteDetail(*reader_, address_, NowMs(), RangeMs(), &detail, &error)) {
    reader_.reset();  // a file replaced or gone: open it again next time
  }
  // Fill runs even after a failure and shows what was read before it. The state line is
  // overwritten afterwards with the no-history or error text.
  Fill(detail);
  if (historyPath_.empty()) {
    state_->setText(ToQt(QP_T("没有保留历史记录")));
  } else if (!error.empty()) {
    state_->setText(ToQt(QP_T("读不到历史记录：")) + Utf8(error));
  }
  // This is set after a failure as well, so asking for the same site again does not retry for
  // kFreshMs.
  filledAt_ = NowMs();
  lastFillMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void SiteDetailPane::Fill(const SiteDetail& detail) {
  const int64_t now = NowMs();
  title_->setText(Utf8(detail.address));
  if (!detail.known) {
    state_->setText(ToQt(QP_T("历史记录中还没有这个网站")));
  } else {
    const std::string since = LocalTimeText(detail.since);
    // A state of 1 is shown as abnormal in red. Any other value is shown as normal in green.
    state_->setText(ToQt((detail.state == 1 ? QP_T("异常，自 ") : QP_T("正常，自 ")) + since +
                         QP_T(" 起，已 ") + DurationText(now - detail.since)));
    QPalette colours = state_->palette();
    colours.setColor(QPalette::WindowText, detail.state == 1 ? QColor(0xdc, 0x35, 0x45) : QColor(0x2e, 0x7d, 0x32));
    state_->setPalette(colours);
  }
  uptime_->setText(ToQt(QP_T("可用率：24小时 ") + PercentText(detail.uptime24h) + QP_T("　7天 ") +
                        PercentText(detail.uptime7d) + QP_T("　30天 ") + PercentText(detail.uptime30d)));
  strip_->SetChecks(detail.recent);
  // The plot's window ends at this fill's own `now`, so points read slightly earlier still fall
  // inside it.
  plot_->SetPoints(detail.times, now - RangeMs(), now);
  incidents_->clear();
  QList<QTreeWidgetItem*> items;
  for (const Incident& i : detail.incidents) {
    // An end of 0 marks an ongoing incident. Its duration runs to now, and its end column says it
    // is still going.
    const int64_t end = i.end == 0 ? now : i.end;
    items.push_back(new QTreeWidgetItem(
        {Utf8(LocalTimeText(i.start)), i.end == 0 ? ToQt(QP_T("仍在继续")) : Utf8(LocalTimeText(i.end)),
         ToQt(DurationText(end - i.start)), ToQt(StoredReasonText(i.firstReason)),
         QString::number(i.failed)}));
  }
  incidents_->addTopLevelItems(items);
  // The callback is asked on each fill. The note stays hidden when there is no callback or it
  // returns zero.
  const uint64_t dropped = dropped_ ? dropped_() : 0;
  droppedNote_->setVisible(dropped > 0);
  if (dropped > 0) {
    droppedNote_->setText(ToQt(QP_T("历史记录写入跟不上，已有 ") + std::to_string(dropped) +
                               QP_T(" 次检查未保存。")));
  }
}

}  // namespace qp
