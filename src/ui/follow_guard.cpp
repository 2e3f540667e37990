#include "ui/follow_guard.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QScrollBar>

namespace qp {

FollowGuard::FollowGuard(QObject* parent, int idleMs) : QObject(parent) {
  idle_.setSingleShot(true);
  idle_.setInterval(idleMs);
  connect(&idle_, &QTimer::timeout, this, &FollowGuard::Resume);
}

void FollowGuard::Watch(QAbstractItemView* view) {
  views_.push_back(view);
  view->installEventFilter(this);
  view->viewport()->installEventFilter(this);
  view->verticalScrollBar()->installEventFilter(this);
  view->horizontalScrollBar()->installEventFilter(this);
}

void FollowGuard::Pause() {
  idle_.start();  // each input starts the 30 s anew
  if (!following_) return;
  following_ = false;
  emit FollowingChanged(false);
}

void FollowGuard::Resume() {
  idle_.stop();
  if (following_) return;
  following_ = true;
  emit FollowingChanged(true);
}

bool FollowGuard::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_End && key->modifiers() == Qt::NoModifier) {
        // End takes the user back to the run, not to the list's last row.
        Resume();
        return true;
      }
      // Modifier keys alone (Ctrl of a Ctrl+C about to come) are no work in the list yet.
      if (key->key() != Qt::Key_Control && key->key() != Qt::Key_Shift &&
          key->key() != Qt::Key_Alt && key->key() != Qt::Key_Meta) {
        Pause();
      }
      break;
    }
    case QEvent::Wheel:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      Pause();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace qp
