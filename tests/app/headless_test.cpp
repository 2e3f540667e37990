/*
 * Tests the headless mode's parts in-process: option parsing, site-list reading, result-line
 * formatting, and whole runs of HeadlessRun against fake clients. RunHeadlessWith parses the
 * arguments, builds a HeadlessRun over test::FakeClients with two temporary files as output and
 * error streams, and calls Prepare and then Run, only when Prepare returned 0. It then reads both
 * files back. As asserted here, exit code 0 means every site was normal, 1 means some were
 * abnormal, and 2 means a usage or input error. Settings files are written in the program's own
 * text encoding through QP_T or Utf8ToText.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/headless_options.h"
#include "app/headless_run.h"
#include "app/history_report.h"
#include "app/result_line.h"
#include "test_support.h"
#include "text/literal.h"
#include "text/text_codec.h"

namespace qp {
namespace {

namespace fs = std::filesystem;

// Value options are kept as the text given, while rounds becomes an int, format becomes an enum,
// and the three flag options set booleans.
TEST(HeadlessOptionsTest, ParsesEveryOption) {
  HeadlessOptions o;
  std::string error;
  ASSERT_TRUE(ParseHeadlessOptions(
      {"--settings", "s.ini", "--sites", "l.txt", "--timeout", "3", "--threads", "50",
       "--interval", "2.5", "--codes", "200|404", "--no-status", "--invert-codes", "--phrases",
       "ok|好", "--invert-phrases", "--rounds", "3", "--format", "jsonl"},
      &o, &error))
      << error;
  EXPECT_EQ(o.settingsPath, "s.ini");
  EXPECT_EQ(o.sitesPath, "l.txt");
  EXPECT_EQ(o.timeout, "3");
  EXPECT_EQ(o.threads, "50");
  EXPECT_EQ(o.interval, "2.5");
  EXPECT_EQ(o.codes, "200|404");
  EXPECT_EQ(o.phrases, "ok|好");
  EXPECT_TRUE(o.noStatus && o.invertCodes && o.invertPhrases);
  EXPECT_EQ(o.rounds, 3);
  EXPECT_EQ(o.format, OutputFormat::kJsonl);
}

// Each case must both fail and name the culprit in the error, either the option or the value in
// quotes. The bounds shown: interval from 1 to 31536000 s with no hex or exponent, timeout from 1
// to 86400, and threads at most 100000. A body budget of 8 or 65537 is out of range.
TEST(HeadlessOptionsTest, RejectsWhatItCannotUseAndNamesTheProblem) {
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"--sites"}, "--sites"},
      {{"--timeout", "ten"}, "ten"},
      {{"--threads", "5x"}, "5x"},
      {{"--interval", ""}, "--interval"},
      // Every number is finite and in its range: no value makes the monitor hammer a site.
      {{"--interval", "inf"}, "'inf'"},
      {{"--interval", "nan"}, "'nan'"},
      {{"--interval", "1e308"}, "'1e308'"},
      {{"--interval", "-1"}, "'-1'"},
      {{"--interval", "0"}, "'0'"},
      {{"--interval", "0.5"}, "from 1 to"},
      {{"--interval", "31536001"}, "'31536001'"},
      {{"--interval", "0x10"}, "'0x10'"},
      {{"--timeout", "0"}, "from 1 to 86400"},
      {{"--timeout", "-5"}, "'-5'"},
      {{"--timeout", "86401"}, "'86401'"},
      {{"--timeout", "1e3"}, "'1e3'"},
      {{"--timeout", "++5"}, "'++5'"},
      {{"--threads", "-5"}, "'-5'"},
      {{"--threads", "100001"}, "'100001'"},
      {{"--body-budget", "8"}, "'8'"},
      {{"--body-budget", "65537"}, "'65537'"},
      {{"--rounds", "0"}, "--rounds"},
      {{"--format", "csv"}, "csv"},
  };
  // A fresh options object for each case, so no value set by an earlier case can make a later one
  // pass.
  for (const Case& c : cases) {
    HeadlessOptions o;
    std::string error;
    EXPECT_FALSE(ParseHeadlessOptions(c.args, &o, &error));
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
}

// A leading plus is dropped before the text is stored, so "+5" is kept as "5". The second parse
// shows that the bounds 86400 for the timeout and 1 for threads and interval are inclusive.
TEST(HeadlessOptionsTest, NumbersReadAlikeWithOrWithoutAPlus) {
  HeadlessOptions o;
  std::string error;
  ASSERT_TRUE(ParseHeadlessOptions({"--timeout", "+5", "--threads", "+200", "--interval", "+2.5",
                                    "--rounds", "+3"},
                                   &o, &error))
      << error;
  EXPECT_EQ(*o.timeout, "5");
  EXPECT_EQ(*o.threads, "200");
  EXPECT_EQ(*o.interval, "2.5");
  EXPECT_EQ(o.rounds, 3);
  ASSERT_TRUE(ParseHeadlessOptions({"--timeout", "86400", "--threads", "1", "--interval", "1"},
                                   &o, &error))
      << error;
}

// In TSV the tab inside the address becomes a backslash and a "t", so the column count stays
// fixed. The columns are address, state (1 for abnormal), status, found, elapsed, reason
// "tls:expired", detail, the total time 15 (the last timing), ip and attempts. The row number 7
// appears only in JSONL.
TEST(ResultLineTest, TsvAndJsonl) {
  ReportRow row;
  row.texts = {"http://a/\tb", QP_T("404|该文档已经不存在(Not Found)"), QP_T("无查询"),
               QP_T("1.5 秒")};
  row.state = kStateAbnormal;
  CheckRecord record;
  record.reason = CheckReason::kTls;
  record.tls = TlsCause::kExpired;
  record.detail = "SSL certificate problem: certificate has expired";
  record.timings = {2, 3, -1, -1, 15};
  record.ip = "127.0.0.1:443";
  record.attempts = 4;
  EXPECT_EQ(ResultLine(OutputFormat::kTsv, 7, row, record),
            "http://a/\\tb\t1\t404|该文档已经不存在(Not Found)\t无查询\t1.5 秒\t"
            "tls:expired\tSSL certificate problem: certificate has expired\t15\t127.0.0.1:443\t4\n");
  row.texts[0] = "http://a/\"q\"\n";
  row.state = kStateNormal;
  // Resetting the record makes the reason "ok", and the unset lookup, connect and tls timings
  // print as null. "ms" repeats totalMs, 1021.
  record = {};
  record.timings.totalMs = 1021;
  record.timings.firstByteMs = 1020;
  record.ip = "[::1]:80";
  record.attempts = 1;
  EXPECT_EQ(ResultLine(OutputFormat::kJsonl, 7, row, record),
            "{\"row\":7,\"address\":\"http://a/\\\"q\\\"\\n\",\"state\":0,"
            "\"status\":\"404|该文档已经不存在(Not Found)\",\"found\":\"无查询\","
            "\"elapsed\":\"1.5 秒\",\"reason\":\"ok\",\"detail\":\"\",\"ms\":1021,"
            "\"ip\":\"[::1]:80\",\"attempts\":1,\"timings\":{\"lookup\":null,"
            "\"connect\":null,\"tls\":null,\"firstByte\":1020,\"total\":1021}}\n");
}

using TempDir = test::TempFolder;

// Every input comes back with CRLF breaks: LF, CRLF and a lone CR alike. A UTF-8 byte-order mark
// is dropped, and bytes that are not UTF-8 pass through unchanged. UTF-16 is read in either byte
// order when its mark is present.
TEST(ReadSitesFileTest, Utf8GbkAndLineBreaks) {
  TempDir dir;
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"a\nb\r\nc\rd", "a\r\nb\r\nc\r\nd"},
      {"\xEF\xBB\xBFhttp://中.example/", "http://" + QP_T("中") + ".example/"},
      {"http://\xD6\xD0.example/", "http://\xD6\xD0.example/"},  // not UTF-8: taken as GBK
      {"a|b", "a|b"},
      // UTF-16 with its byte-order mark, either way round.
      {std::string("\xFF\xFE" "a\0\r\0\n\0-N", 10), "a\r\n" + QP_T("中")},
      {std::string("\xFE\xFF\0a\0\n\x4E-", 8), "a\r\n" + QP_T("中")},
  };
  for (const Case& c : cases) {
    std::string text, error;
    ASSERT_TRUE(ReadSitesFile(dir.Write("sites.txt", c.bytes), &text, &error)) << error;
    EXPECT_EQ(text, c.text);
  }
  // What cannot be a site list is refused with the reason, and nothing is read without bound.
  const struct {
    std::string path;
    const char* reason;
  } refused[] = {
      {dir.File("missing.txt"), "No such file"},
      {dir.File(""), "folder"},
      {"/dev/zero", "not a file"},
      {dir.Write("odd.txt", std::string("\xFF\xFE" "a", 3)), "UTF-16"},
  };
  // dir.File("") names the folder itself. /dev/zero is refused as no regular file, so it is never
  // read. A UTF-16 mark followed by an odd number of bytes is refused as UTF-16 that cannot be
  // whole.
  for (const auto& r : refused) {
    std::string text, error;
    EXPECT_FALSE(ReadSitesFile(r.path, &text, &error)) << r.path;
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
  }
}

TEST(ReadSitesFileTest, LinesThatOnlyLookEmptyAreFound) {
  EXPECT_EQ(LinesOfOnlyBlanksAndTabs("a\r\n\t\r\n \t \r\n\r\n   \r\nb\t\r\n\t"),
            (std::vector<int>{2, 3, 7}));
}

// A code of -1 means the run never set one.
struct Outcome {
  int code = -1;
  std::string out, err;
};

Outcome RunHeadlessWith(const std::vector<std::string>& args, const std::string& defaultSettings) {
  Outcome o;
  HeadlessOptions options;
  std::string error;
  EXPECT_TRUE(ParseHeadlessOptions(args, &options, &error)) << error;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  {
    // The fake clients answer without any network, so port 9 on loopback is never contacted.
    HeadlessRun run(options, defaultSettings, test::FakeClients(0, "hello"), out,
                    err);
    // When Prepare fails, its code (2 in these tests) is the outcome and Run is skipped.
    o.code = run.Prepare();
    if (o.code == 0) o.code = run.Run();
  }
  // The run's scope has ended by now, so everything it wrote is in the files before they are
  // rewound and read.
  for (auto [file, text] : {std::pair{out, &o.out}, std::pair{err, &o.err}}) {
    std::rewind(file);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text->append(buf, n);
    std::fclose(file);
  }
  return o;
}

TEST(HeadlessRunTest, ExitCodesAndSummary) {
  TempDir dir;
  std::string good = dir.Write("good.txt", "http://127.0.0.1:9/a\nhttp://127.0.0.1:9/b\n");
  std::string mixed = dir.Write("mixed.txt", "http://127.0.0.1:9/a\nhttp://127.0.0.1:9/bad\n");
  // Lines of spaces, empty lines and a lone "|" hold no address, so this list counts as empty and
  // the run stops with code 2.
  std::string blank = dir.Write("blank.txt", " \n\n | \n");

  Outcome o = RunHeadlessWith({"--sites", good, "--once"}, "");
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(o.err.find("2 sites, 0 abnormal"), std::string::npos) << o.err;

  o = RunHeadlessWith({"--sites", mixed, "--once"}, "");
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find("http://127.0.0.1:9/bad\t1\t404|该文档已经不存在(Not Found)\t无查询\t"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.err.find("2 sites, 1 abnormal"), std::string::npos);

  o = RunHeadlessWith({"--sites", blank, "--once"}, "");
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("empty"), std::string::npos);
  o = RunHeadlessWith({"--sites", dir.File("missing.txt"), "--once"}, "");
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("missing.txt"), std::string::npos);
  // Without --sites the list comes from the settings file, so a missing settings file is an input
  // error too.
  o = RunHeadlessWith({"--settings", dir.File("missing.ini"), "--once"}, "");
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find("missing.ini"), std::string::npos);
}

TEST(HeadlessRunTest, RoundsAndOptionsOverrideTheSettingsFile) {
  TempDir dir;
  // A settings file as the window writes it: the status condition inverted, three sites.
  std::string ini = dir.Write(
      "设置·s.ini", QP_T("[主界面]\r\n选择框取反状态码=真\r\n编辑框间隔秒=0\r\n按钮输入网站列表.标记=http://127.0.0.1:9/x┊*┊http://127.0.0.1:9/y┊*┊http://127.0.0.1:9/bad"));
  // No --settings is given, so the default path passed as the second argument is read. Two rounds
  // over three sites give six lines.
  Outcome o = RunHeadlessWith({"--rounds", "2", "--format", "jsonl"}, ini);
  EXPECT_EQ(o.code, 1);  // inverted: the 200 sites are abnormal
  int lines = 0;
  for (char c : o.out) lines += c == '\n';
  EXPECT_EQ(lines, 6);  // every site twice
  // With the status condition inverted, the 404 site counts as normal.
  EXPECT_NE(o.out.find("\"address\":\"http://127.0.0.1:9/bad\",\"state\":0"), std::string::npos)
      << o.out;

  // The content condition from the command line; the file itself is never changed.
  const auto before = fs::last_write_time(ini);
  const auto sizeBefore = fs::file_size(ini);
  // --no-status leaves the status column as not checked, so the phrase alone decides. With the
  // fake body used here, "HELLO" is found.
  o = RunHeadlessWith({"--settings", ini, "--once", "--no-status", "--phrases", "HELLO"}, "");
  EXPECT_EQ(o.code, 0) << o.out;
  EXPECT_NE(o.out.find("\t0\t无查询\t1\t"), std::string::npos) << o.out;
  // The modification time and size both stay the same: options override the file only in memory.
  EXPECT_EQ(fs::last_write_time(ini), before);
  EXPECT_EQ(fs::file_size(ini), sizeBefore);
}

// Our own settings come from their own section of the settings file, and an option overrides
// them; a value that is no number or out of range keeps the default.
TEST(HeadlessRunTest, TheBodyBudgetComesFromItsOwnSectionOrTheOption) {
  TempDir dir;
  const std::string sites = dir.Write("sites.txt", "http://127.0.0.1:9/a\n");
  // The expected budgets trace the rule: 256 with no section, 64 from the section, and 32 when the
  // option overrides it. A non-number or the out-of-range 8 falls back to 256, and the option's
  // 1024 applies with no section at all.
  static const struct {
    const char* section;  // UTF-8; "" for no section of ours
    std::vector<std::string> options;
    int budgetMiB;
  } cases[] = {
      {"", {}, 256},
      {"[扩展设置]\r\n正文内存上限MiB=64", {}, 64},
      {"[扩展设置]\r\n正文内存上限MiB=64", {"--body-budget", "32"}, 32},
      {"[扩展设置]\r\n正文内存上限MiB=abc", {}, 256},
      {"[扩展设置]\r\n正文内存上限MiB=8", {}, 256},
      {"", {"--body-budget", "1024"}, 1024},
  };
  for (const auto& c : cases) {
    std::string section;
    ASSERT_TRUE(Utf8ToText(c.section, &section));
    // The file is rewritten under the same name for each case, so no earlier section remains.
    const std::string ini = dir.Write("own.ini", QP_T("[主界面]\r\n编辑框超时秒=3\r\n") + section);
    std::vector<std::string> args = {"--settings", ini, "--sites", sites};
    args.insert(args.end(), c.options.begin(), c.options.end());
    HeadlessOptions options;
    std::string error;
    ASSERT_TRUE(ParseHeadlessOptions(args, &options, &error)) << error;
    // Only Prepare is called and nothing is checked, so the real stdout and stderr can take
    // whatever it writes.
    HeadlessRun run(options, "", test::FakeClients(0, "hello"), stdout, stderr);
    ASSERT_EQ(run.Prepare(), 0);
    EXPECT_EQ(run.Own().bodyBudgetMiB, c.budgetMiB) << c.section;
  }
}

TEST(HistoryPathTest, TheReportReadsTheFileTheSettingsNameElseTheOneBesideThem) {
  TempDir dir;
  std::string section;
  ASSERT_TRUE(Utf8ToText("[扩展设置]\r\n历史文件=/var/lib/监控/h.db\r\n", &section));
  const std::string named = dir.Write("named.ini", section);
  const std::string plain = dir.Write("plain.ini", QP_T("[主界面]\r\n编辑框超时秒=3\r\n"));
  // A path named in the section is returned as written. Otherwise the history file sits in the
  // settings file's folder under a fixed name.
  EXPECT_EQ(ConfiguredHistoryPath(named), "/var/lib/监控/h.db");
  EXPECT_EQ(ConfiguredHistoryPath(plain), dir.path() + "/Qilvan·Pelorin-history.db");
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

TEST(HeadlessRunTest, ChangesReachTheCommandAndShardsSplitTheList) {
  TempDir dir;
  std::string list;
  // Every fourth site, i = 0, 4, …, 36, is bad: 10 of the 40.
  for (int i = 0; i < 40; ++i) list += "http://127.0.0.1:9/" + std::string(i % 4 ? "ok" : "bad") + std::to_string(i) + "\n";
  const std::string sites = dir.Write("sites.txt", list);
  const std::string digest = dir.File("digest.json");
  // Sites down at their first check are told when asked, and a run that ends sends what its
  // open window holds.
  Outcome o = RunHeadlessWith({"--sites", sites, "--once", "--notify-down-at-start",
                               "--on-change", "sh -c 'cat > \"$0\"' " + digest},
                              "");
  // --notify-down-at-start makes sites that are down at their first check count as changes. The
  // shell command copies its standard input into the file named by $0, so the digest should list
  // exactly the 10 bad addresses.
  EXPECT_EQ(o.code, 1);
  std::ifstream in(digest);
  const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(json.starts_with("{\"kind\":\"changes\"")) << json << o.err;
  for (int i = 0; i < 40; ++i) {
    const std::string address = "\"address\":\"http://127.0.0.1:9/" +
                                std::string(i % 4 ? "ok" : "bad") + std::to_string(i) + "\"";
    EXPECT_EQ(json.find(address) != std::string::npos, i % 4 == 0) << address;
  }
  EXPECT_NE(o.err.find("notify: 网站状态变化（10 个）"), std::string::npos) << o.err;

  // Two shards: each line once between them.
  std::string both;
  int lines = 0;
  // Shards are numbered from 1. Together the two must print 40 lines and every address, each once,
  // and neither shard may be empty.
  for (const char* shard : {"1/2", "2/2"}) {
    o = RunHeadlessWith({"--sites", sites, "--once", "--shard", shard}, "");
    both += o.out;
    for (char c : o.out) lines += c == '\n';
    EXPECT_FALSE(o.out.empty()) << shard;
  }
  EXPECT_EQ(lines, 40);
  for (int i = 0; i < 40; ++i) {
    const std::string address =
        "http://127.0.0.1:9/" + std::string(i % 4 ? "ok" : "bad") + std::to_string(i) + "\t";
    EXPECT_NE(both.find(address), std::string::npos) << address;
  }

  // A bad command line or webhook is a usage error before anything runs.
  EXPECT_EQ(RunHeadlessWith({"--sites", sites, "--on-change", "sh -c 'unclosed"}, "").code, 2);
  EXPECT_EQ(RunHeadlessWith({"--sites", sites, "--webhook", "ftp://x/"}, "").code, 2);
  EXPECT_EQ(RunHeadlessWith({"--sites", sites, "--metrics", "nonsense:port"}, "").code, 2);
}

TEST(HeadlessOptionsTest, ScaleOutOptions) {
  HeadlessOptions o;
  std::string error;
  ASSERT_TRUE(ParseHeadlessOptions(
      {"--shard", "3/4", "--metrics", "127.0.0.1:9310", "--on-change", "notify-send x",
       "--webhook", "http://127.0.0.1:1/h", "--webhook-kind", "dingtalk", "--webhook-secret",
       "S", "--confirm-down", "3", "--digest-seconds", "60", "--notify-down-at-start",
       "--canary", "http://a.test/", "--canary", "http://b.test/"},
      &o, &error))
      << error;
  // "3/4" is split into the shard number and the shard count.
  EXPECT_EQ(o.shard, 3);
  EXPECT_EQ(o.shards, 4);
  EXPECT_EQ(o.metricsListen, "127.0.0.1:9310");
  EXPECT_EQ(o.webhookKind, "dingtalk");
  EXPECT_EQ(o.confirmDown, 3);
  EXPECT_EQ(o.digestSeconds, 60);
  EXPECT_TRUE(o.notifyDownAtStart);
  // --canary may be given more than once; each value is appended in order.
  EXPECT_EQ(o.canaries, (std::vector<std::string>{"http://a.test/", "http://b.test/"}));
  // Shard 0 and a shard above the count are refused, as are a shard without a count and a count of
  // 0. Confirm-down must be at least 1, and digest-seconds at most 3600. Each error names the
  // option.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--shard", "0/4"},
                                             {"--shard", "5/4"},
                                             {"--shard", "4"},
                                             {"--shard", "1/0"},
                                             {"--webhook-kind", "teams"},
                                             {"--confirm-down", "0"},
                                             {"--digest-seconds", "3601"},
                                             {"--metrics", ""}}) {
    HeadlessOptions ignored;
    EXPECT_FALSE(ParseHeadlessOptions(bad, &ignored, &error)) << bad[0] << " " << bad[1];
    EXPECT_NE(error.find(bad[0]), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace qp
