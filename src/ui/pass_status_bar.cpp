/*
 * Shows the current pass as one line of text, plus a link to resume following, in a strip under
 * the form. PassStatusOf turns the monitor's figures into that line. The bar keeps the full text
 * in fullText_, and Place lays the two labels out from the right edge. Place runs again whenever
 * the text changes, the link is shown or hidden, or the bar is resized.
 */
#include "ui/pass_status_bar.h"

#include <QFrame>
#include <QLabel>

#include "engine/monitor.h"
#include "platform/clock.h"
#include "text/literal.h"
#include "ui/qt_text.h"

namespace qp {

std::string PassStatusOf(Monitor& monitor) {
  const MonitorSettings& settings = monitor.Settings();
  // The interval is passed in milliseconds. For example, an IntervalSeconds of 1.5 becomes 1500.
  return PassStatusText(monitor.Passes().Figures(SteadyClockMs()),
                        monitor.Loop().RunningCount(),
                        static_cast<int64_t>(static_cast<double>(settings.IntervalSeconds()) * 1000.0),
                        settings.ThreadBudget());
}

PassStatusBar::PassStatusBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("状态栏"));
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setObjectName(QStringLiteral("状态栏线"));
  // The divider gets a fixed width of 4000 pixels and Place never resizes it. The bar clips it to
  // its own width, like any child widget.
  line->setGeometry(0, 0, 4000, 2);
  pass_ = new QLabel(this);
  pass_->setObjectName(QStringLiteral("状态栏本轮"));
  paused_ = new QLabel(this);
  paused_->setObjectName(QStringLiteral("状态栏跟随"));
  // The caption is HTML-escaped and wrapped in a link. A click fires linkActivated, which is
  // passed on as ResumeClicked.
  paused_->setText(QStringLiteral("<a href=\"#\">%1</a>")
                       .arg(ToQt(QP_T("已暂停跟随 — 按 End 键或点此恢复")).toHtmlEscaped()));
  paused_->setCursor(Qt::PointingHandCursor);
  paused_->hide();
  connect(paused_, &QLabel::linkActivated, this, &PassStatusBar::ResumeClicked);
}

void PassStatusBar::SetPassText(const std::string& text) {
  QString now = ToQt(text);
  // Skips the layout when the text has not changed.
  if (now == fullText_) return;
  fullText_ = std::move(now);
  Place();
}

QString PassStatusBar::PassText() const { return fullText_; }

void PassStatusBar::SetFollowPaused(bool paused) {
  // Showing or hiding the link changes how much room the pass text has, so the layout is redone.
  paused_->setVisible(paused);
  Place();
}

bool PassStatusBar::FollowPausedShown() const { return paused_->isVisible(); }

void PassStatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Place();
}

// A worked case: with a width of 400 and a link 150 wide, the link spans x 242 to 392. right then
// becomes 392 - 166 = 226, so the pass text gets x 8 with a width of 218.
void PassStatusBar::Place() {
  const int margin = 8;
  int right = width() - margin;
  if (paused_->isVisible()) {
    const int w = paused_->sizeHint().width();
    paused_->setGeometry(right - w, 2, w, height() - 2);
    right -= w + 2 * margin;
  }
  // std::max keeps the width from going below zero when the bar is too narrow for the link and its
  // margins.
  const QRect room(margin, 2, std::max(0, right - margin), height() - 2);
  pass_->setGeometry(room);
  // A text longer than the room is cut with "…" and shown whole as the tooltip.
  const QString shown = pass_->fontMetrics().elidedText(fullText_, Qt::ElideRight, room.width());
  pass_->setText(shown);
  // The tooltip is empty whenever the whole text fits.
  pass_->setToolTip(shown == fullText_ ? QString() : fullText_);
}

}  // namespace qp
