/*
 * Puts the program's picture in the notification area when the desktop has one, and routes the
 * icon's mouse actions to the main window or to the two callbacks. Until Install succeeds, or
 * after Remove, Toggle minimises instead of hiding and ShowMessage falls back to a taskbar alert.
 * The atomic flag tracks whether the icon exists, so CanShowMessages can read it from any thread.
 */
#include "ui/tray_icon.h"

#include <QApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include "text/literal.h"
#include "ui/program_icon.h"
#include "ui/qt_text.h"

namespace qp {

TrayIcon::TrayIcon(QWidget* window, std::function<void()> askToQuit,
                   std::function<void()> editNotifications, QObject* parent)
    : QObject(parent),
      window_(window),
      askToQuit_(std::move(askToQuit)),
      editNotifications_(std::move(editNotifications)),
      picture_(ProgramIcon()) {}

TrayIcon::~TrayIcon() = default;

void TrayIcon::Install() {
  // A second call changes nothing. A desktop without a notification area also changes nothing, so
  // canShow_ stays false there.
  if (icon_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  icon_ = std::make_unique<QSystemTrayIcon>(picture_);
  icon_->setToolTip(ToQt(QP_T("Qilvan·Pelorin")));
  connect(icon_.get(), &QSystemTrayIcon::activated, this, &TrayIcon::Activated);
  icon_->show();
  // Set only after show, so CanShowMessages never reports true before the icon is up.
  canShow_ = true;
}

void TrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger) {
    Toggle();
  } else if (reason == QSystemTrayIcon::Context) {
    if (askToQuit_) askToQuit_();
  } else if (reason == QSystemTrayIcon::MiddleClick) {
    // The right click stays the quit question it always was; the settings of the
    // notifications take the one button nothing else uses.
    if (editNotifications_) editNotifications_();
  }
}

void TrayIcon::Remove() {
  // Cleared before the icon is destroyed, so no reader is told messages would show while it goes
  // away.
  canShow_ = false;
  icon_.reset();
}

bool TrayIcon::Installed() const { return icon_ != nullptr; }

void TrayIcon::Toggle() {
  // A minimised window counts as visible only while the icon exists. Without the icon, a minimised
  // window falls through to BringToFront and is restored rather than minimised again.
  if (window_->isVisible() && !(window_->isMinimized() && !Installed())) {
    if (Installed()) {
      window_->hide();
    } else {
      // Without a notification area nothing could bring a hidden window back, so it is minimised
      // instead.
      window_->showMinimized();
    }
    return;
  }
  BringToFront();
}

void TrayIcon::BringToFront() {
  if (!window_->isVisible()) window_->show();
  if (window_->isMinimized()) {
    window_->showNormal();
    if (const QScreen* screen = window_->screen()) {
      const QRect area = screen->geometry();
      const QRect frame = window_->frameGeometry();
      // Centres the frame on the window's screen: a 1920-wide screen at x 0 and a 900-wide frame
      // give x (1920 - 900) / 2 = 510.
      window_->move(area.x() + (area.width() - frame.width()) / 2,
                    area.y() + (area.height() - frame.height()) / 2);
    }
  }
  window_->raise();
  window_->activateWindow();
}

void TrayIcon::ShowMessage(const QString& title, const QString& text, bool warning) {
  if (icon_) {
    icon_->showMessage(title, text,
                       warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
  } else {
    QApplication::alert(window_);
  }
  // Emitted on both paths, so listeners hear of every message, shown or not.
  emit MessageAsked(title, text, warning);
}

}  // namespace qp
