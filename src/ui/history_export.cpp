/*
 * Writes a chosen slice of the kept history to a file and builds the dialog that picks that slice.
 * ExportHistoryFile opens the history first, then the output file, turns the range into a start
 * time and hands the work to the reader's Export; a failure to close the file also counts as a
 * failure. The dialog's four boxes are read only by Choice, which turns their indices into an
 * ExportChoice.
 */
#include "ui/history_export.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <cstdio>

#include "text/literal.h"
#include "ui/qt_text.h"

namespace qp {

bool ExportHistoryFile(const std::string& historyPath, const ExportChoice& choice,
                       const std::vector<std::string>& addresses, const std::string& path,
                       int64_t now, std::string* error) {
  std::unique_ptr<HistoryReader> reader = HistoryReader::Open(historyPath, error);
  if (!reader) return false;
  // Checked before the output file is opened, so a missing selection leaves no empty file behind.
  if (choice.selectedOnly && addresses.empty()) {
    *error = "no site is selected";
    return false;
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    *error = "cannot write " + path;
    return false;
  }
  // For example, rangeMs 86400000 with now 1000000000 gives from 913600000; rangeMs 0 starts at 0,
  // which takes everything kept.
  const int64_t from = choice.rangeMs > 0 ? now - choice.rangeMs : 0;
  bool ok = reader->Export(choice.kind, choice.format,
                           choice.selectedOnly ? addresses : std::vector<std::string>{}, from, now,
                           out, error);
  // A failed close only replaces a successful result, so an earlier export error keeps its own
  // message.
  if (std::fclose(out) != 0 && ok) {
    *error = "cannot write " + path;
    ok = false;
  }
  return ok;
}

ExportDialog::ExportDialog(bool haveSelection, QWidget* parent) : QDialog(parent) {
  setWindowTitle(ToQt(QP_T("导出")));
  auto* form = new QFormLayout(this);
  auto combo = [this](std::initializer_list<const char*> items) {
    auto* box = new QComboBox(this);
    for (const char* item : items) box->addItem(QString::fromUtf8(item));
    return box;
  };
  kind_ = combo({"检查记录", "异常事件"});
  sites_ = combo({"全部网站", "选中的网站"});
  range_ = combo({"24小时", "7天", "30天", "全部"});
  format_ = combo({"CSV（Excel 可直接打开）", "JSON Lines"});
  if (!haveSelection) sites_->setEnabled(false);
  // Index 1 is the 7-day range.
  range_->setCurrentIndex(1);
  form->addRow(ToQt(QP_T("内容：")), kind_);
  form->addRow(ToQt(QP_T("网站：")), sites_);
  form->addRow(ToQt(QP_T("时间：")), range_);
  form->addRow(ToQt(QP_T("格式：")), format_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

ExportChoice ExportDialog::Choice() const {
  ExportChoice choice;
  choice.kind = kind_->currentIndex() == 1 ? ExportKind::kIncidents : ExportKind::kChecks;
  // While the box is disabled the export covers all sites, whatever index the box shows.
  choice.selectedOnly = sites_->isEnabled() && sites_->currentIndex() == 1;
  constexpr int64_t kDay = int64_t{86400000};
  const int64_t ranges[] = {kDay, 7 * kDay, 30 * kDay, 0};
  // The clamp keeps the index inside the table, so a box with no current item (-1) reads as 24
  // hours.
  choice.rangeMs = ranges[std::clamp(range_->currentIndex(), 0, 3)];
  choice.format = format_->currentIndex() == 1 ? ExportFormat::kJsonl : ExportFormat::kCsv;
  return choice;
}

}  // namespace qp
