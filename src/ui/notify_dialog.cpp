/*
 * Builds the 通知设置 dialog from two groups of controls, one for each field of NotifyChoices, plus OK
 * and Cancel. SetChoices writes a NotifyChoices into the controls and Choices reads them back,
 * field by field. EditNotifyChoices ties the two together: it fills a fresh dialog, runs it
 * modally, and copies the controls back only when the user accepts. The constructor ends by
 * showing the default NotifyChoices, so the controls hold sensible values even before a caller
 * sets its own.
 */
#include "ui/notify_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "text/literal.h"
#include "ui/qt_text.h"

namespace qp {
namespace {

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// A fixed-size spin box limited to [low, high]. QSpinBox clamps any value outside that range to
// the nearest end, which is how SetChoices shows out-of-range numbers.
QSpinBox* NumberBox(const char* name, int low, int high) {
  auto* box = new QSpinBox;
  box->setObjectName(QString::fromUtf8(name));
  box->setRange(low, high);
  box->setMinimumWidth(90);
  box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return box;
}

// A single-line entry with a grey hint that shows while it is empty. Its minimum width leaves room
// for addresses and command lines.
QLineEdit* TextBox(const char* name, std::string_view placeholder) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromUtf8(name));
  edit->setPlaceholderText(ToQt(placeholder));
  edit->setMinimumWidth(320);
  return edit;
}

// A check box with its caption. Like the other helpers, it gives the control a fixed object name
// that is separate from the text it shows.
QCheckBox* Mark(const char* name, std::string_view caption) {
  auto* box = new QCheckBox(ToQt(caption));
  box->setObjectName(QString::fromUtf8(name));
  return box;
}

}  // namespace

NotifyDialog::NotifyDialog(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("窗口通知设置"));
  setWindowTitle(ToQt(QP_T("通知设置")));

  auto* when = new QGroupBox(ToQt(QP_T("何时通知")));
  auto* whenForm = new QFormLayout(when);
  // These ranges match the limits noted on NotifyChoices: 1 to 100 checks and 1 to 3600 seconds.
  confirmDown_ = NumberBox("调节器确认次数", 1, 100);
  confirmDown_->setToolTip(ToQt(QP_T("连续这么多次检查不正常，才算网站不正常；一次正常即算恢复")));
  whenForm->addRow(ToQt(QP_T("确认次数：")), confirmDown_);
  windowSeconds_ = NumberBox("调节器汇总秒数", 1, 3600);
  windowSeconds_->setToolTip(ToQt(QP_T("从第一个变化起，这段时间内的变化合成一条通知")));
  whenForm->addRow(ToQt(QP_T("汇总秒数：")), windowSeconds_);
  downAtStart_ = Mark("选择框启动时通知不正常", QP_T("启动时已不正常也通知"));
  whenForm->addRow(downAtStart_);
  canaries_ = TextBox("编辑框守卫网站", QP_T("网址，多个用 | 分隔"));
  canaries_->setToolTip(ToQt(QP_T("这些网站全部不正常时，判定为本机网络中断，只发一条通知")));
  whenForm->addRow(ToQt(QP_T("守卫网站：")), canaries_);

  auto* how = new QGroupBox(ToQt(QP_T("通知方式")));
  auto* howForm = new QFormLayout(how);
  desktop_ = Mark("选择框桌面通知", QP_T("桌面通知"));
  sound_ = Mark("选择框声音", QP_T("声音"));
  auto* marks = new QHBoxLayout;
  marks->addWidget(desktop_);
  marks->addWidget(sound_);
  marks->addStretch();
  howForm->addRow(marks);
  command_ = TextBox("编辑框通知命令", QP_T("程序及参数，不经 shell；标准输入收到 JSON"));
  howForm->addRow(ToQt(QP_T("通知命令：")), command_);
  webhookUrl_ = TextBox("编辑框Webhook地址", QP_T("http:// 或 https:// 地址"));
  howForm->addRow(ToQt(QP_T("Webhook 地址：")), webhookUrl_);
  webhookKind_ = new QComboBox;
  webhookKind_->setObjectName(QStringLiteral("组合框Webhook类型"));
  // Each item's data is the enum value as an int, not its position in the list. SetChoices finds
  // an item by that value and Choices reads it back, so reordering this table does not change what
  // a kind saves as.
  const struct {
    WebhookKind kind;
    const std::string& caption;
  } kinds[] = {{WebhookKind::kJson, QP_T("通用 JSON")},
               {WebhookKind::kSlack, QP_T("Slack")},
               {WebhookKind::kDingTalk, QP_T("钉钉")},
               {WebhookKind::kWeCom, QP_T("企业微信")},
               {WebhookKind::kFeishu, QP_T("飞书")}};
  for (const auto& item : kinds)
    webhookKind_->addItem(ToQt(item.caption), static_cast<int>(item.kind));
  howForm->addRow(ToQt(QP_T("Webhook 类型：")), webhookKind_);
  webhookSecret_ = TextBox("编辑框Webhook密钥", QP_T("钉钉、飞书加签时填写"));
  // Password echo hides the secret as it is typed, but the text itself is read unchanged.
  webhookSecret_->setEchoMode(QLineEdit::Password);
  howForm->addRow(ToQt(QP_T("签名密钥：")), webhookSecret_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // The standard buttons are given their own captions and fixed object names here.
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setText(ToQt(QP_T("确定")));
  ok->setObjectName(QStringLiteral("按钮确定"));
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  cancel->setText(ToQt(QP_T("取消")));
  cancel->setObjectName(QStringLiteral("按钮取消"));
  // Accepting makes exec() return QDialog::Accepted, and that is the only result EditNotifyChoices
  // treats as OK.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(when);
  layout->addWidget(how);
  layout->addWidget(buttons);
  SetChoices(NotifyChoices{});
}

void NotifyDialog::SetChoices(const NotifyChoices& choices) {
  confirmDown_->setValue(choices.confirmDown);
  windowSeconds_->setValue(choices.windowSeconds);
  downAtStart_->setChecked(choices.downAtStart);
  canaries_->setText(Utf8(choices.canaries));
  desktop_->setChecked(choices.desktop);
  sound_->setChecked(choices.sound);
  command_->setText(Utf8(choices.command));
  webhookUrl_->setText(Utf8(choices.webhookUrl));
  // findData returns -1 when no item carries the kind. std::max turns that into index 0, so an
  // unknown kind shows as the first entry, 通用 JSON.
  webhookKind_->setCurrentIndex(
      std::max(0, webhookKind_->findData(static_cast<int>(choices.webhookKind))));
  webhookSecret_->setText(Utf8(choices.webhookSecret));
}

NotifyChoices NotifyDialog::Choices() const {
  NotifyChoices choices;
  choices.confirmDown = confirmDown_->value();
  choices.windowSeconds = windowSeconds_->value();
  choices.downAtStart = downAtStart_->isChecked();
  // Leading and trailing whitespace is dropped from the guard sites, the command and the URL. The
  // secret, a few lines down, is taken exactly as typed, spaces included.
  choices.canaries = canaries_->text().trimmed().toStdString();
  choices.desktop = desktop_->isChecked();
  choices.sound = sound_->isChecked();
  choices.command = command_->text().trimmed().toStdString();
  choices.webhookUrl = webhookUrl_->text().trimmed().toStdString();
  // This reads the kind from the item's data, which the constructor set to the enum's int.
  choices.webhookKind = static_cast<WebhookKind>(webhookKind_->currentData().toInt());
  choices.webhookSecret = webhookSecret_->text().toStdString();
  return choices;
}

// `choices` must not be null. On Cancel or on closing the window, `*choices` is left exactly as it
// was and the result is false.
bool EditNotifyChoices(NotifyChoices* choices, QWidget* owner) {
  NotifyDialog dialog(owner);
  dialog.SetChoices(*choices);
  if (dialog.exec() != QDialog::Accepted) return false;
  *choices = dialog.Choices();
  return true;
}

}  // namespace qp
