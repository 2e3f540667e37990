#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qp {
namespace {

TEST(SplitCommandLineTest, WordsAsAShellReadsThemWithoutOne) {
  const struct {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"notify-send  网站\t变化", {"notify-send", "网站", "变化"}},
      {"sh -c 'cat > \"$0\"' /tmp/x", {"sh", "-c", "cat > \"$0\"", "/tmp/x"}},
      {R"(a "b \"c\" \$d" e\ f)", {"a", "b \"c\" $d", "e f"}},
      {"''", {""}},
      {"echo $HOME;rm", {"echo", "$HOME;rm"}},  // no variables, no command separators
  };
  for (const auto& c : cases) {
    std::vector<std::string> words;
    std::string error;
    ASSERT_TRUE(SplitCommandLine(c.line, &words, &error)) << c.line << ": " << error;
    EXPECT_EQ(words, c.words) << c.line;
  }
  for (const char* bad : {"", "   ", "sh -c 'unclosed", "a \"b"}) {
    std::vector<std::string> words;
    std::string error;
    EXPECT_FALSE(SplitCommandLine(bad, &words, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(RunChildTest, InputExitStderrAndNothingElseOfOurs) {
  // A descriptor of ours without close-on-exec, as a library may leave one; high, so that it
  // cannot be the one ls opens for the folder it lists.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int leaky = ::dup2(opened, 57);
  ::close(opened);
  ASSERT_EQ(leaky, 57);
  const ChildOutcome child = RunChild(
      {"sh", "-c", "read line; echo \"got $line\" >&2; ls /proc/self/fd >&2; exit 7"},
      "hello\n", 10000, nullptr);
  ::close(leaky);
  EXPECT_TRUE(child.started) << child.error;
  EXPECT_EQ(child.exitCode, 7);
  EXPECT_FALSE(child.timedOut);
  EXPECT_TRUE(child.errText.starts_with("got hello\n")) << child.errText;
  // 0, 1, 2, and the folder ls reads; never ours.
  const std::string fds = child.errText.substr(std::string("got hello\n").size());
  std::string listed = "\n";
  listed += fds;
  std::string ours = "\n";
  ours += std::to_string(leaky);
  ours += '\n';
  EXPECT_EQ(listed.find(ours), std::string::npos) << fds;

  const ChildOutcome missing = RunChild({"/nonexistent/qp-command"}, "", 10000, nullptr);
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.empty());
}

}  // namespace
}  // namespace qp
