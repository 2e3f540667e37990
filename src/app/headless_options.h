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
  bool version = false;
  std::string settingsPath;  // empty: the program's own settings file
  std::string sitesPath;     // empty: the site list of the settings file; "-": standard input
  std::vector<std::string> addresses;  // given as arguments after the options (UTF-8)
  std::string caFile;        // empty: the system's certificate store alone
  int bodyBudgetMiB = 0;     // 0: from the settings file, else its default
  std::optional<std::string> timeout, threads, interval, codes, phrases;
  bool noStatus = false;
  bool invertCodes = false;
  bool invertPhrases = false;
  int rounds = 0;  // 0: until SIGINT or SIGTERM
  OutputFormat format = OutputFormat::kTsv;
  bool onlyChanges = false;  // a line only when a site's state differs from its last one
  bool quiet = false;        // no lines, the summary alone
  std::string outputPath;    // empty: the lines go to standard output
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

// Parses the arguments after "--headless". An option's value follows it as the next argument or
// after "=" (--timeout=5). Arguments that are not options, and every argument after "--", are
// site addresses. Returns false with a message naming the problem for an unknown option, a
// missing value, a value given to an option that takes none, or a value of the wrong form.
bool ParseHeadlessOptions(const std::vector<std::string>& args, HeadlessOptions* options,
                          std::string* error);

// The text of --help.
std::string HeadlessUsage();

// Whether `name` (as "--sites") is an option of the headless mode: the window's command line
// names it as such rather than as unknown.
bool IsHeadlessOption(const std::string& name);

// The pieces of a --codes list that can never equal a status code: anything but 1 to 3 digits
// (as "2xx", "200,301" or " 200 "). Empty pieces are left out; the list's reading skips them.
std::vector<std::string> CodesThatNeverMatch(const std::string& codes);

// Parses the arguments after "--report"; false with a message as above.
bool ParseReportOptions(const std::vector<std::string>& args, ReportOptions* options,
                        std::string* error);
std::string ReportUsage();

}  // namespace qp
