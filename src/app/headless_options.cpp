/*
 * Reads the command-line arguments of the headless and report modes into HeadlessOptions and
 * ReportOptions, and supplies their usage texts. ParseHeadlessOptions walks the arguments once,
 * taking each option's value from an "=" or from the next argument, checking numbers with
 * IsInteger or IsSeconds (both read through WithoutPlus) against the ranges below, and storing
 * what passes. Any argument it cannot place ends the parse with false and a message in `error`.
 * IsHeadlessOption reuses that parser to tell a headless option's name from any other, and
 * CodesThatNeverMatch picks out the pieces of a code list that cannot be a status code.
 */
#include "app/headless_options.h"

#include "app/own_settings.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "text/gbk_text.h"

namespace qp {
namespace {

// Every number option reads alike: an optional "+" (the settings' own integer reading takes
// one), digits, and for seconds a fraction; nothing else, so "inf", "nan" and "1e308" are
// refused before the range is even looked at.
std::string_view WithoutPlus(const std::string& s) {
  // Only a single "+" followed by something other than a sign is stripped: "+5" gives "5", while
  // "+", "+-5" and "++5" keep their sign and are then refused by from_chars.
  std::string_view text = s;
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
    text.remove_prefix(1);
  }
  return text;
}

// from_chars reads no leading "+", hence WithoutPlus. The end check refuses trailing text ("12a"
// stops at 'a'), and an empty string or a number too large for long long gives an error code, so
// both return false.
bool IsInteger(const std::string& s, long long* value) {
  std::string_view text = WithoutPlus(s);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool IsSeconds(const std::string& s, double* value) {
  std::string_view text = WithoutPlus(s);
  // Letters never get through this filter, so "inf", "nan" and exponents are refused here. A sign
  // such as "-5" gets through and is left to the caller's range check.
  if (text.find_first_not_of("0123456789.-") != std::string_view::npos) return false;
  // The fixed format reads plain decimals such as "1.5". A digit string too large for a double
  // sets an error code, and isfinite is a further guard.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value,
                                   std::chars_format::fixed);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(*value);
}

// The ranges of the number options. The interval has a floor so that no value makes the monitor
// hammer a site.
constexpr long long kMaxTimeoutSeconds = 86400;
// Also the upper bound of --threads. --timeout and --threads share one check, which picks its
// bound by the option's name.
constexpr long long kMaxThreads = 100000;
constexpr double kMinIntervalSeconds = 1;
constexpr double kMaxIntervalSeconds = 31536000;  // a year

}  // namespace

// A fixed text. The ranges it states are those the parser below enforces.
std::string HeadlessUsage() {
  return "usage: qilvan-pelorin --headless [options] [--] [ADDRESS...]\n"
         "Runs the monitor without a window and prints one line per finished check.\n"
         "Settings come from the settings file (section 主界面, never changed); options override them.\n"
         "The sites are those of --sites and the addresses given as arguments; with neither, the\n"
         "list saved in the window. An option's value may follow it or an \"=\": --timeout=5.\n"
         "\n"
         "  --settings FILE     settings file (default: the program's own); read as GBK, as the\n"
         "                      window writes it\n"
         "  --sites FILE        site list, one address per line or separated by |; lines\n"
         "                      starting with # are comments; - reads standard input;\n"
         "                      UTF-8, or GBK when the file is not valid UTF-8\n"
         "  --timeout SECONDS   time-out of one request (whole seconds, 1 to 86400)\n"
         "  --threads N         checks at once (1 to 100000)\n"
         "  --interval SECONDS  refresh interval of every site (1 to 31536000)\n"
         "  --codes LIST        status codes that count as working, quoted for the shell:\n"
         "                      --codes '200|301|100|302' (each 1 to 3 digits)\n"
         "  --no-status         switch the status condition off\n"
         "  --invert-codes      invert the status condition\n"
         "  --phrases LIST      phrases, one of which the page must hold (switches the\n"
         "                      content condition on)\n"
         "  --invert-phrases    invert the content condition\n"
         "  --once              check every site once, then stop\n"
         "  --rounds N          check every site N times, then stop\n"
         "                      (without --once or --rounds: until SIGINT or SIGTERM, which\n"
         "                      stops as the stop button does and waits for the checks under\n"
         "                      way; a second signal abandons them)\n"
         "  --format tsv|jsonl  output format (default tsv)\n"
         "  --only-changes      print a check only when the site's state differs from its\n"
         "                      previous one (its first check always)\n"
         "  --quiet, -q         print no checks, only the summary\n"
         "  --output FILE, -o FILE  write the checks to FILE instead of standard output\n"
         "  --body-budget MIB   response bodies held at once, all checks together (16 to\n"
         "                      65536, default 256); a body past it is searched as far as\n"
         "                      it arrived\n"
         "  --ca-file FILE      also trust the CA certificates in FILE (PEM) for https sites,\n"
         "                      for sites of a private CA; the system store is the default\n"
         "  --history FILE      keep the history of every check in FILE (SQLite; default:\n"
         "                      beside the settings file)\n"
         "  --no-history        keep no history\n"
         "  --shard I/N         check only shard I (1 to N) of the list: N instances on the\n"
         "                      same list split it with no site twice and none left out\n"
         "                      (FNV-1a 64 of each address in UTF-8, mod N, plus 1)\n"
         "  --metrics ADDR:PORT serve Prometheus metrics at http://ADDR:PORT/metrics; a bare\n"
         "                      port listens on 127.0.0.1 only (IPv6: [::1]:9310)\n"
         "\n"
         "Change notifications (section 通知设置 of the settings file; these override it):\n"
         "  --on-change CMD     run CMD (no shell; write sh -c '...' for one) with each\n"
         "                      digest of changes as JSON on stdin; killed after 10 s\n"
         "  --webhook URL       POST each digest to URL (3 tries)\n"
         "  --webhook-kind K    json (default), slack, dingtalk, wecom or feishu\n"
         "  --webhook-secret S  the robot's signing secret (dingtalk, feishu)\n"
         "  --confirm-down K    abnormal checks in a row before a site is down (default 2)\n"
         "  --digest-seconds S  gather changes this long into one message (default 30)\n"
         "  --notify-down-at-start  tell of sites already down at their first check\n"
         "  --canary ADDR       a site of the list known to work: when canaries are given,\n"
         "                      this machine's network counts as down exactly while all of\n"
         "                      them fail (may be given more than once)\n"
         "  (--webhook-secret and a token in --webhook show in the process list; keep them\n"
         "  in the settings file instead: Webhook地址 and Webhook密钥 in [通知设置])\n"
         "  --version           the program's version\n"
         "  --help              this text\n"
         "\n"
         "One check takes at most 4 x timeout + 1 + 2 + 3 + 4 s: four status probes, each\n"
         "followed by a wait when it got no answer, and one more timeout for the page when\n"
         "--phrases is on. With the default 10 s that is 50 s; a stop waits for it.\n"
         "When standard error is a terminal, a progress line shows the pass as it goes.\n"
         "\n"
         "tsv columns: address, state (0 normal, 1 abnormal), status, found position, time,\n"
         "reason, detail, ms, ip, attempts.\n"
         "jsonl keys: row, address, state, status, found, elapsed, reason, detail, ms, ip,\n"
         "attempts, timings (lookup, connect, tls, firstByte, total: ms from the start).\n"
         "Reasons: ok, dns, refused, connect-timeout, tls:<cause>, reset, timeout, protocol,\n"
         "too-large, status, phrase, address.\n"
         "Exit code: 0 every site normal, 1 any site abnormal or unchecked, 2 usage or input error.\n";
}

bool IsHeadlessOption(const std::string& name) {
  // The parser is the one list of the options: a name it does not call unknown is one of them.
  // Help and version belong to every mode.
  const std::string bare = name.substr(0, name.find('='));
  // Plain arguments and "--" are addresses, not options, so they get false as well.
  if (!bare.starts_with("-") || bare == "--" || bare == "--help" || bare == "-h" ||
      bare == "--version") {
    return false;
  }
  HeadlessOptions ignored;
  std::string error;
  // The dummy value "x" keeps an option that takes a value from failing for lack of one. For a
  // known option any other error, such as "x" not being a number for --timeout, still means the
  // name was known. For a flag such as --once, "x" is simply taken as an address. Only a name that
  // reaches the final else gives "unknown option". The parsed result is thrown away.
  ParseHeadlessOptions({bare, "x"}, &ignored, &error);
  return !error.starts_with("unknown option");
}

// Empty pieces are skipped, and a piece is dropped when it is one to three digits. So "200", "30x"
// and "1000" leave "30x" and "1000". The caller gets them as text, in list order.
std::vector<std::string> CodesThatNeverMatch(const std::string& codes) {
  std::vector<std::string> pieces;
  for (std::string_view piece : SplitList(codes)) {
    if (piece.empty()) continue;
    const bool digits = piece.size() <= 3 &&
                        piece.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digits) pieces.emplace_back(piece);
  }
  return pieces;
}

bool ParseHeadlessOptions(const std::vector<std::string>& args, HeadlessOptions* options,
                          std::string* error) {
  // Once "--" is seen, every later argument is an address, even one that starts with "-". Before
  // it, any argument not starting with "-" is an address, so addresses and options may be mixed.
  bool onlyAddresses = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (onlyAddresses || !args[i].starts_with("-")) {
      options->addresses.push_back(args[i]);
      continue;
    }
    if (args[i] == "--") {
      onlyAddresses = true;
      continue;
    }
    // --name=value is --name value; a value given so to an option that takes none is an error
    // (checked after the option is known).
    std::string a = args[i];
    std::optional<std::string> inlineValue;
    // Only a "--" option is split, at its first "=": "--codes=a=b" gives the value "a=b". A short
    // option written "-o=f" keeps the whole text as its name and is unknown.
    if (const size_t eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
      inlineValue = a.substr(eq + 1);
      a.resize(eq);
    }
    // An inline value is used once and then cleared, which is how the check after the chain knows
    // it was taken. Otherwise the next argument is consumed and i moves past it, so "--output -x"
    // writes to a file named "-x" rather than reading "-x" as an option.
    auto value = [&](std::string* out) {
      if (inlineValue) {
        *out = *std::exchange(inlineValue, std::nullopt);
        return true;
      }
      if (i + 1 >= args.size()) {
        *error = "option " + a + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string v;
    long long n = 0;
    if (a == "--help" || a == "-h") {
      options->help = true;
    } else if (a == "--version") {
      options->version = true;
    } else if (a == "--only-changes") {
      options->onlyChanges = true;
    } else if (a == "--quiet" || a == "-q") {
      options->quiet = true;
    } else if (a == "--output" || a == "-o") {
      if (!value(&options->outputPath)) return false;
      // An empty name can only come from an empty argument or "--output=", and both are refused
      // here.
      if (options->outputPath.empty()) {
        *error = "option --output needs a file name";
        return false;
      }
    } else if (a == "--settings") {
      if (!value(&options->settingsPath)) return false;
    } else if (a == "--sites") {
      if (!value(&options->sitesPath)) return false;
    } else if (a == "--body-budget") {
      if (!value(&v)) return false;
      if (!IsInteger(v, &n) || n < kMinBodyBudgetMiB || n > kMaxBodyBudgetMiB) {
        *error = "option --body-budget needs a whole number of MiB from 16 to 65536, not '" + v +
                 "'";
        return false;
      }
      options->bodyBudgetMiB = static_cast<int>(n);
    } else if (a == "--ca-file") {
      if (!value(&options->caFile)) return false;
    } else if (a == "--timeout" || a == "--threads") {
      if (!value(&v)) return false;
      const long long max = a == "--timeout" ? kMaxTimeoutSeconds : kMaxThreads;
      if (!IsInteger(v, &n) || n < 1 || n > max) {
        *error = "option " + a + " needs a whole number from 1 to " + std::to_string(max) +
                 ", not '" + v + "'";
        return false;
      }
      (a == "--timeout" ? options->timeout : options->threads) = std::string(WithoutPlus(v));
    } else if (a == "--interval") {
      if (!value(&v)) return false;
      double seconds = 0;
      if (!IsSeconds(v, &seconds) || seconds < kMinIntervalSeconds ||
          seconds > kMaxIntervalSeconds) {
        *error = "option --interval needs a number of seconds from 1 to 31536000, not '" + v + "'";
        return false;
      }
      // A fraction is kept as written, so "1.5" is stored as "1.5". The floor refuses "0.5", and
      // the filter in IsSeconds refuses "1e3".
      options->interval = std::string(WithoutPlus(v));
    } else if (a == "--codes") {
      if (!value(&v)) return false;
      // Codes and phrases are stored unchecked. CodesThatNeverMatch is the way to find pieces of a
      // code list that are not status codes.
      options->codes = v;
    } else if (a == "--phrases") {
      if (!value(&v)) return false;
      options->phrases = v;
    } else if (a == "--no-status") {
      options->noStatus = true;
    } else if (a == "--invert-codes") {
      options->invertCodes = true;
    } else if (a == "--invert-phrases") {
      options->invertPhrases = true;
    } else if (a == "--once") {
      // --once and --rounds write the same field, so the last of them given wins.
      options->rounds = 1;
    } else if (a == "--rounds") {
      if (!value(&v)) return false;
      // The cap of 1,000,000,000 keeps the value within int before the cast.
      if (!IsInteger(v, &n) || n < 1 || n > 1000000000) {  // same reading as the others
        *error = "option --rounds needs a whole number of at least 1, not '" + v + "'";
        return false;
      }
      options->rounds = static_cast<int>(n);
    } else if (a == "--history") {
      if (!value(&options->historyPath)) return false;
      if (options->historyPath.empty()) {
        *error = "option --history needs a file name";
        return false;
      }
    } else if (a == "--no-history") {
      options->noHistory = true;
    } else if (a == "--metrics") {
      if (!value(&options->metricsListen)) return false;
      if (options->metricsListen.empty()) {
        *error = "option --metrics needs an address, as 127.0.0.1:9310";
        return false;
      }
    } else if (a == "--shard") {
      if (!value(&v)) return false;
      const size_t slash = v.find('/');
      long long shard = 0, shards = 0;
      // "2/4" gives shard 2 of 4. "0/4", "5/4", "2/" and "2-4" are refused: an empty side fails
      // IsInteger, and the bounds need 1 <= I <= N.
      if (slash == std::string::npos || !IsInteger(v.substr(0, slash), &shard) ||
          !IsInteger(v.substr(slash + 1), &shards) || shards < 1 || shards > 100000 ||
          shard < 1 || shard > shards) {
        *error = "option --shard takes I/N with 1 <= I <= N <= 100000, as 1/4, not '" + v + "'";
        return false;
      }
      options->shard = static_cast<int>(shard);
      options->shards = static_cast<int>(shards);
    } else if (a == "--on-change" || a == "--webhook" || a == "--webhook-secret") {
      if (!value(&v)) return false;
      (a == "--on-change" ? options->onChange
                          : a == "--webhook" ? options->webhookUrl : options->webhookSecret) = v;
    } else if (a == "--webhook-kind") {
      if (!value(&v)) return false;
      if (v != "json" && v != "slack" && v != "dingtalk" && v != "wecom" && v != "feishu") {
        *error = "option --webhook-kind takes json, slack, dingtalk, wecom or feishu, not '" + v +
                 "'";
        return false;
      }
      options->webhookKind = v;
    } else if (a == "--confirm-down" || a == "--digest-seconds") {
      if (!value(&v)) return false;
      // Both options share one range check, 1 to 100 for --confirm-down and 1 to 3600 for
      // --digest-seconds.
      const long long max = a == "--confirm-down" ? 100 : 3600;
      if (!IsInteger(v, &n) || n < 1 || n > max) {
        *error = "option " + a + " needs a whole number from 1 to " + std::to_string(max) +
                 ", not '" + v + "'";
        return false;
      }
      (a == "--confirm-down" ? options->confirmDown : options->digestSeconds) = static_cast<int>(n);
    } else if (a == "--notify-down-at-start") {
      options->notifyDownAtStart = true;
    } else if (a == "--canary") {
      if (!value(&v)) return false;
      // Each --canary adds another address, so repeats add up instead of replacing one another.
      options->canaries.push_back(v);
    } else if (a == "--format") {
      if (!value(&v)) return false;
      if (v == "tsv") {
        options->format = OutputFormat::kTsv;
      } else if (v == "jsonl") {
        options->format = OutputFormat::kJsonl;
      } else {
        *error = "option --format takes tsv or jsonl, not '" + v + "'";
        return false;
      }
    } else {
      *error = "unknown option: " + a;
      return false;
    }
    // A value is still pending only when the option never asked for one, so "--once=yes" or
    // "--help=1" is an error.
    if (inlineValue) {
      *error = "option " + a + " takes no value";
      return false;
    }
  }
  // This check runs after every argument is read, so the order of the two options does not matter.
  if (options->quiet && options->onlyChanges) {
    *error = "options --quiet and --only-changes exclude each other";
    return false;
  }
  return true;
}

// A fixed text, listing the options that ParseReportOptions accepts.
std::string ReportUsage() {
  return "usage: qilvan-pelorin --report [--since 24h|7d|30d] [--format tsv|jsonl|csv]\n"
         "                             [--history FILE]\n"
         "Prints, per site from the history file: uptime %, checks, failures, incidents, the\n"
         "current state and since when, p50 and p95 response time (ms), the last reason.\n"
         "It only reads the file; monitoring may go on meanwhile. Without --history, the\n"
         "file the settings name (历史文件 in [扩展设置]), else the one beside them.\n"
         "  --since N(h|d)      the range, ending now (default 24h)\n";
}

// Unlike the headless parser, this one takes no addresses and has no "--": any argument that is
// not one of its option names, such as "foo", is reported as unknown. Values are checked and
// stored one option at a time, and the first bad one ends the parse.
bool ParseReportOptions(const std::vector<std::string>& args, ReportOptions* options,
                        std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "--help" || a == "-h") {
      options->help = true;
      continue;
    }
    std::string v;
    bool inlineValue = false;
    if (const size_t eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
      v = a.substr(eq + 1);
      a.resize(eq);
      inlineValue = true;
    }
    // The name is checked before the value is looked for, so an unknown option is reported as such
    // even when it is the last argument.
    if (a != "--since" && a != "--format" && a != "--history") {
      *error = "unknown option: " + a;
      return false;
    }
    // A value given after "=" is used as is, even when empty. Otherwise the next argument is taken
    // whatever it looks like.
    if (!inlineValue) {
      if (i + 1 >= args.size()) {
        *error = "option " + a + " needs a value";
        return false;
      }
      v = args[++i];
    }
    if (a == "--history") {
      options->historyPath = v;
    } else if (a == "--format") {
      if (v == "tsv") {
        options->format = ReportFormat::kTsv;
      } else if (v == "jsonl") {
        options->format = ReportFormat::kJsonl;
      } else if (v == "csv") {
        options->format = ReportFormat::kCsv;
      } else {
        *error = "option --format takes tsv, jsonl or csv, not '" + v + "'";
        return false;
      }
    } else {
      long long n = 0;
      // The last character is the unit and the rest is the number. "7d" gives unit 'd' and number
      // "7". An empty value gives unit '\0' and is refused.
      const char unit = v.empty() ? '\0' : v.back();
      const std::string number = v.substr(0, v.empty() ? 0 : v.size() - 1);
      // Both caps come to 4,000 days: 96,000 hours, or 4,000 days.
      if ((unit != 'h' && unit != 'd') || !IsInteger(number, &n) || n < 1 ||
          n > (unit == 'h' ? 24LL * 4000 : 4000)) {
        *error = "option --since takes hours or days, as 24h or 7d, not '" + v + "'";
        return false;
      }
      // "7d" gives 7 × 86400 = 604800 s and "24h" gives 86400 s. At most 4000 × 86400 =
      // 345,600,000 s, well within long long.
      options->sinceSeconds = n * (unit == 'h' ? 3600 : 86400);
    }
  }
  return true;
}

}  // namespace qp
