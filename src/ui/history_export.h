// "导出…": the history or the incidents of all or the selected sites, over a chosen range, to a
// file in CSV (UTF-8 with a byte-order mark) or JSON lines. The dialog asks; ExportHistoryFile
// does the work and is what the tests drive.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "history/history_reader.h"

class QComboBox;

namespace qp {

struct ExportChoice {
  ExportKind kind = ExportKind::kChecks;
  ExportFormat format = ExportFormat::kCsv;
  bool selectedOnly = false;
  int64_t rangeMs = 0;  // 0: everything kept
};

// Writes the export to `path` (UTF-8). `addresses` (UTF-8) are the sites when the choice says
// selected only. False with the reason (UTF-8) when the history or the file fails.
bool ExportHistoryFile(const std::string& historyPath, const ExportChoice& choice,
                       const std::vector<std::string>& addresses, const std::string& path,
                       int64_t now, std::string* error);

class ExportDialog final : public QDialog {
 public:
  // `haveSelection`: whether "选中的网站" can be chosen.
  ExportDialog(bool haveSelection, QWidget* parent = nullptr);
  ExportChoice Choice() const;

 private:
  QComboBox* kind_ = nullptr;
  QComboBox* sites_ = nullptr;
  QComboBox* range_ = nullptr;
  QComboBox* format_ = nullptr;
};

}  // namespace qp
