// The strip of pictures along the top of the main window: links to the maker's pages, the entry
// to the help, and a banner that glides left and right until it is right-clicked.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

#include "ui/list_actions.h"

class QAbstractButton;

namespace qp {

class HeaderStrip final : public QWidget {
  Q_OBJECT

 public:
  // `opener` opens the maker's pages; `showHelp` shows the help. UI thread.
  HeaderStrip(QWidget* parent, UrlOpener opener, std::function<void()> showHelp);

  // One step of the banner: 1 pixel in the current direction, then a turn when it has crossed
  // its bound (the turn takes effect at the next step).
  void Tick();
  QAbstractButton* Banner() const { return banner_; }
  bool Gliding() const { return timer_.isActive(); }
  // Whether the strip can be seen: the banner's timer runs only then, from the window's first
  // showing on (a window minimised or hidden in the tray costs no wake-ups), and goes on from
  // where it stopped. A banner stopped by its right click stays stopped.
  void SetShown(bool shown);
  // Bounds of the banner: its left edge stays at or right of LeftBound()-1, its right edge turns
  // once beyond RightBound().
  int LeftBound() const;
  int RightBound() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A wider window widens the strip: its line runs to the window's edge.
  void resizeEvent(QResizeEvent* event) override;

 private:
  UrlOpener opener_;
  std::function<void()> showHelp_;
  QAbstractButton* help_ = nullptr;
  QAbstractButton* banner_ = nullptr;
  QWidget* helpLink_ = nullptr;
  QWidget* line_ = nullptr;
  QTimer timer_;
  bool movingLeft_ = false;
  bool stoppedByUser_ = false;
};

}  // namespace qp
