// The whole road of a check against a loopback server: run loop, workers, site check, the real
// HTTP client and the body decoding.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>

#include "app/http_site_client.h"
#include "engine/monitor.h"
#include "test_server.h"
#include "test_support.h"
#include "text/literal.h"
#include "text/text_codec.h"

namespace qp {
namespace {

using test::HttpResponse;
using test::Script;

using test::QuietMessages;
using test::Utf8;

std::string Gbk(std::string_view utf8) { return test::T(utf8); }

class SiteCheckE2eTest : public ::testing::Test {
 protected:
  SiteCheckE2eTest() {
    server_.SetHandler([this](const test::ReceivedRequest& r) {
      std::lock_guard lock(routesMutex_);
      auto it = routes_.find(r.target);
      return it == routes_.end() ? Script().Send(HttpResponse("HTTP/1.1 404 Not Found", {}, ""))
                                 : it->second;
    });
    MonitorCalls calls;
    calls.clientFactory = MakeHttpSiteClient;
    calls.checkFinished = [this](int, const ReportRow&, const CheckRecord&) {
      int n = ++finished_;
      if (afterCheck_) afterCheck_(n);
      if (n == target_) pump_.Post([this] { monitor_->Loop().Click(); });
    };
    monitor_ = std::make_unique<Monitor>(clock_, pump_, messages_, std::move(calls));
    Settings().SetText(TextSetting::kTimeout, "1");
    Settings().SetText(TextSetting::kThreads, "20");
  }

  void Route(const std::string& path, Script script) {
    std::lock_guard lock(routesMutex_);
    routes_[path] = std::move(script);
  }
  void Route(const std::string& path, const std::string& response) {
    Route(path, Script().Send(response));
  }

  MonitorSettings& Settings() { return monitor_->Settings(); }
  SiteLists& Lists() { return monitor_->Lists(); }

  // Runs until `checks` checks have ended, then stops as the button does.
  void Run(const std::vector<std::string>& paths, int checks = -1) {
    std::string sites;
    for (const std::string& p : paths) sites += server_.Url(p) + "\r\n";
    Settings().SetText(TextSetting::kSiteList, sites);
    finished_ = 0;
    target_ = checks < 0 ? static_cast<int>(paths.size()) : checks;
    monitor_->Loop().Click();
  }

  // The row of `path` as UTF-8: state, then columns 1..3.
  std::vector<std::string> RowOf(const std::string& path) {
    for (int i = 0; i < Lists().RowCount(ListId::kAll); ++i) {
      ReportRow r = Lists().Row(ListId::kAll, i);
      if (r.texts[kColAddress] == server_.Url(path)) {
        return {std::to_string(r.state), Utf8(r.texts[1]), Utf8(r.texts[2]), Utf8(r.texts[3])};
      }
    }
    return {};
  }

  size_t RequestsTo(const std::string& path) {
    size_t n = 0;
    for (const auto& r : server_.Requests()) n += r.target == path ? 1 : 0;
    return n;
  }

  std::mutex routesMutex_;
  std::map<std::string, Script> routes_;
  test::TestServer server_;  // after the routes its thread reads, so it stops before they go
  SystemClock clock_;
  QueuedEventPump pump_;
  QuietMessages messages_;
  std::atomic<int> finished_{0};
  std::atomic<int> target_{-1};
  std::function<void(int finished)> afterCheck_;  // on the check's thread
  std::unique_ptr<Monitor> monitor_;
};

TEST_F(SiteCheckE2eTest, StatusConditionAgainstRealAnswers) {
  // The slow cases (four attempts, 1+2+3+4 s of waiting) run side by side in one run.
  Route("/ok", HttpResponse("HTTP/1.1 200 OK", {}, "fine"));
  Route("/moved", HttpResponse("HTTP/1.1 302 Found", {"Location: /missing"}, ""));
  Route("/silent", Script());
  Route("/continue", Script().Send("HTTP/1.1 100 Continue\r\n\r\n"));
  Run({"/ok", "/missing", "/moved", "/silent", "/continue"});

  EXPECT_EQ(RowOf("/ok")[0], "0");
  EXPECT_EQ(RowOf("/ok")[1], "200|访问正常(OK)");
  EXPECT_EQ(RowOf("/missing"),
            (std::vector<std::string>{"1", "404|该文档已经不存在(Not Found)", "无查询",
                                      RowOf("/missing")[3]}));
  EXPECT_EQ(RequestsTo("/missing"), 1u);
  EXPECT_EQ(RowOf("/moved")[1], "302|文档已被临时性转移到新页面(Found)");  // not followed
  EXPECT_EQ(RowOf("/silent")[1], "0|访问异常，没有信号");
  EXPECT_EQ(RowOf("/silent")[0], "1");
  EXPECT_EQ(RequestsTo("/silent"), 4u);
  // Only "100 Continue" and then nothing: the request object waits for a final answer that
  // never comes, so the check sees no answer and retries as for one.
  EXPECT_EQ(RequestsTo("/continue"), 4u);
  EXPECT_EQ(RowOf("/continue")[1], "0|访问异常，没有信号");
  // Four attempts of 1 s plus 1+2+3+4 s of waiting.
  const std::string silentTime = RowOf("/silent")[3];
  ASSERT_NE(silentTime.find(" 秒"), std::string::npos) << silentTime;
  EXPECT_GE(std::stod(silentTime), 10.0);

  EXPECT_EQ(Lists().RowCount(ListId::kAbnormal), 3);
  EXPECT_EQ(Lists().Title(ListId::kAbnormal), AbnormalTitle(3));
  EXPECT_EQ(Lists().Title(ListId::kAll), AllSitesTitle(5));
}

TEST_F(SiteCheckE2eTest, InvertedStatusListAndBothConditionsOff) {
  Route("/ok", HttpResponse("HTTP/1.1 200 OK", {}, ""));
  Route("/error", HttpResponse("HTTP/1.1 500 Internal Server Error", {}, ""));
  Settings().SetText(TextSetting::kStatusCodes, "200");
  Settings().SetChecked(CheckSetting::kInvertStatus, true);
  Run({"/ok", "/error"});
  EXPECT_EQ(RowOf("/ok")[0], "1");
  EXPECT_EQ(RowOf("/error")[0], "0");

  Settings().SetChecked(CheckSetting::kByStatus, false);
  const size_t before = server_.RequestCount();
  Run({"/ok", "/error"});
  EXPECT_EQ(server_.RequestCount(), before);  // no request at all
  EXPECT_EQ(RowOf("/ok"),
            (std::vector<std::string>{"0", "无查询", "无查询", RowOf("/ok")[3]}));
  EXPECT_NE(RowOf("/ok")[3].find(" 毫秒"), std::string::npos);
}

TEST_F(SiteCheckE2eTest, ContentConditionFindsThePhraseInEveryEncoding) {
  auto html = [](const char* charset) {
    return std::string("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                       "charset=") +
           charset + "\"></head><body>中文 Needle</body></html>";
  };
  auto bytesIn = [&](const char* charset, const char* iconvName) {
    std::string bytes;
    EXPECT_TRUE(ConvertCharset("UTF-8", iconvName, html(charset), &bytes));
    return bytes;
  };
  Route("/gbk", HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/html"}, bytesIn("gbk", "GBK")));
  Route("/utf8", HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/html; charset=utf-8"},
                              bytesIn("utf-8", "UTF-8")));
  Route("/big5", HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/html"},
                              bytesIn("big5", "BIG5")));
  Route("/gzip", HttpResponse("HTTP/1.1 200 OK",
                              {"Content-Type: text/html", "Content-Encoding: gzip"},
                              test::GzipBytes(bytesIn("gbk", "GBK"))));
  Route("/other", HttpResponse("HTTP/1.1 200 OK", {}, "nothing here"));
  Settings().SetChecked(CheckSetting::kByContent, true);
  Settings().SetText(TextSetting::kContent, Gbk("missing|中文 NEEDLE"));
  Run({"/gbk", "/utf8", "/big5", "/gzip", "/other", "/missing"});

  // The position counts bytes of the page as GBK text, where each Chinese character is two.
  const struct {
    const char* path;
    const char* charset;
  } pages[] = {{"/gbk", "gbk"}, {"/utf8", "utf-8"}, {"/big5", "big5"}, {"/gzip", "gbk"}};
  for (const auto& p : pages) {
    const size_t at = Gbk(html(p.charset)).find(Gbk("中文")) + 1;
    EXPECT_EQ(RowOf(p.path), (std::vector<std::string>{"0", "200|访问正常(OK)",
                                                       std::to_string(at), RowOf(p.path)[3]}))
        << p.path;
  }
  EXPECT_EQ(RowOf("/other"), (std::vector<std::string>{"1", "200|访问正常(OK)", "找不到",
                                                       RowOf("/other")[3]}));
  // The status failed first, so no search was made.
  EXPECT_EQ(RowOf("/missing")[2], "无查询");
}

TEST_F(SiteCheckE2eTest, ASiteTurningNormalLeavesTheAbnormalList) {
  Route("/a", HttpResponse("HTTP/1.1 503 Service Unavailable", {}, ""));
  Route("/b", HttpResponse("HTTP/1.1 503 Service Unavailable", {}, ""));
  Settings().SetText(TextSetting::kInterval, "0.5");
  std::atomic<int> abnormalAfterFirstChecks{-1};
  afterCheck_ = [&](int finished) {
    if (finished != 2) return;
    // Both sites were found down; from now on they answer.
    abnormalAfterFirstChecks = Lists().RowCount(ListId::kAbnormal);
    Route("/a", HttpResponse("HTTP/1.1 200 OK", {}, ""));
    Route("/b", HttpResponse("HTTP/1.1 200 OK", {}, ""));
  };
  Run({"/a", "/b"}, 4);
  EXPECT_EQ(abnormalAfterFirstChecks.load(), 2);
  EXPECT_EQ(Lists().RowCount(ListId::kAbnormal), 0);
  EXPECT_EQ(Lists().Title(ListId::kAbnormal), AbnormalTitle(0));
  EXPECT_EQ(RowOf("/a")[0], "0");
}

TEST_F(SiteCheckE2eTest, EveryCheckOpensAConnectionOfItsOwn) {
  // A keep-alive server: it would let every later check ride the first check's connection.
  Route("/alive", HttpResponse("HTTP/1.1 200 OK", {"Connection: keep-alive"}, "ok"));
  Settings().SetText(TextSetting::kInterval, "0.1");
  Run({"/alive"}, 10);
  EXPECT_EQ(RequestsTo("/alive"), 10u);
  EXPECT_EQ(server_.AcceptedConnections(), 10u);
}

TEST_F(SiteCheckE2eTest, ASiteThatStopsAcceptingConnectionsIsReportedDownByTheNextCheck) {
  // The first answer keeps its connection open and the listener goes away: a crashed server
  // whose old sockets linger, or a firewall that now drops new connections.
  server_.SetHandler([this](const test::ReceivedRequest&) {
    server_.StopListening();
    return Script().Send(HttpResponse("HTTP/1.1 200 OK", {"Connection: keep-alive"}, "ok"));
  });
  Settings().SetText(TextSetting::kInterval, "0.1");
  std::atomic<int> firstState{-1};
  afterCheck_ = [&](int finished) {
    if (finished == 1) firstState = std::stoi(RowOf("/dying")[0]);
  };
  Run({"/dying"}, 2);
  EXPECT_EQ(firstState.load(), 0);
  EXPECT_EQ(RowOf("/dying")[0], "1");
  EXPECT_EQ(RowOf("/dying")[1], "0|访问异常，没有信号");
  EXPECT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(Lists().RowCount(ListId::kAbnormal), 1);
}

// Never-checked rows are due at once, also with the real uptime clock and an interval far
// longer than the test: a fake clock that starts at 0 would hide a due rule that counts from 0.
TEST_F(SiteCheckE2eTest, NeverCheckedRowsAreDueAtOnceWithTheRealClock) {
  Route("/a", HttpResponse("HTTP/1.1 200 OK", {}, ""));
  Route("/b", HttpResponse("HTTP/1.1 200 OK", {}, ""));
  Settings().SetText(TextSetting::kInterval, "100000");
  const auto start = std::chrono::steady_clock::now();
  Run({"/a", "/b"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(RowOf("/a")[0], "0");
  EXPECT_EQ(RowOf("/b")[0], "0");
}

// Two rows with one address share one abnormal row: the second abnormal verdict finds the row the
// first put there, and the first normal verdict takes it away for both.
TEST_F(SiteCheckE2eTest, RowsWithTheSameAddressShareOneAbnormalRow) {
  Route("/twice", HttpResponse("HTTP/1.1 503 Service Unavailable", {}, ""));
  Route("/other", HttpResponse("HTTP/1.1 503 Service Unavailable", {}, ""));
  Settings().SetText(TextSetting::kInterval, "1");
  std::atomic<int> abnormalAfterFirstPass{-1};
  afterCheck_ = [&](int finished) {
    if (finished != 3) return;
    abnormalAfterFirstPass = Lists().RowCount(ListId::kAbnormal);
    Route("/twice", HttpResponse("HTTP/1.1 200 OK", {}, ""));
  };
  Run({"/twice", "/other", "/twice"}, 6);
  EXPECT_EQ(abnormalAfterFirstPass.load(), 2);
  EXPECT_EQ(Lists().RowCount(ListId::kAll), 3);
  ASSERT_EQ(Lists().RowCount(ListId::kAbnormal), 1);
  EXPECT_EQ(Lists().Row(ListId::kAbnormal, 0).texts[kColAddress], server_.Url("/other"));
  EXPECT_EQ(Lists().Title(ListId::kAbnormal), AbnormalTitle(1));
}

}  // namespace
}  // namespace qp
