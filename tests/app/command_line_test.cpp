// The program's command line as an operator scripts it: the real binary, its errors (exit 2 with
// a reason), the forms its input takes, its output choices, the progress line and the stop
// notice, and the window ended by a signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "program_run.h"
#include "test_server.h"
#include "text/text_codec.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::ProcessResult;
using test::ProcessSetup;
using test::Script;

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Runs in a network namespace of its own where the test can make one (as root): a run that
// wrongly fell back on a built-in list could reach no site from there.
ProcessSetup Isolated() {
  ProcessSetup setup;
  if (geteuid() == 0) setup.wrapper = {"unshare", "-n"};
  return setup;
}

class CommandLineTest : public ::testing::Test {
 protected:
  CommandLineTest()
      : dir_(fs::temp_directory_path() / ("qp-command-line-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
    server_.SetHandler([this](const test::ReceivedRequest& r) {
      if (r.target.starts_with("/slow")) {
        return Script().Pause(1500).Send(HttpResponse("HTTP/1.1 200 OK", {}, "late"));
      }
      // Working and not working by turns.
      if (r.target.starts_with("/flip")) {
        return Script().Send(flips_++ % 2 == 0 ? HttpResponse("HTTP/1.1 200 OK", {}, "ok")
                                               : HttpResponse("HTTP/1.1 404 Not Found", {}, ""));
      }
      return Script().Send(r.target.starts_with("/bad")
                               ? HttpResponse("HTTP/1.1 404 Not Found", {}, "")
                               : HttpResponse("HTTP/1.1 200 OK", {}, "ok"));
    });
    settings_ = Write("none.ini", "[x]\r\n");
  }
  ~CommandLineTest() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  ProcessResult Run(const std::vector<std::string>& args, const ProcessSetup& setup = {},
                    const std::function<void(pid_t)>& afterStart = {}) {
    return test::RunProcess(QP_BINARY, args, setup, afterStart);
  }

  // A headless run over the test's settings file, without history.
  ProcessResult Headless(std::vector<std::string> args, const ProcessSetup& setup = {}) {
    args.insert(args.begin(), {"--headless", "--settings", settings_, "--no-history"});
    return Run(args, setup);
  }

  fs::path dir_;
  std::string settings_;
  std::atomic<int> flips_{0};
  test::TestServer server_;
};

TEST_F(CommandLineTest, EveryUsageOrInputErrorExitsWithTwoAndSaysWhy) {
  const std::string site = "http://127.0.0.1:1/";
  const std::string folder = (dir_ / "folder").string();
  fs::create_directories(folder);
  const std::string commentsOnly = Write("comments.txt", "# nothing yet\n  # nor here\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      // Unreadable inputs.
      {{"--headless", "--settings", settings_, "--sites", folder + "/"}, "it is a folder"},
      {{"--headless", "--settings", folder, "--sites", commentsOnly},
       "cannot read the settings file"},
      {{"--headless", "--settings", (dir_ / "absent.ini").string(), site},
       "cannot read the settings file"},
      {{"--headless", "--settings", settings_, "--sites", commentsOnly}, "holds no address"},
      {{"--headless", "--settings", settings_, "--sites", "-"}, "standard input is empty"},
      {{"--headless", "--settings", settings_, "--output",
        (dir_ / "no" / "such" / "out.tsv").string(), site},
       "cannot write the output file"},
      // No list given: nothing is checked, least of all sites nobody named.
      {{"--headless", "--settings", settings_},
       "no site list: give --sites FILE, addresses as arguments, or save a list in the window"},
      // The window's command line refuses what it does not know.
      {{"--sites", commentsOnly, "--once"}, "option --sites belongs to the headless mode"},
      {{"--once"}, "option --once belongs to the headless mode"},
      {{"--bogus"}, "unknown option: --bogus"},
      {{"example.com"}, "unexpected argument: example.com"},
      {{"--headless", "--bogus"}, "unknown option: --bogus"},
      // Numbers out of range, in both forms.
      {{"--headless", "--settings", settings_, "--timeout", "0", site}, "--timeout"},
      {{"--headless", "--settings", settings_, "--interval=-1", site}, "not '-1'"},
      {{"--headless", "--settings", settings_, "--threads", "-5", site}, "not '-5'"},
      {{"--headless", "--settings", settings_, "--rounds=0", site}, "not '0'"},
      {{"--headless", "--once=yes", site}, "option --once takes no value"},
      {{"--headless", "--quiet", "--only-changes", site}, "exclude each other"},
      {{"--headless", "--sites"}, "option --sites needs a value"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Run(c.args, Isolated());
    EXPECT_EQ(r.exitCode, 2) << testing::PrintToString(c.args) << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos)
        << testing::PrintToString(c.args) << "\n" << r.err;
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
  }

  // With no display the window says so, rather than Qt aborting.
  ProcessSetup noDisplay = Isolated();
  noDisplay.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
  ProcessResult window = Run({}, noDisplay);
  EXPECT_EQ(window.exitCode, 2) << window.err;
  EXPECT_NE(window.err.find("--headless"), std::string::npos) << window.err;
}

TEST_F(CommandLineTest, SitesComeFromFilesStandardInputAndArguments) {
  const std::string good = server_.Url("/good/1"), bad = server_.Url("/bad/1");
  // Comments, a repeated address (kept, and named once), an option given with "=".
  const std::string file = Write("sites.txt", "# our sites\n" + good + "\n  # the shop\n" + bad +
                                                  "\n" + good + "\n" + bad + "\n");
  ProcessResult r = Headless({"--once", "--sites=" + file});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(Count(r.out, good + "\t0\t200|"), 2u) << r.out;
  EXPECT_EQ(Count(r.out, bad + "\t1\t404|"), 2u) << r.out;
  EXPECT_EQ(r.out.find('#'), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.err, "listed more than once"), 1u) << r.err;
  EXPECT_NE(r.err.find("2 addresses are listed more than once (first: " + good + ")"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("4 sites, 2 abnormal"), std::string::npos) << r.err;

  // Standard input, then addresses after the options, one of them after "--".
  ProcessSetup piped;
  piped.input = good + "\n";
  r = Headless({"--once", "--sites", "-", server_.Url("/good/2"), "--", server_.Url("/bad/2")},
               piped);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.out.find(good + "\t0\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(server_.Url("/good/2") + "\t0\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(server_.Url("/bad/2") + "\t1\t"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("3 sites, 1 abnormal"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("more than once"), std::string::npos) << r.err;
}

TEST_F(CommandLineTest, CodesThatCanNeverMatchAreNamedButStillUsed) {
  ProcessResult r = Headless({"--once", "--codes", "2xx|200,301| 301 |200", server_.Url("/good")});
  EXPECT_EQ(r.exitCode, 0) << r.err;  // 200 is in the list and matches
  for (const char* piece : {"'2xx'", "'200,301'", "' 301 '"}) {
    EXPECT_EQ(Count(r.err, std::string("warning: ") + piece + " in --codes"), 1u) << r.err;
  }
  EXPECT_EQ(Count(r.err, "in --codes"), 3u) << r.err;

  // Compared as they stand: "200,301" is no list of two, so a 200 is abnormal.
  r = Headless({"--once", "--codes=200,301", server_.Url("/good")});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.out.find("\t1\t200|"), std::string::npos) << r.out;
}

TEST_F(CommandLineTest, OutputChoices) {
  const std::string steady = server_.Url("/good/1"), flip = server_.Url("/flip/1");
  // Three rounds: the steady site's state never changes, the flipping one's every time.
  ProcessResult r =
      Headless({"--rounds", "3", "--interval", "1", "--only-changes", steady, flip});
  EXPECT_EQ(Count(r.out, steady + "\t"), 1u) << r.out;
  EXPECT_EQ(Count(r.out, flip + "\t0\t"), 2u) << r.out;
  EXPECT_EQ(Count(r.out, flip + "\t1\t"), 1u) << r.out;
  EXPECT_NE(r.err.find("2 sites, 0 abnormal"), std::string::npos) << r.err;

  r = Headless({"--once", "-q", steady, server_.Url("/bad/1")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("2 sites, 1 abnormal"), std::string::npos) << r.err;

  // --output replaces what the file held, and nothing goes to standard output.
  const std::string output = Write("out.jsonl", "old lines\n");
  r = Headless({"--once", "--format", "jsonl", "--output=" + output, steady});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::ifstream in(output, std::ios::binary);
  const std::string written(std::istreambuf_iterator<char>(in), {});
  EXPECT_TRUE(written.starts_with("{\"row\":0,\"address\":\"" + steady + "\"")) << written;
  EXPECT_EQ(Count(written, "\n"), 1u) << written;
}

TEST_F(CommandLineTest, TheProgressLineIsDrawnOnATerminalAndNowhereElse) {
  const std::vector<std::string> args = {"--headless", "--settings", settings_, "--no-history",
                                         "--once", "--quiet", server_.Url("/good/1"),
                                         server_.Url("/slow/1")};
  // script gives the program a terminal for its standard output and error.
  std::vector<std::string> words = {QP_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  ProcessResult onTerminal =
      test::RunProcess("script", {"-qec", test::ShellQuoted(words), "/dev/null"});
  EXPECT_EQ(onTerminal.exitCode, 0) << onTerminal.out << onTerminal.err;
  EXPECT_NE(onTerminal.out.find("\r\033[Kpass 1: 1/2 checked, 0 abnormal, 1 in flight"),
            std::string::npos)
      << onTerminal.out;
  // Erased before the messages and the summary, which start clean lines.
  const size_t summary = onTerminal.out.find("2 sites, 0 abnormal");
  ASSERT_NE(summary, std::string::npos) << onTerminal.out;
  // At the start of a line: after a line break, or after the progress line's erasure.
  const std::string before = onTerminal.out.substr(0, summary);
  EXPECT_TRUE(before.ends_with("\n") || before.ends_with("\r\033[K")) << onTerminal.out;
  EXPECT_NE(onTerminal.out.find("\r\033[KQilvan·Pelorin: "), std::string::npos) << onTerminal.out;
  // About 15 redraws at most over the 1.5 s: ten a second, and only when the line changes.
  EXPECT_LE(Count(onTerminal.out, "pass 1:"), 17u) << onTerminal.out;

  ProcessResult piped = Run(args);
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.err.find("pass 1"), std::string::npos) << piped.err;
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
  EXPECT_EQ(piped.err.find('\033'), std::string::npos) << piped.err;
}

TEST_F(CommandLineTest, TheFirstSignalSaysWhatTheStopWaitsFor) {
  // The slow site's check is under way when Ctrl-C comes; with a 5 s time-out one check takes
  // at most 4 x 5 + 1 + 2 + 3 + 4 = 30 s.
  ProcessResult r = Run({"--headless", "--settings", settings_, "--no-history", "--timeout", "5",
                         server_.Url("/good/1"), server_.Url("/slow/1")},
                        {}, [](pid_t pid) {
                          std::this_thread::sleep_for(std::chrono::milliseconds(700));
                          kill(pid, SIGINT);
                        });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("stopping: waiting for 1 checks under way (at most about 30 s); Ctrl-C "
                       "again abandons them\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("2 sites, 0 abnormal"), std::string::npos) << r.err;
}

TEST_F(CommandLineTest, VersionAndHelp) {
  EXPECT_STREQ(QP_VERSION, "1.0.1.0");  // the window's title gives the same
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--headless", "--version"}}) {
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.starts_with("qilvan-pelorin 1.0.1.0")) << r.out;
  }
  ProcessResult help = Run({"--headless", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* text : {"--codes '200|301|100|302'", "4 x timeout + 1 + 2 + 3 + 4 s",
                           "--only-changes", "--quiet", "--output FILE", "--sites FILE",
                           "- reads standard input", "[ADDRESS...]"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
}

TEST_F(CommandLineTest, TheSettingsFileIsReadAsGbkAndAUtf8OneIsNamed) {
  const std::string site = server_.Url("/good/settings");
  const std::string utf8 = "[主界面]\r\n按钮输入网站列表.标记=" + site + "\r\n";
  std::string gbk;
  ASSERT_TRUE(Utf8ToText(utf8, &gbk));
  ASSERT_NE(gbk, utf8);

  ProcessResult r = Run({"--headless", "--settings", Write("gbk.ini", gbk), "--no-history",
                         "--once"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(site + "\t0\t200|"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;

  // The same text saved as UTF-8: its section and keys are other bytes, so nothing is found,
  // and the warning tells why.
  const std::string utf8Path = Write("utf8.ini", utf8);
  r = Run({"--headless", "--settings", utf8Path, "--no-history", "--once"}, Isolated());
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("warning: the settings file " + utf8Path +
                       " is UTF-8; it is read as GBK, as the window reads it"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("no site list"), std::string::npos) << r.err;
}

#ifdef QP_WITH_UI
// Whether the process `pid` has a handler of its own for `signal`.
bool Catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("SigCgt:")) {
      return (std::stoull(line.substr(7), nullptr, 16) & (uint64_t{1} << (signal - 1))) != 0;
    }
  }
  return false;
}

// SIGTERM (a logout, systemctl stop) and SIGINT (Ctrl-C in the starting terminal) close the
// window as its close button does: exit code 0, the settings saved, no journal left beside them.
// (The history's write-ahead log stays by design: the next opening reads it.)
TEST_F(CommandLineTest, ASignalClosesTheWindowAsTheCloseButtonDoes) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // The settings file is made beside the program, so the program runs from a folder of ours.
    const fs::path folder = dir_ / ("window" + std::to_string(signal));
    fs::create_directories(folder);
    const fs::path program = folder / "qilvan-pelorin";
    fs::copy_file(QP_BINARY, program);
    ProcessSetup setup = Isolated();
    setup.env = {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", folder.string()},
                 {"XDG_DATA_HOME", folder.string()}};
    bool caught = false;
    ProcessResult r = test::RunProcess(program.string(), {}, setup, [&](pid_t pid) {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!(caught = Catches(pid, signal)) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      kill(pid, signal);
    });
    ASSERT_TRUE(caught) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string section;
    ASSERT_TRUE(Utf8ToText("[主界面]", &section));
    std::string key;
    ASSERT_TRUE(Utf8ToText("按钮输入网站列表.标记=", &key));
    std::ifstream in(folder / "Qilvan·Pelorin.ini", std::ios::binary);
    const std::string saved(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(saved.find(section), std::string::npos);
    EXPECT_NE(saved.find(key), std::string::npos);
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.ends_with(".journal")) << name;
    }
  }
}
#endif

}  // namespace
}  // namespace qp
