/*
 * Tests the fetch layer: splitting addresses, merging cookie strings, and fetching pages through
 * FetchPageWinInet, FetchDirect, FetchOnWorker and WorkerFetch. The network tests run against a
 * scripted loopback TestServer. The FetchTest fixture answers each path from a route table,
 * defaulting to 200 with body "ok", and inspects the last request the server received. Most fetch
 * tests run the same call twice, once directly and once through the worker, so that both paths are
 * held to one behaviour. The timing tests measure elapsed milliseconds around calls that must give
 * up at their limit.
 */
#include "http/wininet_fetch.h"

#include "http/http_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/body_decoding.h"
#include "test_server.h"
#include "text/literal.h"

namespace qp {
namespace {

using test::GzipBytes;
using test::HttpResponse;
using test::ReceivedRequest;
using test::Script;
using test::TestServer;
using Clock = std::chrono::steady_clock;

const std::string kUtf8Chinese = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
// The User-Agent that the direct fetch test expects when the call supplies no agent of its own.
const std::string kDefaultAgent =
    "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/30.0.1599.101 Safari/537.36";

// Uses the steady clock, so changes to the wall clock cannot distort the timing bounds.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The cases show that the host is lower-cased and the port shows in HostOf only when explicit. The
// port defaults to 80 for http or no scheme and 443 for https; a non-numeric port gives 0. A query
// with no slash gets "/" put before it, and IPv6 brackets are kept.
TEST(AddressParts, SplitAnAddress) {
  const struct {
    const char* address;
    const char* host;
    const char* hostWithPort;
    int32_t port;
    const char* path;
  } cases[] = {
      {"http://Example.COM:8080/Path?Q=1", "example.com", "example.com:8080", 8080, "/Path?Q=1"},
      {"example.com", "example.com", "example.com", 80, "/"},
      {"https://a.b/x", "a.b", "a.b", 443, "/x"},
      {"HTTPS://A.B/Deep/x", "a.b", "a.b", 443, "/Deep/x"},
      {"https://a.b:8443/", "a.b", "a.b:8443", 8443, "/"},
      {"http://a.com?q=1", "a.com", "a.com", 80, "/?q=1"},
      {"http://a.com:81?q=/x", "a.com", "a.com:81", 81, "/?q=/x"},
      {"http://a.com:abc/", "a.com", "a.com:abc", 0, "/"},
      {"http://[::1]:8080/x", "[::1]", "[::1]:8080", 8080, "/x"},
      {"http://[::1]/x", "[::1]", "[::1]", 80, "/x"},
      {"http://www.a.com/a.com/x", "www.a.com", "www.a.com", 80, "/a.com/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(HostOf(c.address), c.host);
    EXPECT_EQ(HostOf(c.address, true), c.hostWithPort);
    EXPECT_EQ(PortOf(c.address), c.port);
    EXPECT_EQ(PathOf(c.address), c.path);
  }
}

TEST(AddressParts, LowerCaseSparesTwoByteCharacters) {
  // B2 41 is one character whose second byte is "A"; lowering it would make another one.
  EXPECT_EQ(HostOf("http://\xB2\x41.CN/"), "\xB2\x41.cn");
}

// The response's cookies come first, then the caller's remaining ones. A response value "deleted"
// removes that cookie from the merged string, and duplicates collapse. The response string is
// rewritten with no space after each semicolon. For example, "a=1; b=2" merged with "a=3; c=4"
// gives "a=3; c=4; b=2".
TEST(MergeCookies, ResponseWinsAndDeletes) {
  const struct {
    const char* own;
    const char* response;
    const char* merged;
    const char* responseAfter;
  } cases[] = {
      {"a=1; b=2", "a=3; c=4", "a=3; c=4; b=2", "a=3;c=4"},
      {"a=1; b=2", "b=deleted", "a=1", "b=deleted"},
      {"a=1; b=2", "", "a=1; b=2", ""},
      {"", "a=1; b=2", "a=1; b=2", "a=1;b=2"},
      {"a = 1 ; a=1", "", "a=1", ""},
      {"x=1", "x=1", "x=1", "x=1"},
      {"flag; a=1", "flag", "flag; a=1", "flag"},
      {"a=1;", "c=2;", "c=2; a=1", "c=2;"},
      {"a=x=y", "a=deleted; a=2", "a=2", "a=deleted;a=2"},
      {"", "", "", ""},
  };
  // Fresh copies for each case, since MergeCookies rewrites both strings in place.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.own) + " <- " + c.response);
    std::string own = c.own;
    std::string response = c.response;
    MergeCookies(&own, &response);
    EXPECT_EQ(own, c.merged);
    EXPECT_EQ(response, c.responseAfter);
  }
}

// A blank address, a limit under one second and an address that is only a fragment all return ""
// at once. The fragment is still cut from *url and the body is cleared, and the 200 ms bound shows
// that no call waited on a connection.
TEST(FetchOnWorker, GivesUpAtOnceWithoutAnAddressOrTime) {
  const auto start = Clock::now();
  EXPECT_EQ(FetchOnWorker("  ", "GET", "", "", "", "", false, 5000, nullptr, nullptr), "");
  // A limit under a second is no time at all.
  std::string url = "http://127.0.0.1:9/#x";
  std::string body = "stale";
  EXPECT_EQ(HttpRequest().FetchPageWinInet(&url, "", nullptr, 0.5f, "", nullptr, "", nullptr, "", false,
                             nullptr, &body),
            "");
  EXPECT_EQ(url, "http://127.0.0.1:9/");
  EXPECT_EQ(body, "");
  url = "#only";
  EXPECT_EQ(HttpRequest().FetchPageWinInet(&url), "");
  EXPECT_EQ(url, "");
  EXPECT_LT(MsSince(start), 200);
}

// A loopback server whose answer depends on the request path; the process-wide cookie store
// starts empty for every test.
class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearFetchCookies();
    // The query is dropped before lookup, so "/page?q=1" finds the route stored under "/page".
    server_.SetHandler([this](const ReceivedRequest& request) {
      const std::string path = request.target.substr(0, request.target.find('?'));
      // The same lock that Route and the tests take when they change routes_.
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = routes_.find(path);
      if (it != routes_.end()) return it->second;
      return Script().Send(HttpResponse("HTTP/1.1 200 OK", {}, "ok"));
    });
  }

  void Route(const std::string& path, std::string response) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The response becomes a one-step Script that is sent to every request for this path.
    routes_[path] = Script().Send(response);
  }

  ReceivedRequest Last() const {
    const auto all = server_.Requests();
    // Returns an empty request when nothing arrived, so later checks fail instead of reading past
    // an empty list.
    return all.empty() ? ReceivedRequest{} : all.back();
  }

  // The names of `request` among `names`, in the order they arrived.
  static std::vector<std::string> OrderOf(const ReceivedRequest& request,
                                          const std::vector<std::string>& names) {
    // Keeps the order in which the request carried the headers and drops any name not in the list.
    std::vector<std::string> order;
    for (const auto& name : request.HeaderNames()) {
      if (std::find(names.begin(), names.end(), name) != names.end()) order.push_back(name);
    }
    return order;
  }

  std::mutex mutex_;
  std::map<std::string, Script> routes_;  // guarded by mutex_
  TestServer server_;
};

// This test uses the direct path, selected by true in the tenth argument.
TEST_F(FetchTest, DirectFetchSendsItsHeaderBlockAndMergesCookies) {
  Route("/page", HttpResponse("HTTP/1.1 200 OK",
                              {"Content-Type: text/html; charset=UTF-8",
                               "set-cookie: a=1; path=/", "Set-Cookie: b=2"},
                              kUtf8Chinese));
  std::string url = server_.Url("/page?q=1#part");
  int32_t mode = 0;
  std::string cookies = "b=0; c=3";
  std::string newCookies;
  std::string body;
  const std::string text = HttpRequest().FetchPageWinInet(&url, "", &mode, 5, "", nullptr, "", &cookies,
                                            "X-One: 1", true, &newCookies, &body);
  EXPECT_EQ(text, LiteralText("中文"));
  EXPECT_EQ(mode, 2) << "the headers declare UTF-8";
  EXPECT_EQ(body, kUtf8Chinese);
  // The fragment "#part" is cut from the address written back, and that shortened address is also
  // sent as the Referer.
  EXPECT_EQ(url, server_.Url("/page?q=1"));
  // Response cookies a=1 and b=2 come first, with b=2 replacing the caller's b=0, and the caller's
  // c=3 follows.
  EXPECT_EQ(cookies, "a=1; b=2; c=3");
  EXPECT_EQ(newCookies, "a=1;b=2");

  const ReceivedRequest request = Last();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/page?q=1");
  EXPECT_EQ(request.Header("X-One"), "1");
  EXPECT_EQ(request.Header("Referer"), url);
  EXPECT_EQ(request.Header("Accept"), "*/*");
  EXPECT_EQ(request.Header("Accept-Language"), "zh-cn");
  EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.Header("Cookie"), "b=0; c=3") << "sent as given, merged only afterwards";
  EXPECT_EQ(request.Header("User-Agent"), kDefaultAgent);
  EXPECT_EQ(request.body, "");
  // The caller's extra header goes out before the fixed ones, which keep this order.
  EXPECT_EQ(OrderOf(request, {"X-One", "Referer", "Accept", "Accept-Language", "Content-Type",
                              "Cookie"}),
            (std::vector<std::string>{"X-One", "Referer", "Accept", "Accept-Language",
                                      "Content-Type", "Cookie"}));
}

// Split at CRLF, the headers form three lines. The first holds a bare LF and the second a bare CR,
// so both are dropped whole and neither Evil header arrives.
TEST_F(FetchTest, LineWithALoneLineBreakIsNotSent) {
  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "worker");
    std::string url = server_.Url("/");
    HttpRequest().FetchPageWinInet(&url, "", nullptr, 5, "", nullptr, "", nullptr,
                     "X-Bad: a\nEvil: 1\r\nX-Good: b\rEvil: 2\r\nX-Fine: c", direct);
    // Many servers end a line at a bare LF: the whole line stays away, not just its tail.
    for (const char* name : {"X-Bad", "X-Good", "Evil"}) {
      bool found = false;
      Last().Header(name, &found);
      EXPECT_FALSE(found) << name;
    }
    EXPECT_EQ(Last().Header("X-Fine"), "c");
  }
}

// WorkerFetch writes its results into the record's own slots. The address slot gets the body, the
// method slot gets the response cookies each ended by ";", and the cookies slot gets the raw
// response head. The other slots checked below are left as they were.
TEST_F(FetchTest, WorkerRecordComesBackWithTheResults) {
  Route("/record", HttpResponse("HTTP/1.1 200 OK", {"Set-Cookie: n=5; path=/", "Set-Cookie: m=6"},
                                "done"));
  RequestRecord record = {server_.Url("/record"), "POST", "", "X-Two: 2", "k=v", "s=1",
                          LiteralText("假")};
  const RequestRecord sent = record;
  WorkerFetch(&record);

  EXPECT_EQ(record[kRecordAddress], "done");
  EXPECT_EQ(record[kRecordMethod], "n=5;m=6;");
  EXPECT_TRUE(record[kRecordCookies].starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(record[kRecordCookies].find("Set-Cookie: m=6\r\n"), std::string::npos);
  EXPECT_TRUE(record[kRecordCookies].ends_with("\r\n\r\n"));
  for (size_t item : {kRecordProxy, kRecordHeaders, kRecordBody, kRecordNoRedirect}) {
    EXPECT_EQ(record[item], sent[item]) << "item " << item;
  }

  const ReceivedRequest request = Last();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, "k=v");
  EXPECT_EQ(request.Header("X-Two"), "2");
  // The Referer is the address the record held before the results overwrote it.
  EXPECT_EQ(request.Header("Referer"), sent[kRecordAddress]);
  EXPECT_EQ(request.Header("Accept-Language"), "zh-cn");
  EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
  // "k=v" is three bytes.
  EXPECT_EQ(request.Header("Content-Length"), "3");
  EXPECT_EQ(request.Header("Cookie"), "s=1");
  EXPECT_TRUE(request.Header("Accept").starts_with("image/gif, image/bmp"));
}

// On the worker path, the returned text is decoded from the compressed body while the body
// argument gets the raw bytes. New cookies come back as "k=1;", with a trailing semicolon, unlike
// the direct path's "a=1;b=2".
TEST_F(FetchTest, WorkerFetchDecodesTheBody) {
  Route("/zip", HttpResponse("HTTP/1.1 200 OK",
                             {"Content-Type: text/html; charset=utf-8", "Set-Cookie: k=1; path=/"},
                             GzipBytes(kUtf8Chinese)));
  std::string url = server_.Url("/zip");
  int32_t mode = 0;
  std::string newCookies;
  std::string body;
  EXPECT_EQ(HttpRequest().FetchPageWinInet(&url, "", &mode, 5, "", nullptr, "", nullptr, "", false,
                             &newCookies, &body),
            LiteralText("中文"));
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(newCookies, "k=1;");
  EXPECT_EQ(body, GzipBytes(kUtf8Chinese)) << "the raw body stays compressed";
}

// Post text alone selects POST and is copied into the byte buffer. A filled byte buffer with empty
// text still gives GET with no body.
TEST_F(FetchTest, PostOnlyWithPostText) {
  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "worker");
    std::string url = server_.Url("/form");
    std::string postBytes;
    HttpRequest().FetchPageWinInet(&url, "a=1", nullptr, 5, "", &postBytes, "", nullptr, "", direct);
    EXPECT_EQ(postBytes, "a=1") << "filled from the text and written back";
    EXPECT_EQ(Last().method, "POST");
    EXPECT_EQ(Last().body, "a=1");

    postBytes = "b=2";
    HttpRequest().FetchPageWinInet(&url, "", nullptr, 5, "", &postBytes, "", nullptr, "", direct);
    EXPECT_EQ(Last().method, "GET") << "bytes alone make no POST";
    EXPECT_EQ(Last().body, "");
  }
}

// Both paths follow a 302 to the final page. FetchDirect with its follow flag false returns "" and
// leaves the 302 head in raw; with it true, raw starts with the final 200 head.
TEST_F(FetchTest, RedirectsAreFollowedAndOnlyTheLastHeadersCount) {
  Route("/from", HttpResponse("HTTP/1.1 302 Found", {"Location: /to"}, ""));
  Route("/to", HttpResponse("HTTP/1.1 200 OK", {"X-Final: yes"}, "arrived"));
  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "worker");
    std::string url = server_.Url("/from");
    EXPECT_EQ(HttpRequest().FetchPageWinInet(&url, "", nullptr, 5, "", nullptr, "", nullptr, "", direct),
              "arrived");
  }
  std::string raw;
  EXPECT_EQ(FetchDirect(server_.Url("/from"), "GET", "", 5, nullptr, "", nullptr, nullptr, "",
                        true, &raw),
            "arrived");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw;
  EXPECT_EQ(FetchDirect(server_.Url("/from"), "GET", "", 5, nullptr, "", nullptr, nullptr, "",
                        false, &raw),
            "");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 302 Found\r\n")) << raw;
}

// The store keeps sid=abc from the first response and sends it whenever the caller passes empty
// cookies. A non-empty cookie string is sent instead of the store's, not merged with it.
TEST_F(FetchTest, StoreKeepsCookiesUnlessTheCallerSendsItsOwn) {
  Route("/set", HttpResponse("HTTP/1.1 200 OK", {"Set-Cookie: sid=abc; path=/"}, ""));
  Route("/set-worker", HttpResponse("HTTP/1.1 200 OK", {"Set-Cookie: w=9; path=/"}, ""));
  auto fetch = [&](const std::string& path, std::string cookies, bool direct) {
    std::string url = server_.Url(path);
    HttpRequest().FetchPageWinInet(&url, "", nullptr, 5, "", nullptr, "", &cookies, "", direct);
    return Last().Header("Cookie");
  };
  EXPECT_EQ(fetch("/set", "", true), "");
  EXPECT_EQ(fetch("/check", "", true), "sid=abc") << "the store sends what it kept";
  EXPECT_EQ(fetch("/check", "own=1", true), "own=1") << "own cookies replace the store's";
  EXPECT_EQ(fetch("/check", "", false), "sid=abc");

  // The worker hands the response's cookies to the store even when it sent its own.
  EXPECT_EQ(fetch("/set-worker", "own=1", false), "own=1");
  const std::string stored = fetch("/check", "", true);
  EXPECT_NE(stored.find("sid=abc"), std::string::npos) << stored;
  EXPECT_NE(stored.find("w=9"), std::string::npos) << stored;

  // With the store cleared, nothing is sent when the caller has no cookies.
  ClearFetchCookies();
  EXPECT_EQ(fetch("/check", "", true), "");
}

TEST_F(FetchTest, ProxyReceivesTheWholeAddress) {
  // Only the proxy (the loopback server) is contacted; the named host is never looked up.
  std::string raw;
  const std::string proxy = "127.0.0.1:" + std::to_string(server_.port());
  // The proxy receives the absolute address as its request target and is answered by the fixture's
  // default "ok" route.
  EXPECT_EQ(FetchDirect("http://site.invalid/x?y=1", "GET", "", 5, nullptr, proxy, nullptr,
                        nullptr, "", true, &raw),
            "ok");
  EXPECT_EQ(Last().target, "http://site.invalid/x?y=1");
}

TEST_F(FetchTest, BodyStopsAtTheCap) {
  // One MiB over the cap, so the cut is visible; the 10 second limit leaves time to read it all.
  const std::string big(kMaxFetchedBodyBytes + (1u << 20), 'x');
  Route("/big", HttpResponse("HTTP/1.1 200 OK", {}, big));
  const std::string body = FetchDirect(server_.Url("/big"), "GET", "", 10, nullptr, "", nullptr,
                                       nullptr, "", true, nullptr);
  EXPECT_EQ(body.size(), kMaxFetchedBodyBytes);
}

TEST_F(FetchTest, WorkerIsAbandonedAtTheLimit) {
  server_.SetScript(Script());  // accepts and never answers
  std::string url = server_.Url("/silent");
  std::string body = "stale";
  const auto start = Clock::now();
  // 1.9 s is truncated to whole seconds, so the worker is abandoned at 1000 ms, and the stale body
  // is cleared.
  EXPECT_EQ(HttpRequest().FetchPageWinInet(&url, "", nullptr, 1.9f, "", nullptr, "", nullptr, "", false,
                             nullptr, &body),
            "");
  const int64_t elapsed = MsSince(start);
  EXPECT_GE(elapsed, 990) << "the limit is the whole seconds, 1000 ms";
  EXPECT_LT(elapsed, 1400) << "the caller does not wait for the worker";
  EXPECT_EQ(body, "");

  // The abandoned worker drops its connection by itself soon after.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // Polls for up to 5 seconds rather than sleeping a fixed time, so the test ends as soon as the
  // connection closes.
  while (server_.OpenConnections() > 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(server_.OpenConnections(), 0u);
}

TEST_F(FetchTest, WorkerWithoutATimeOutWaitsForALateAnswer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock directly because Route cannot add a pause before the response.
    routes_["/late"] = Script().Pause(300).Send(HttpResponse("HTTP/1.1 200 OK", {}, "late"));
  }
  std::string url = server_.Url("/late");
  // 0 seconds means the long default limit, not none at all.
  EXPECT_EQ(HttpRequest().FetchPageWinInet(&url, "", nullptr, 0.0f, "", nullptr, "", nullptr, "", false),
            "late");
}

TEST_F(FetchTest, DirectFetchTimesOutOnASilentServer) {
  server_.SetScript(Script());
  const auto start = Clock::now();
  EXPECT_EQ(FetchDirect(server_.Url("/silent"), "GET", "", 1, nullptr, "", nullptr, nullptr, "",
                        true, nullptr),
            "");
  const int64_t elapsed = MsSince(start);
  EXPECT_GE(elapsed, 990);
  // The wide upper bound allows for closing the connection after the limit.
  EXPECT_LT(elapsed, 3000);
}

}  // namespace
}  // namespace qp
