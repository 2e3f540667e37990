// The program's icon in the desktop's notification area: a left click hides or shows the main
// window, a right click offers to quit.
//
// Some desktops have no notification area (and neither has a bare X server or the offscreen
// platform). There the window is never hidden, since nothing could bring it back: it is
// minimised instead, and the window's close box stays the way out.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSystemTrayIcon;
class QWidget;

namespace qp {

class TrayIcon final : public QObject {
  Q_OBJECT

 public:
  // `window` is not owned; `askToQuit` runs on a right click. UI thread.
  TrayIcon(QWidget* window, std::function<void()> askToQuit, QObject* parent = nullptr);
  ~TrayIcon() override;

  // Puts the icon into the notification area, when there is one; once.
  void Install();
  void Remove();
  bool Installed() const;

  // The left click: hides a visible window (a minimised one counts as visible) or shows and
  // raises a hidden one. Without a notification area, minimises in place of hiding.
  void Toggle();
  // Shows the window, restores and centres it when minimised, raises it and gives it the focus.
  void BringToFront();

 private:
  QWidget* window_;
  std::function<void()> askToQuit_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace qp
