// The strip below the form: the current pass in numbers (PassStatusText), and while following is
// paused, the link that resumes it. UI thread only.
#pragma once

#include <QWidget>
#include <string>

class QLabel;

namespace qp {

class Monitor;

// The pass of `monitor`'s run in words (PassStatusText) at this moment.
std::string PassStatusOf(Monitor& monitor);

class PassStatusBar final : public QWidget {
  Q_OBJECT

 public:
  explicit PassStatusBar(QWidget* parent);

  // The pass in words (a system text); the whole text is the tooltip when it is cut.
  void SetPassText(const std::string& text);
  QString PassText() const;
  void SetFollowPaused(bool paused);
  bool FollowPausedShown() const;

 signals:
  void ResumeClicked();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Place();

  QLabel* pass_ = nullptr;
  QLabel* paused_ = nullptr;
  QString fullText_;
};

}  // namespace qp
