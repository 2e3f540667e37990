// The 通知设置 dialog: when a change counts and where its message goes. It knows nothing of the
// settings file; the program reads the choices for it and takes them back on OK.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "notify/webhook.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace qp {

// What the dialog shows and returns. Texts are UTF-8.
struct NotifyChoices {
  int confirmDown = 2;     // abnormal checks in a row before a site is down, 1 to 100
  int windowSeconds = 30;  // how long changes are gathered into one message, 1 to 3600
  bool downAtStart = false;
  bool desktop = true;
  bool sound = false;
  std::string command;     // a command line, no shell; empty: none
  std::string webhookUrl;  // empty: none
  WebhookKind webhookKind = WebhookKind::kJson;
  std::string webhookSecret;
  std::string canaries;  // addresses separated by "|"
};

// Where the window's dialog gets its choices and hands the user's; UI thread.
struct NotifyAccess {
  std::function<NotifyChoices()> read;
  std::function<void(const NotifyChoices&)> apply;
};

class NotifyDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit NotifyDialog(QWidget* owner = nullptr);

  // Numbers outside their range show as the nearest end of it.
  void SetChoices(const NotifyChoices& choices);
  NotifyChoices Choices() const;

 private:
  QSpinBox* confirmDown_ = nullptr;
  QSpinBox* windowSeconds_ = nullptr;
  QCheckBox* downAtStart_ = nullptr;
  QLineEdit* canaries_ = nullptr;
  QCheckBox* desktop_ = nullptr;
  QCheckBox* sound_ = nullptr;
  QLineEdit* command_ = nullptr;
  QLineEdit* webhookUrl_ = nullptr;
  QComboBox* webhookKind_ = nullptr;
  QLineEdit* webhookSecret_ = nullptr;
};

// Shows the dialog over `owner` with `*choices` and waits for the user; on OK, `*choices` takes
// what was chosen and the result is true. UI thread.
bool EditNotifyChoices(NotifyChoices* choices, QWidget* owner);

}  // namespace qp
