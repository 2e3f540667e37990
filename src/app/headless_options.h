// The command line of the headless mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qp {

enum class OutputFormat { kTsv, kJsonl };

// What the command line asked for. Texts given on it are UTF-8 here; unset optionals leave the
// setting as the settings file has it.
struct HeadlessOptions {
  bool help = false;
  std::string settingsPath;  // empty: the program's own settings file
  std::string sitesPath;     // empty: the site list of the settings file
  std::string caFile;        // empty: the system's certificate store alone
  int bodyBudgetMiB = 0;     // 0: from the settings file, else its default
  std::optional<std::string> timeout, threads, interval, codes, phrases;
  bool noStatus = false;
  bool invertCodes = false;
  bool invertPhrases = false;
  int rounds = 0;  // 0: until SIGINT or SIGTERM
  OutputFormat format = OutputFormat::kTsv;
  std::string historyPath;  // empty: the default file beside the settings file
  bool noHistory = false;
  std::string metricsListen;  // empty: no /metrics endpoint
  int shard = 1;              // check only shard `shard` of `shards` of the list
  int shards = 1;
  // Notifications; each overrides its key of section 通知设置.
  std::optional<std::string> onChange, webhookUrl, webhookKind, webhookSecret;
  std::optional<int> confirmDown, digestSeconds;
  bool notifyDownAtStart = false;
  std::vector<std::string> canaries;  // UTF-8
};

enum class ReportFormat { kTsv, kJsonl, kCsv };

// The command line of --report.
struct ReportOptions {
  bool help = false;
  std::string historyPath;  // empty: the default file
  int64_t sinceSeconds = 86400;
  ReportFormat format = ReportFormat::kTsv;
};

// Parses the arguments after "--headless". Returns false with a message naming the problem for
// an unknown option, a missing value or a value of the wrong form.
bool ParseHeadlessOptions(const std::vector<std::string>& args, HeadlessOptions* options,
                          std::string* error);

// The text of --help.
std::string HeadlessUsage();

// Parses the arguments after "--report"; false with a message as above.
bool ParseReportOptions(const std::vector<std::string>& args, ReportOptions* options,
                        std::string* error);
std::string ReportUsage();

}  // namespace qp
