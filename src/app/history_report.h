// --report: the per-site summary of the history file, printed for a shell or a spreadsheet.
#pragma once

#include <cstdio>
#include <string>

#include "app/headless_options.h"

namespace qp {

// Reads the history at `path` (only reads it) and prints one line per site to `out`, problems
// to `err`. Returns 0, or 2 when the file cannot be read as history.
int RunReport(const ReportOptions& options, const std::string& path, std::FILE* out,
              std::FILE* err);

// The history file the settings file at `settingsPath` (UTF-8) names ("历史文件" in section
// [扩展设置]), else the default beside it (HistoryFilePath). The file is only read.
std::string ConfiguredHistoryPath(const std::string& settingsPath);

}  // namespace qp
