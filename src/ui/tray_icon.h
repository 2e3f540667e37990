// The program's icon in the desktop's notification area: a left click hides or shows the main
// window, a right click offers to quit, a middle click opens 通知设置. It also shows the change
// notifications' messages.
//
// Some desktops have no notification area (and neither has a bare X server or the offscreen
// platform). There the window is never hidden, since nothing could bring it back: it is
// minimised instead, and the window's close box stays the way out.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <atomic>
#include <functional>
#include <memory>

class QWidget;

namespace qp {

class TrayIcon final : public QObject {
  Q_OBJECT

 public:
  // `window` is not owned; `askToQuit` runs on a right click, `editNotifications` on a middle
  // click (either may be empty). UI thread.
  TrayIcon(QWidget* window, std::function<void()> askToQuit,
           std::function<void()> editNotifications = {}, QObject* parent = nullptr);
  ~TrayIcon() override;

  // Puts the icon into the notification area, when there is one; once.
  void Install();
  void Remove();
  bool Installed() const;
  // The picture the icon shows, or would show where there is no notification area.
  const QIcon& Picture() const { return picture_; }
  // Any thread: whether a message would show now (the icon is in the notification area).
  bool CanShowMessages() const { return canShow_; }

  // The left click: hides a visible window (a minimised one counts as visible) or shows and
  // raises a hidden one. Without a notification area, minimises in place of hiding.
  void Toggle();
  // Shows the window, restores and centres it when minimised, raises it and gives it the focus.
  void BringToFront();

  // UI thread: a message from the icon, with the warning picture or the information one.
  // Without the icon the window's taskbar entry asks for attention instead.
  void ShowMessage(const QString& title, const QString& text, bool warning);

  // What a mouse action on the icon does (the icon's own signal lands here).
  void Activated(QSystemTrayIcon::ActivationReason reason);

 signals:
  // Every message asked for, whether or not the icon could show it.
  void MessageAsked(const QString& title, const QString& text, bool warning);

 private:
  QWidget* window_;
  std::function<void()> askToQuit_;
  std::function<void()> editNotifications_;
  QIcon picture_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::atomic<bool> canShow_{false};
};

}  // namespace qp
