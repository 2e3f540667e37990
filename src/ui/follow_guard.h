// Whether the lists follow the run: during a run the engine selects the row under check and
// scrolls to it, which makes a list impossible to read or work in. Following pauses as soon as
// the user scrolls, clicks or types in a list, and resumes on End, on Resume() (the status bar's
// link) or after 30 s without input in the lists. UI thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <vector>

class QAbstractItemView;

namespace qp {

class FollowGuard final : public QObject {
  Q_OBJECT

 public:
  explicit FollowGuard(QObject* parent = nullptr, int idleMs = 30000);

  // Watches the user's input in `view` (its area, its scroll bars and its keys).
  void Watch(QAbstractItemView* view);
  bool Following() const { return following_; }
  void Pause();
  void Resume();

 signals:
  void FollowingChanged(bool following);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTimer idle_;
  bool following_ = true;
  std::vector<QAbstractItemView*> views_;
};

}  // namespace qp
