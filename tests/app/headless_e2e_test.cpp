// The headless mode against loopback sites: in-process for a large list, and the real binary
// for what only a process shows (exit codes, a stop by SIGTERM).
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/headless_run.h"
#include "app/http_site_client.h"
#include "program_run.h"
#include "test_server.h"
#include "tls_test_server.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::ReadAll;
using test::Script;

class HeadlessE2eTest : public ::testing::Test {
 protected:
  HeadlessE2eTest()
      : dir_(fs::temp_directory_path() / ("qp-headless-e2e-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
    server_.SetHandler([](const test::ReceivedRequest& r) {
      if (r.target.starts_with("/silent")) return Script();  // never answers
      // Answers the status probe at once and never the page fetch (which sends a Referer).
      if (r.target.starts_with("/slowpage") && !r.Header("Referer").empty()) return Script();
      if (r.target.starts_with("/slow")) {
        return Script().Pause(1500).Send(HttpResponse("HTTP/1.1 200 OK", {}, "late"));
      }
      return Script().Send(r.target.starts_with("/bad")
                               ? HttpResponse("HTTP/1.1 404 Not Found", {}, "")
                               : HttpResponse("HTTP/1.1 200 OK", {}, "ok"));
    });
  }
  ~HeadlessE2eTest() override { fs::remove_all(dir_); }

  std::string SiteFile(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& p : paths) text += server_.Url(p) + "\n";
    std::string path = (dir_ / ("sites" + std::to_string(files_++) + ".txt")).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  fs::path dir_;
  int files_ = 0;
  test::TestServer server_;
};

TEST_F(HeadlessE2eTest, OnceOverAThousandSites) {
  std::vector<std::string> paths;
  for (int i = 0; i < 1000; ++i) paths.push_back((i % 4 == 0 ? "/bad/" : "/good/") + std::to_string(i));
  HeadlessOptions options;
  options.sitesPath = SiteFile(paths);
  options.rounds = 1;
  options.threads = "200";
  options.format = OutputFormat::kJsonl;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int code;
  {
    HeadlessRun run(options, "", MakeHttpSiteClient, out, err);
    ASSERT_EQ(run.Prepare(), 0);
    code = run.Run();
  }
  std::string lines = ReadAll(out);
  std::string summary = ReadAll(err);
  std::fclose(out);
  std::fclose(err);
  EXPECT_EQ(code, 1);
  EXPECT_NE(summary.find("1000 sites, 250 abnormal"), std::string::npos) << summary;
  size_t count = 0, abnormal404 = 0, normal200 = 0;
  for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = lines.substr(at, end - at);
    ++count;
    if (line.find("/bad/") != std::string::npos && line.find("\"state\":1,\"status\":\"404|") != std::string::npos) ++abnormal404;
    if (line.find("/good/") != std::string::npos && line.find("\"state\":0,\"status\":\"200|") != std::string::npos) ++normal200;
  }
  EXPECT_EQ(count, 1000u);
  EXPECT_EQ(abnormal404, 250u);
  EXPECT_EQ(normal200, 750u);
}

using test::ProcessResult;

// Runs the program with `args`; `afterStart` runs while it does (given its pid).
ProcessResult RunProgram(const std::vector<std::string>& args,
                         const std::function<void(pid_t)>& afterStart = {}) {
  return test::RunProcess(QP_BINARY, args, {}, afterStart);
}

TEST_F(HeadlessE2eTest, ExitCodesOfTheProgram) {
  const std::string settings = (dir_ / "none.ini").string();  // missing: defaults
  std::ofstream{settings};
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  } cases[] = {
      {{"--headless", "--settings", settings, "--once", "--sites", SiteFile({"/good/1", "/good/2"})},
       0, "2 sites, 0 abnormal"},
      {{"--headless", "--settings", settings, "--once", "--sites", SiteFile({"/good/1", "/bad/2"})},
       1, "2 sites, 1 abnormal"},
      {{"--headless", "--frobnicate"}, 2, "unknown option: --frobnicate"},
      {{"--headless", "--settings", settings, "--sites", (dir_ / "absent.txt").string()}, 2,
       "absent.txt"},
      // Nothing that is not a list crashes the program or reads without end.
      {{"--headless", "--settings", settings, "--sites", dir_.string() + "/"}, 2, "it is a folder"},
      {{"--headless", "--settings", settings, "--sites", "/dev/zero"}, 2, "it is not a file"},
      // No number makes the monitor hammer a site.
      {{"--headless", "--settings", settings, "--interval", "nan", "--sites", SiteFile({"/good/1"})},
       2, "'nan'"},
      {{"--headless", "--settings", settings, "--interval", "inf", "--sites", SiteFile({"/good/1"})},
       2, "'inf'"},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunProgram(c.args);
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  ProcessResult help = RunProgram({"--headless", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--sites", "--timeout", "--threads", "--interval", "--codes",
                             "--no-status", "--invert-codes", "--phrases", "--invert-phrases",
                             "--once", "--rounds", "--format", "--settings", "--ca-file"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

TEST_F(HeadlessE2eTest, ChecksGoToTheHistoryAndTheReportReadsThem) {
  const std::string settings = (dir_ / "none.ini").string();
  std::ofstream{settings};
  const std::string sites = SiteFile({"/good/1", "/bad/2"});
  const std::string history = (dir_ / "Qilvan·Pelorin-history.db").string();  // the default
  for (int run = 0; run < 2; ++run) {
    ProcessResult r = RunProgram({"--headless", "--settings", settings, "--once", "--sites", sites});
    ASSERT_EQ(r.exitCode, 1) << r.err;
  }
  ASSERT_TRUE(fs::exists(history));

  ProcessResult report = RunProgram({"--report", "--history", history, "--format", "jsonl"});
  ASSERT_EQ(report.exitCode, 0) << report.err;
  const std::string good = server_.Url("/good/1"), bad = server_.Url("/bad/2");
  std::string goodLine, badLine;
  for (size_t at = 0, end; (end = report.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = report.out.substr(at, end - at);
    if (line.find("\"" + good + "\"") != std::string::npos) goodLine = line;
    if (line.find("\"" + bad + "\"") != std::string::npos) badLine = line;
  }
  EXPECT_NE(goodLine.find("\"uptime\":100.000,\"checks\":2,\"failures\":0,\"incidents\":0,"
                          "\"state\":\"up\""), std::string::npos) << goodLine;
  EXPECT_NE(badLine.find("\"uptime\":0.000,\"checks\":2,\"failures\":2,\"incidents\":1,"
                         "\"state\":\"down\""), std::string::npos) << badLine;
  EXPECT_NE(badLine.find("\"last_reason\":\"status\""), std::string::npos) << badLine;

  ProcessResult csv = RunProgram({"--report", "--history", history, "--format=csv", "--since=7d"});
  EXPECT_EQ(csv.out.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(csv.out.find("address,uptime_percent,checks,failures,incidents,state,since,"
                         "p50_ms,p95_ms,last_reason\r\n"), std::string::npos);

  // --no-history writes nothing; a history file that is no database is named once, and the
  // checks are reported as ever.
  fs::remove(history);
  ProcessResult none = RunProgram({"--headless", "--settings", settings, "--once", "--no-history",
                                   "--sites", sites});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_FALSE(fs::exists(history));
  const std::string corrupt = (dir_ / "corrupt.db").string();
  std::ofstream(corrupt, std::ios::binary) << std::string(5000, 'z');
  ProcessResult broken = RunProgram({"--headless", "--settings", settings, "--once", "--history",
                                     corrupt, "--format", "jsonl", "--sites", sites});
  EXPECT_EQ(broken.exitCode, 1) << broken.err;
  EXPECT_EQ(std::count(broken.out.begin(), broken.out.end(), '\n'), 2) << broken.out;
  size_t told = 0;
  for (size_t at = 0; (at = broken.err.find("without history", at)) != std::string::npos; ++at) ++told;
  EXPECT_EQ(told, 1u) << broken.err;
  EXPECT_EQ(fs::file_size(corrupt), 5000u);

  ProcessResult missing = RunProgram({"--report", "--history", (dir_ / "absent.db").string()});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("absent.db"), std::string::npos) << missing.err;
}

TEST_F(HeadlessE2eTest, APrivateCaIsTrustedWhenItsFileIsGiven) {
  test::TestCertificates certificates;
  test::TlsTestServer tls(certificates.File("valid.pem"), certificates.File("valid.key"),
                          [](const std::string&) { return HttpResponse("HTTP/1.1 200 OK", {}, "ok"); });
  const std::string settings = (dir_ / "none.ini").string();
  std::ofstream{settings};
  // The certificate names 127.0.0.1, so no name needs resolving.
  const std::string sites = (dir_ / "tls.txt").string();
  std::ofstream(sites) << "https://127.0.0.1:" << tls.port() << "/\n";
  ProcessResult trusted = RunProgram({"--headless", "--settings", settings, "--once", "--sites",
                                      sites, "--ca-file", certificates.File("ca.pem")});
  EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
  EXPECT_NE(trusted.out.find("\t0\t200|"), std::string::npos) << trusted.out;

  for (const std::string& bad : {(dir_ / "absent.pem").string(), dir_.string()}) {
    ProcessResult r = RunProgram({"--headless", "--settings", settings, "--once", "--sites", sites,
                                  "--ca-file", bad});
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_NE(r.err.find("cannot read the CA file"), std::string::npos) << r.err;
  }
}

TEST_F(HeadlessE2eTest, SigtermStopsAsTheStopButtonDoes) {
  const std::string settings = (dir_ / "none.ini").string();
  std::ofstream{settings};
  // No --once: only the signal ends the run. It comes while the slow site's check is under
  // way, and the run waits for that check as the stop button does.
  std::string sites = SiteFile({"/good/1", "/slow/1"});
  auto begin = std::chrono::steady_clock::now();
  ProcessResult r = RunProgram(
      {"--headless", "--settings", settings, "--sites", sites, "--timeout", "5"}, [](pid_t pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(pid, SIGTERM);
      });
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("/good/1\t0\t200|"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/slow/1\t0\t200|"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("2 sites, 0 abnormal"), std::string::npos) << r.err;
  EXPECT_GE(took, std::chrono::milliseconds(1400));
}

TEST_F(HeadlessE2eTest, ASecondSignalAbandonsTheChecksUnderWay) {
  const std::string settings = (dir_ / "none.ini").string();
  std::ofstream{settings};
  // The silent site's check would take four 1 s attempts and 1+2+3+4 s of waiting.
  std::string sites = SiteFile({"/good/1", "/silent/1"});
  auto begin = std::chrono::steady_clock::now();
  ProcessResult r = RunProgram(
      {"--headless", "--settings", settings, "--sites", sites, "--timeout", "1"}, [](pid_t pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGINT);
      });
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(r.exitCode, 1) << r.err;  // the silent site was never judged
  EXPECT_EQ(r.out.find("/silent/1"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("2 sites, 0 abnormal, 1 not checked"), std::string::npos) << r.err;
  EXPECT_LT(took, std::chrono::seconds(4));

  // A page fetch cut short by the second signal gives no verdict either: its empty page would
  // otherwise read as "phrase not found".
  r = RunProgram({"--headless", "--settings", settings, "--sites",
                  SiteFile({"/slowpage/1", "/slowpage/2"}), "--timeout", "30", "--phrases", "x"},
                 [](pid_t pid) {
                   std::this_thread::sleep_for(std::chrono::milliseconds(300));
                   kill(pid, SIGTERM);
                   std::this_thread::sleep_for(std::chrono::milliseconds(200));
                   kill(pid, SIGINT);
                 });
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("2 sites, 0 abnormal, 2 not checked"), std::string::npos) << r.err;
}

// Waits (at most 10 s) until `signal`, sent to the process `pid`, is no longer pending for it:
// its signal watcher has taken it.
void WaitUntilTaken(pid_t pid, int signal) {
  const uint64_t bit = uint64_t{1} << (signal - 1);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < limit) {
    std::string path = "/proc/";
    path += std::to_string(pid);
    path += "/status";
    std::ifstream status(path);
    std::string line;
    bool pending = false;
    while (std::getline(status, line)) {
      if (line.starts_with("ShdPnd:") || line.starts_with("SigPnd:")) {
        pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
      }
    }
    if (!pending) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The second Ctrl-C ends the program at once, not at the time-outs of the requests under way,
// and leaves the settings file as it was with no journal beside it. Twenty times in a row, with
// 5,000 sites that never answer.
TEST_F(HeadlessE2eTest, ASecondSignalEndsTheProgramAtOnce) {
  // Everything runs slower under the sanitizers; ThreadSanitizer's exit alone, with the 300
  // worker threads it watches, takes about a second here. The limits are far below the 30 s
  // time-outs the program must not wait for, and above what a busy neighbour costs: CI runs two
  // tests at once on two cores, and a plain run once took 259 ms so.
#if defined(__SANITIZE_THREAD__)
  const auto limit = std::chrono::milliseconds(3000);
#elif defined(__SANITIZE_ADDRESS__)
  const auto limit = std::chrono::milliseconds(2000);
#else
  const auto limit = std::chrono::milliseconds(1000);
#endif
  const std::string settings = (dir_ / "kept.ini").string();
  const std::string settingsBytes = "[\xD6\xF7\xBD\xE7\xC3\xE6]\r\nx=1";
  std::ofstream(settings, std::ios::binary) << settingsBytes;
  const auto settingsTime = fs::last_write_time(settings);
  std::vector<std::string> paths;
  for (int i = 0; i < 5000; ++i) paths.push_back("/silent/" + std::to_string(i));
  const std::string sites = SiteFile(paths);
  // Without a history file: this measures the abandoning of the checks under way. Closing the
  // history takes 0-5 ms of it (measured around the writer's end); the kill test and the
  // history test above cover that file.
  for (int run = 0; run < 20; ++run) {
    std::chrono::steady_clock::time_point second;
    ProcessResult r = RunProgram({"--headless", "--settings", settings, "--sites", sites,
                                  "--timeout", "30", "--threads", "300", "--no-history"},
                                 [&second](pid_t pid) {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(400));
                                   kill(pid, SIGINT);
                                   // Two signals of a kind that arrive before the first is
                                   // taken are one: wait until the program has taken it.
                                   WaitUntilTaken(pid, SIGINT);
                                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                   second = std::chrono::steady_clock::now();
                                   kill(pid, SIGINT);
                                 });
    const auto took = std::chrono::steady_clock::now() - second;
    EXPECT_LT(took, limit) << "run " << run << ": "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                           << " ms";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("5000 sites, 0 abnormal"), std::string::npos) << r.err;
  }
  std::ifstream in(settings, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), settingsBytes);
  EXPECT_EQ(fs::last_write_time(settings), settingsTime);
  EXPECT_FALSE(fs::exists(settings + ".journal"));
}

}  // namespace
}  // namespace qp
