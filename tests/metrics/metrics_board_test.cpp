/*
 * Tests metric exposition: label escaping, choosing a format from an Accept header, and rendering
 * by MetricsBoard. The fixture board watches three addresses; one holds non-ASCII characters and
 * quotes, and one is never recorded. It is built with version, revision and shard 2 of 3. Tests
 * record site samples by row index, render Prometheus or OpenMetrics text and search it for exact
 * lines. The last test also runs promtool on the output.
 */
#include "metrics/metrics_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>

#include "metrics/exposition.h"

namespace qp {
namespace {

// Backslash, double quote and newline are escaped; non-ASCII bytes pass through unchanged.
TEST(ExpositionTest, LabelValuesAreEscapedAsTheFormatsRequire) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"http://a.test/", "http://a.test/"},
      {"http://例子.test/?q=\"x\"", "http://例子.test/?q=\\\"x\\\""},
      {"a\\b", "a\\\\b"},
      {"line\nbreak", "line\\nbreak"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendLabelValue(&out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// OpenMetrics wins whenever the Accept header lists it, even beside text/plain; anything else,
// including an empty header, gives Prometheus.
TEST(ExpositionTest, AcceptPicksTheFormat) {
  EXPECT_EQ(FormatForAccept("application/openmetrics-text;version=1.0.0,text/plain;q=0.5"),
            ExpositionFormat::kOpenMetrics);
  EXPECT_EQ(FormatForAccept("text/plain"), ExpositionFormat::kPrometheus);
  EXPECT_EQ(FormatForAccept(""), ExpositionFormat::kPrometheus);
}

class MetricsBoardTest : public ::testing::Test {
 protected:
  MetricsBoardTest()
      : board_({"http://a.test/", "http://例子.test/\"q\"", "http://never.test/"},
               BoardInfo{"1.2.3", "abc123", 2, 3}) {}

  // The reason defaults to empty, as for a successful check.
  static SiteSample Sample(bool ok, int status, int ms, int64_t unixMs, const char* reason = "") {
    SiteSample s;
    s.ok = ok;
    s.status = status;
    s.ms = ms;
    s.unixMs = unixMs;
    s.reason = reason;
    return s;
  }

  MetricsBoard board_;
};

// Worked figures: 1060000 ms renders as 1060.000 seconds. Site 0's since-time stays at its first
// up sample, 1000.000, and site 1's at its first failure, 1000.500. The four samples, 120, 2500,
// 80 and 3000 ms, put 1 under 0.1 s and 3 under 2.5 s, with a sum of 5.700. Row 7 counts nowhere.
TEST_F(MetricsBoardTest, SitesShowTheirLastCheckAndSinceWhen) {
  board_.Record(0, Sample(true, 200, 120, 1000000));
  board_.Record(1, Sample(false, 0, 2500, 1000500, "refused"));
  board_.Record(0, Sample(true, 301, 80, 1060000));   // still up: since stays
  board_.Record(1, Sample(false, 0, 3000, 1061000, "tls:expired"));
  board_.Record(7, Sample(true, 200, 1, 1));  // out of range: ignored
  const std::string text = board_.Render(ExpositionFormat::kPrometheus);
  for (const char* line : {
           "qp_site_up{address=\"http://a.test/\"} 1\n",
           "qp_site_up{address=\"http://例子.test/\\\"q\\\"\"} 0\n",
           "qp_site_status_code{address=\"http://a.test/\"} 301\n",
           "qp_site_response_seconds{address=\"http://a.test/\"} 0.080\n",
           "qp_site_last_check_timestamp_seconds{address=\"http://a.test/\"} 1060.000\n",
           "qp_site_state_since_timestamp_seconds{address=\"http://a.test/\"} 1000.000\n",
           "qp_site_state_since_timestamp_seconds{address=\"http://例子.test/\\\"q\\\"\"} 1000.500\n",
           "qp_site_failure_reason{address=\"http://例子.test/\\\"q\\\"\",reason=\"tls:expired\"} 1\n",
           "qp_checks_total{result=\"normal\"} 2\n",
           "qp_checks_total{result=\"abnormal\"} 2\n",
           "qp_check_duration_seconds_bucket{le=\"0.1\"} 1\n",
           "qp_check_duration_seconds_bucket{le=\"2.5\"} 3\n",
           "qp_check_duration_seconds_bucket{le=\"+Inf\"} 4\n",
           "qp_check_duration_seconds_sum 5.700\n",
           "qp_sites 3\n",
           "qp_build_info{version=\"1.2.3\",revision=\"abc123\"} 1\n",
           "qp_shard_info{shard=\"2\",shards=\"3\"} 1\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
  // A site never checked has no series yet; a normal site has no reason.
  EXPECT_EQ(text.find("never.test"), std::string::npos);
  EXPECT_EQ(text.find("qp_site_failure_reason{address=\"http://a.test/\""), std::string::npos);
  // The reason went with the state change: up again, no reason left.
  board_.Record(1, Sample(true, 200, 10, 1070000));
  EXPECT_EQ(board_.Render(ExpositionFormat::kPrometheus).find("qp_site_failure_reason{"),
            std::string::npos);
}

// With a budget of 2 threads, the first full pass of 4000, 2000 and 6000 ms gives 12 s / 2 =
// 6.000. A later pass of 60000, 100 and 100 ms gives 60.2 s / 2 = 30.100. All 303 checks lie at or
// under 60 s.
TEST_F(MetricsBoardTest, APassTakesTheLastChecksTimeOverTheThreads) {
  board_.SetThreadBudget(2);
  auto check = [this](int row, int checkMs) {
    SiteSample s = Sample(true, 200, 10, 1000);
    s.checkMs = checkMs;
    board_.Record(row, s);
  };
  check(0, 4000);
  check(1, 2000);
  // Fewer checks than sites: no pace yet.
  EXPECT_EQ(board_.Render(ExpositionFormat::kPrometheus).find("qp_pass_duration_seconds "),
            std::string::npos);
  check(2, 6000);
  EXPECT_NE(board_.Render(ExpositionFormat::kPrometheus).find("qp_pass_duration_seconds 6.000\n"),
            std::string::npos);
  // One slow site is one slow check per pass, whatever it does to the other sites' order: the
  // figure follows the checks as they come and never grows on its own.
  for (int round = 0; round < 100; ++round) {
    check(0, 60000);
    check(1, 100);
    check(2, 100);
  }
  EXPECT_NE(board_.Render(ExpositionFormat::kPrometheus).find("qp_pass_duration_seconds 30.100\n"),
            std::string::npos);
  // The histogram is of whole checks.
  EXPECT_NE(board_.Render(ExpositionFormat::kPrometheus)
                .find("qp_check_duration_seconds_bucket{le=\"60\"} 303\n"),
            std::string::npos);
}

// OpenMetrics TYPE lines name the family without the _total or _info suffix, bucket bounds print
// as "1.0", and the text ends with "# EOF".
TEST_F(MetricsBoardTest, OpenMetricsNamesFamiliesAndEnds) {
  board_.Record(0, Sample(true, 200, 100, 1000));
  const std::string text = board_.Render(ExpositionFormat::kOpenMetrics);
  EXPECT_NE(text.find("# TYPE qp_checks counter\nqp_checks_total{"), std::string::npos);
  EXPECT_NE(text.find("# TYPE qp_build info\nqp_build_info{"), std::string::npos);
  EXPECT_NE(text.find("qp_check_duration_seconds_bucket{le=\"1.0\"} 1\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("# EOF\n"));
  EXPECT_FALSE(board_.Render(ExpositionFormat::kPrometheus).ends_with("# EOF\n"));
}

TEST_F(MetricsBoardTest, PromtoolAcceptsTheOutput) {
  // The in-flight source and refresh interval are set so those series are linted too.
  board_.SetInFlightSource([] { return 5; });
  board_.SetRefreshIntervalMs(100000);
  board_.Record(0, Sample(true, 200, 100, 1000));
  board_.Record(1, Sample(false, 0, 100, 1000, "dns"));
  board_.Record(2, Sample(false, 404, 100, 1000, "status"));
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("qp-metrics-" + std::to_string(::getpid()));
  std::ofstream(file) << board_.Render(ExpositionFormat::kPrometheus);
  ASSERT_EQ(std::system("command -v promtool > /dev/null"), 0)
      << "promtool is missing: install Debian's prometheus package (scripts/install-deps.sh)";
  // stderr is merged in, so any remark promtool prints is captured.
  const std::string command = "promtool check metrics < " + file.string() + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string said;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) said.append(buffer, n);
  const int status = ::pclose(pipe);
  // The file is removed before the checks, so a failed expectation still removes it.
  std::filesystem::remove(file);
  EXPECT_EQ(status, 0) << said;
  // A zero exit status is not enough: any printed lint remark also fails the test.
  EXPECT_EQ(said, "") << "promtool's lint found something";
}

}  // namespace
}  // namespace qp
