/*
 * Tests HttpRequest against a scripted local TestServer: address completion in Open, header
 * completion, phase time-outs, numbered options, body choice, response and cookie readers, the
 * status and sibling probes, and the page fetch with its headers, cookies, decodings, redirects,
 * wait, proxy and body cap. The fixture maps each request path to a script, and its routes must be
 * registered before the first request because the handler reads them on the server thread. Two
 * time-out tests use a bare listener that never accepts, to stall the send or connect phase. Each
 * case uses a fresh HttpRequest unless it checks state kept on one object.
 */
#include "http/http_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http/transfer.h"
#include "test_server.h"
#include "test_support.h"
#include "text/literal.h"

namespace qp {
namespace {

using test::HttpResponse;
using test::ReceivedRequest;
using test::Script;
using test::TestServer;
using Clock = std::chrono::steady_clock;

using test::SecondsSince;

// A server whose answer depends on the request target; unknown targets get "200 OK".
class HttpRequestTest : public ::testing::Test {
 protected:
  // The handler is installed once per test. Paths without a route fall back to a 200 "ok" answer,
  // which several tests rely on, e.g. "/get", "/page" and "/silent-nothing-here".
  void SetUp() override {
    server_.SetHandler([this](const ReceivedRequest& request) {
      // When there is no '?', find gives npos and substr keeps the whole target, so "/p?x=1" and
      // "/p" both match route "/p".
      std::string path = request.target.substr(0, request.target.find('?'));
      for (const auto& [route, script] : routes_) {
        // Routes are searched in registration order and the first match wins, so a path registered
        // twice keeps its first script.
        if (route == path) return script;
      }
      return Script().Send(HttpResponse("HTTP/1.1 200 OK", {}, "ok"));
    });
  }

  // Routes are set before any request is made (the handler reads them on the server thread).
  void Route(std::string path, Script script) { routes_.emplace_back(std::move(path), script); }
  // Wraps hand-built response text in a one-step script, for answers HttpResponse cannot express,
  // such as a 100 Continue followed by a 202.
  void Route(std::string path, std::string response) {
    Route(std::move(path), Script().Send(response));
  }
  std::string Url(std::string_view path) { return server_.Url(path); }
  // Gives an empty ReceivedRequest when nothing has arrived, so a failed request shows up as a
  // mismatch instead of indexing an empty list.
  ReceivedRequest LastRequest() {
    auto requests = server_.Requests();
    return requests.empty() ? ReceivedRequest{} : requests.back();
  }

  std::vector<std::pair<std::string, Script>> routes_;
  TestServer server_;
};

// ---- The thin operations ---------------------------------------------------------------------

TEST(HttpRequestOpen, CompletesTheAddressInTheCallersVariable) {
  static const struct {
    const char* given;
    const char* completed;
  } cases[] = {
      {"", ""},
      {"HTTPS://Example.test/a", "HTTPS://Example.test/a"},
      {"Http://example.test", "Http://example.test"},
      {"ftp://x", "http://ftp://x"},
      {"#top", "http://"},
      {"example.test/p?q=1#part#more", "http://example.test/p?q=1"},
      {" example.test", "http:// example.test"},  // not trimmed
  };
  for (const auto& c : cases) {
    HttpRequest request;
    std::string url = c.given;
    request.Open("GET", &url);
    EXPECT_EQ(url, c.completed) << "given: " << c.given;
  }
}

TEST(HttpRequestHeaders, RefererGetsASchemeOnlyWhenItHasNone) {
  static const struct {
    const char* name;
    const char* value;
    const char* sent;
  } cases[] = {
      {"REFERER", "", "http://"},
      {"Referer", "HTTPS://x.test/#a", "HTTPS://x.test/#a"},
      {"referer", "x.test/p#a", "http://x.test/p#a"},
      {"X-Referer", "x.test", "x.test"},
      {"Origin", "x.test", "x.test"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    std::string value = c.value;
    request.SetRequestHeader(c.name, &value);
    EXPECT_EQ(value, c.sent) << c.name << ": " << c.value;
  }
}

// First case: every value below one takes the 300 ms resolve value, so the receive phase gives up
// after about 300 ms. Second case: -5 and 0 both become 300, but receive keeps its own 900 ms, so
// the call ends after about 0.9 s.
TEST(HttpRequestTimeouts, BelowOneTheyTakeTheResolveValue) {
  TestServer server;
  // The server accepts and reads the request but sends nothing, so only a time-out can end the
  // request.
  server.SetScript(Script());  // never answers
  static const struct {
    int32_t resolve, connect, send, receive;
    double atLeast, below;  // seconds until a blocking request gives up
  } cases[] = {
      {300, 0, 0, 0, 0.2, 0.8},   // all four are 300 ms: no phase waits without limit
      {300, -5, 0, 900, 0.8, 1.6},  // the receive time-out is its own
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.SetTimeouts(c.resolve, c.connect, c.send, c.receive);
    std::string url = server.Url("/");
    request.Open("GET", &url, false);
    auto start = Clock::now();
    request.Send();
    double took = SecondsSince(start);
    // Status 0 is what a request that never got a response reports.
    EXPECT_EQ(request.Status(), 0);
    EXPECT_GE(took, c.atLeast) << c.receive;
    EXPECT_LT(took, c.below) << c.receive;
  }
}

// A loopback listener that never accepts. The kernel still completes handshakes while its
// queue has room, and keeps what those connections send until the buffer is full.
class SilentListener {
 public:
  // sin_port is left at zero, so bind lets the kernel pick a free port, and getsockname writes the
  // chosen port back into address_ for Url and address.
  explicit SilentListener(int backlog) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
    // accept is never called; backlog only sizes the kernel's queue of completed handshakes.
    listen(fd_, backlog);
    socklen_t length = sizeof address_;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
  }
  // The destructor closes the single descriptor the listener owns.
  ~SilentListener() { close(fd_); }
  const sockaddr_in& address() const { return address_; }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(ntohs(address_.sin_port)) + "/";
  }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
};

// Only the send time-out is short. If it failed to apply, the 5 s limits of the other phases would
// break the 1.5 s bound.
TEST(HttpRequestTimeouts, SendEndsABodyThatStopsGoingOut) {
  SilentListener listener(8);
  HttpRequest request;
  request.SetTimeouts(5000, 5000, 300, 5000);
  std::string url = listener.Url();
  request.Open("POST", &url, false);
  auto start = Clock::now();
  // A body of 32 << 20 = 33,554,432 bytes is far more than the socket buffers hold while nobody
  // reads, so writing stalls and the 300 ms send time-out ends the request.
  request.Send(std::string(size_t{32} << 20, 'b'));
  EXPECT_EQ(request.Status(), 0);
  EXPECT_GE(SecondsSince(start), 0.25);
  EXPECT_LT(SecondsSince(start), 1.5);
}

// Once the listener's queue is full, the next connection hangs in the handshake.
TEST(HttpRequestTimeouts, ConnectEndsAConnectionThatNeverStands) {
  // The four non-blocking connects fill the zero-sized accept queue without the test thread
  // waiting on them. The 50 ms sleep lets their handshakes settle before the request connects.
  SilentListener listener(0);
  const sockaddr_in& address = listener.address();
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  HttpRequest request;
  // Only connect is 300 ms here, so the 0.25 to 1.0 s window shows that the connect phase, not
  // another one, ended the request.
  request.SetTimeouts(5000, 300, 5000, 5000);
  std::string url = listener.Url();
  request.Open("GET", &url, false);
  auto start = Clock::now();
  request.Send();
  EXPECT_EQ(request.Status(), 0);
  EXPECT_GE(SecondsSince(start), 0.25);
  EXPECT_LT(SecondsSince(start), 1.0);
  // The filler sockets are closed only after the request, so the queue stays full for its whole
  // connect attempt.
  for (int fd : fillers) close(fd);
}

// Option takes the option number, then several alternative value parameters. The first one given
// is written, and the value after the call is returned; with no value it only reads.
TEST(HttpRequestOption, WritesTheFirstGivenValueAndReadsItBack) {
  HttpRequest request;
  EXPECT_EQ(request.Option(6), Variant::Integer(1));  // redirects followed by default
  // Both 0 and "1" are given; the first given, 0, is the one written.
  EXPECT_EQ(request.Option(6, 0, "1"), Variant::Integer(0));
  EXPECT_EQ(request.Option(6, std::nullopt, "true"), Variant::Integer(1));
  Variant off = Variant::Integer(0);
  // The fourth value slot takes a Variant pointer; with the first three empty, its 0 is written.
  EXPECT_EQ(request.Option(6, std::nullopt, std::nullopt, std::nullopt, &off), Variant::Integer(0));
  EXPECT_EQ(request.Option(4, 0x3300), Variant::Integer(0x3300));
  EXPECT_EQ(request.Option(4), Variant::Integer(0x3300));
  // An unknown option number yields an empty Variant even when a value is given.
  EXPECT_TRUE(request.Option(99, 5).empty());
  // After Recreate, option 4 reads 0 again and option 6 its default 1, so set values do not carry
  // over.
  request.Recreate();  // settings go with the old request object
  EXPECT_EQ(request.Option(4), Variant::Integer(0));
  EXPECT_EQ(request.Option(6), Variant::Integer(1));
}

// Expected bodies: non-empty bytes win over text, text is sent when bytes are empty, and both
// empty send an empty body. The embedded zero byte survives, since lengths are explicit.
TEST_F(HttpRequestTest, SendChoosesBytesOverTextAndIgnoresNoCertificateError) {
  static const struct {
    std::string text, bytes, body;
  } cases[] = {
      {"", "", ""},
      {"t=1", "", "t=1"},
      {"", std::string("b\0c", 3), std::string("b\0c", 3)},
      {"t=1", std::string("b\0c", 3), std::string("b\0c", 3)},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.Option(4, 0x3300);
    std::string url = Url("/body");
    request.Open("POST", &url, false);
    request.Send(c.text, c.bytes);
    EXPECT_EQ(request.Status(), 200);
    EXPECT_EQ(LastRequest().body, c.body);
    EXPECT_EQ(LastRequest().method, "POST");
    // Option 4 was set to 0x3300 before Open, yet reads 0 once Send has returned.
    EXPECT_EQ(request.Option(4), Variant::Integer(0));
  }
}

// With redirects followed, every reader reports the final 404 response. X-Step exists only on the
// 302, so its lookup gives "".
TEST_F(HttpRequestTest, ReadersGiveTheFinalResponse) {
  Route("/moved", HttpResponse("HTTP/1.1 302 Found", {"Location: /target", "X-Step: 1"}, ""));
  Route("/target", HttpResponse("HTTP/1.1 404 Not Found",
                                {"Content-Type: text/plain", "x-lower:  spaced "}, "gone"));
  HttpRequest request;  // follows redirects by default
  std::string url = Url("/moved");
  request.Open("GET", &url, false);
  request.Send();
  EXPECT_EQ(request.Status(), 404);
  EXPECT_EQ(request.StatusText(), "Not Found");
  EXPECT_EQ(request.ResponseBody(), "gone");
  // The lookup ignores letter case and trims the value's surrounding spaces. GetAllResponseHeaders
  // keeps the raw lines, joined by CRLF with none at the end, including the Content-Length that
  // HttpResponse adds for the 4-byte body.
  EXPECT_EQ(request.GetResponseHeader("X-LOWER"), "spaced");
  EXPECT_EQ(request.GetResponseHeader("X-Step"), "");
  EXPECT_EQ(request.GetAllResponseHeaders(),
            "Content-Type: text/plain\r\nx-lower:  spaced \r\nContent-Length: 4");
}

// Copies share one underlying request object: Open on the copy and Send on the original drive the
// same transfer, so both report 201. StoredCookie is an ordinary member that each object holds
// separately.
TEST_F(HttpRequestTest, ACopySharesTheRequestObject) {
  Route("/copy", HttpResponse("HTTP/1.1 201 Created", {}, ""));
  HttpRequest original;
  original.StoredCookie = "a=1";
  HttpRequest copy = original;
  copy.StoredCookie = "b=2";
  std::string url = Url("/copy");
  copy.Open("GET", &url, false);
  original.Send();
  EXPECT_EQ(LastRequest().target, "/copy");
  EXPECT_EQ(original.Status(), 201);
  EXPECT_EQ(copy.Status(), 201);
  EXPECT_EQ(original.StoredCookie, "a=1");
  EXPECT_EQ(original.GetRequestObject(), copy.GetRequestObject());
}

// The declared utf-8 charset makes ResponseText convert the six bytes into the program's text
// form, which QP_T also produces.
TEST_F(HttpRequestTest, ResponseTextIsConvertedFromTheDeclaredCharset) {
  Route("/utf8", HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/html; charset=utf-8"},
                              "\xe4\xb8\xad\xe6\x96\x87"));
  HttpRequest request;
  std::string url = Url("/utf8");
  request.Open("GET", &url, false);
  request.Send();
  EXPECT_EQ(request.ResponseText(), QP_T("中文"));
}

// ---- Cookie readers --------------------------------------------------------------------------

TEST_F(HttpRequestTest, CookieReadersWorkOnTheHeaderText) {
  // Per case: the Set-Cookie headers sent, the name looked up, and the expected ResponseCookie,
  // SetCookieLines and ResponseCookies. ResponseCookie takes the text after "name=" up to the next
  // ';' anywhere later in the header text. As the third case shows, ResponseCookies strips
  // "Set-Cookie: " only when followed by a space.
  static const struct {
    std::vector<std::string> headers;
    const char* name;
    std::string cookie, lines, cookies;
  } cases[] = {
      {{"Set-Cookie: a=1; path=/", "Set-Cookie: b=2"},
       "a",
       "1",
       "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n",
       "a=1; path=/; b=2; "},
      // No ";" anywhere after the name: nothing.
      {{"Set-Cookie: a=1; path=/", "Set-Cookie: b=2"},
       "b",
       "",
       "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n",
       "a=1; path=/; b=2; "},
      // The ";" is looked for over the rest of the text, across lines.
      {{"Set-Cookie:c=3", "X-Later: x;y"},
       "c",
       "3\r\nX-Later: x",
       "Set-Cookie:c=3\r\n",
       "Set-Cookie:c=3; "},
      // Letter case of the header name counts.
      {{"set-cookie: d=4; path=/"}, "d", "", "", ""},
      {{}, "a", "", "", ""},
  };
  // All routes are registered in this first loop before any request, as the fixture requires. Each
  // case gets its own path, "/cookies0" to "/cookies4".
  int index = 0;
  for (const auto& c : cases) {
    Route("/cookies" + std::to_string(index++), HttpResponse("HTTP/1.1 200 OK", c.headers, ""));
  }
  index = 0;
  for (const auto& c : cases) {
    HttpRequest request;
    std::string url = Url("/cookies" + std::to_string(index++));
    request.Open("GET", &url, false);
    request.Send();
    ASSERT_EQ(request.Status(), 200);
    // index has already been advanced here, so failures print the one-based case number.
    EXPECT_EQ(request.ResponseCookie(c.name), c.cookie) << index;
    EXPECT_EQ(request.SetCookieLines(), c.lines) << index;
    EXPECT_EQ(request.ResponseCookies(), c.cookies) << index;
  }
}

// ---- The status probe ------------------------------------------------------------------------

TEST_F(HttpRequestTest, ProbeReportsTheFirstResponsesStatusOrZero) {
  Route("/found", HttpResponse("HTTP/1.1 200 OK", {}, "ok"));
  Route("/missing", HttpResponse("HTTP/1.1 404 Not Found", {}, ""));
  Route("/moved", HttpResponse("HTTP/1.1 301 Moved Permanently", {"Location: /found"}, ""));
  Route("/temporary", HttpResponse("HTTP/1.1 307 Temporary Redirect", {"Location: /found"}, ""));
  // Only an interim 100 response arrives before the close, so there is no final status.
  Route("/continue-only", Script().Send("HTTP/1.1 100 Continue\r\n\r\n").Close());
  // Content-Length promises 100 bytes but 3 arrive before the close. The probe reports 0, so it
  // needs the whole response.
  Route("/cut", Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc").Close());
  Route("/garbage", Script().Send("hello there\r\n\r\n").Close());
  Route("/silent", Script());
  // The 100 Continue is passed over, so the probe reports the 202 after it.
  Route("/continue-then-ok",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");
  // 30 lines of about 60,000 bytes each, roughly 1.8 MB of header text.
  std::vector<std::string> hugeHeaders(30, "X-Filler: " + std::string(60000, 'f'));
  Route("/huge-headers", HttpResponse("HTTP/1.1 200 OK", hugeHeaders, ""));
  Route("/chunked", Script().Send(HttpResponse("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                               test::ChunkedBody({"ab", "cd"}))));
  static const struct {
    const char* path;
    int32_t status;
  } cases[] = {
      {"/found", 200},        {"/missing", 404}, {"/moved", 301},  {"/temporary", 307},
      {"/continue-only", 0},  {"/cut", 0},       {"/garbage", 0},  {"/silent", 0},
      {"/chunked", 200},      {"/continue-then-ok", 202},
      {"/huge-headers", 0},  // more header text than a response may hold
  };
  for (const auto& c : cases) {
    HttpRequest request;
    std::string url = Url(c.path);
    // The wait is 1 s, so "/silent" gives up after about a second.
    EXPECT_EQ(request.ProbeStatus(&url, false, 1), c.status) << c.path;
  }
  // A redirect is reported, never followed.
  size_t toTarget = 0;
  // Only the direct "/found" probe should reach "/found". If the 301 or 307 probes followed their
  // Location, the count would be 3.
  for (const auto& r : server_.Requests()) toTarget += r.target == "/found" ? 1 : 0;
  EXPECT_EQ(toTarget, 1u);
}

// The second argument is true here, unlike in the other probes.
TEST_F(HttpRequestTest, ProbeCompletesTheAddressAndSendsNoHeaderOfItsOwn) {
  HttpRequest request;
  std::string url = "127.0.0.1:" + std::to_string(server_.port()) + "/p?x=1#part";
  EXPECT_EQ(request.ProbeStatus(&url, true), 200);
  EXPECT_EQ(url, Url("/p?x=1"));
  ReceivedRequest seen = LastRequest();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/p?x=1");
  // No header beyond these three defaults is sent, and in this order.
  EXPECT_EQ(seen.HeaderNames(), (std::vector<std::string>{"Host", "User-Agent", "Accept"}));

  std::string empty;
  // An empty address stays empty and yields 0.
  EXPECT_EQ(request.ProbeStatus(&empty, false, 1), 0);
  EXPECT_EQ(empty, "");

  std::string blank = " " + Url("/p");
  EXPECT_EQ(request.ProbeStatus(&blank, false, 1), 0);
  // A leading space is not trimmed: it gets the prefix and the probe fails with 0.
  EXPECT_EQ(blank, "http:// " + Url("/p"));
}

TEST_F(HttpRequestTest, AnAnswerAfterTheWaitIsNeverSeen) {
  Route("/late", Script().Pause(1200).Send(HttpResponse("HTTP/1.1 200 OK", {}, "late")));
  HttpRequest request;
  std::string url = Url("/late");
  auto start = Clock::now();
  // The 1 s wait ends the probe before the answer at 1.2 s, hence the 0.9 to 1.15 s window.
  EXPECT_EQ(request.ProbeStatus(&url, false, 1), 0);
  double took = SecondsSince(start);
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 1.15);
  // About 1.6 s have passed, so the server has sent its answer, yet the object still shows no
  // status or body.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the answer has been sent now
  EXPECT_EQ(request.Status(), 0);
  EXPECT_EQ(request.ResponseBody(), "");
}

// A probe turns redirect following off on its object, and a later Open and Send keep that. Reset
// turns it back on, so the same URL then follows to "/target", which the fallback answers with
// 200.
TEST_F(HttpRequestTest, ProbeSettingsStayOnTheObjectUntilReset) {
  Route("/moved", HttpResponse("HTTP/1.1 302 Found", {"Location: /target"}, ""));
  HttpRequest request;
  std::string url = Url("/moved");
  EXPECT_EQ(request.ProbeStatus(&url), 302);
  request.Open("GET", &url, false);  // redirects stay off after the probe
  request.Send();
  EXPECT_EQ(request.Status(), 302);
  request.Reset();
  request.Open("GET", &url, false);
  request.Send();
  EXPECT_EQ(request.Status(), 200);
}

TEST_F(HttpRequestTest, SiblingProbesSendBrowserHeadersInOrder) {
  Route("/loc", HttpResponse("HTTP/1.1 302 Found",
                             {"Location: /next", "Content-Type: text/html; charset=UTF-8"}, ""));
  Route("/plain", HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/html"},
                               "<meta charset=utf-8>"));
  HttpRequest request;
  std::string url = Url("/loc#x");
  // Returns the Location value. With empty referer and cookie arguments, the Referer is the probed
  // address without its fragment, and an empty Cookie header is still sent.
  EXPECT_EQ(request.ProbeLocationWithCookie(&url, false, "", ""), "/next");
  ReceivedRequest seen = LastRequest();
  EXPECT_EQ(seen.HeaderNames(),
            (std::vector<std::string>{"Host", "User-Agent", "Accept-Language", "Connection",
                                      "Accept", "Referer", "Cookie"}));
  EXPECT_EQ(seen.Header("Referer"), Url("/loc"));
  EXPECT_EQ(seen.Header("Accept-Language"), "zh-cn");

  url = Url("/loc");
  EXPECT_EQ(request.ProbeCharset(&url, true, "ref.test"), 2);
  EXPECT_EQ(LastRequest().Header("Referer"), "http://ref.test");
  bool hasCookie = true;
  // Header sets the flag to whether the header arrived at all, whatever its value.
  LastRequest().Header("Cookie", &hasCookie);
  EXPECT_FALSE(hasCookie);
  url = Url("/plain");
  // "/plain" declares its charset only in the body's meta tag, and the result is 0.
  EXPECT_EQ(request.ProbeCharset(&url), 0);  // only the headers count

  // ProbeLocation takes the address by value and sends only five headers: no Referer and no
  // Cookie.
  EXPECT_EQ(request.ProbeLocation(Url("/loc")), "/next");
  EXPECT_EQ(LastRequest().HeaderNames(),
            (std::vector<std::string>{"Host", "User-Agent", "Accept-Language", "Connection",
                                      "Accept"}));
}

// ---- The page fetch --------------------------------------------------------------------------

TEST_F(HttpRequestTest, PageFetchSendsItsHeadersInOrder) {
  HttpRequest request;
  std::string address = "127.0.0.1:" + std::to_string(server_.port()) + "/page#frag";
  request.FetchPage(" " + address + " ", "", nullptr, 5, std::nullopt, false, "", "", nullptr,
                    false, "", "", "X-A: b: c\r\nX-B:1\r\n: v\r\nX-C: \r\nX-D: 4");
  ReceivedRequest seen = LastRequest();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/page");
  EXPECT_EQ(seen.HeaderNames(), (std::vector<std::string>{"Host", "Accept", "Referer",
                                                          "Content-Type", "User-Agent", "X-A",
                                                          "X-D"}));
  EXPECT_EQ(seen.Header("Referer"), "http://" + address);
  EXPECT_EQ(seen.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.Header("User-Agent"),
            "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/30.0.1599.101 Safari/537.36");
  // "X-A: b: c" arrives with the value "b", not "b: c".
  EXPECT_EQ(seen.Header("X-A"), "b");

  // A value that would start a header of its own is refused.
  request.FetchPage(Url("/page"), "", nullptr, 5, std::nullopt, false, "", "ref\r\nX-Evil: 1",
                    nullptr, false, "", "", "X-B: 2\nX-Evil: 1");
  // The Referer carrying a line break is dropped entirely. The extra text is refused as a whole,
  // so even "X-B: 2" is missing and only the four defaults remain.
  seen = LastRequest();
  EXPECT_EQ(seen.HeaderNames(),
            (std::vector<std::string>{"Host", "Accept", "Content-Type", "User-Agent"}));

  // A non-empty body switches the method to POST. The referer, content type and user agent
  // arguments replace their defaults.
  request.FetchPage(Url("/form"), "q=1", nullptr, 5, std::nullopt, false, "", "ref.test",
                    nullptr, false, "text/plain", "Agent/1");
  seen = LastRequest();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, "q=1");
  EXPECT_EQ(seen.Header("Referer"), "http://ref.test");
  EXPECT_EQ(seen.Header("Content-Type"), "text/plain");
  EXPECT_EQ(seen.Header("User-Agent"), "Agent/1");
}

TEST_F(HttpRequestTest, PageFetchKeepsAndSendsCookies) {
  Route("/set", HttpResponse("HTTP/1.1 200 OK", {"Set-Cookie: a=1; path=/", "Set-Cookie: b=2"},
                             ""));
  HttpRequest request;
  // The tenth argument true stores the response's cookies in StoredCookie, in the same "value; "
  // form as ResponseCookies.
  request.FetchPage(Url("/set"), "", nullptr, 5, std::nullopt, false, "", "", nullptr, true);
  EXPECT_EQ(request.StoredCookie, "a=1; path=/; b=2; ");

  std::string cookies;
  // An empty cookies variable takes the stored cookies: the variable is filled and the header
  // carries them, arriving without the trailing space.
  request.FetchPage(Url("/get"), "", nullptr, 5, std::nullopt, false, "", "", &cookies);
  EXPECT_EQ(cookies, "a=1; path=/; b=2; ");
  EXPECT_EQ(LastRequest().Header("Cookie"), "a=1; path=/; b=2;");

  // "-1" sends a Cookie header with an empty value instead of the stored cookies.
  cookies = "-1";
  request.FetchPage(Url("/get"), "", nullptr, 5, std::nullopt, false, "", "", &cookies);
  bool found = false;
  EXPECT_EQ(LastRequest().Header("Cookie", &found), "");
  EXPECT_TRUE(found);

  // A response without cookies empties the store.
  request.FetchPage(Url("/get"), "", nullptr, 5, std::nullopt, false, "", "", nullptr, true);
  EXPECT_EQ(request.StoredCookie, "");
  // Without a cookies pointer no Cookie header is sent at all.
  request.FetchPage(Url("/get"), "", nullptr, 5);
  LastRequest().Header("Cookie", &found);
  EXPECT_FALSE(found);
}

// mode is read and written back. With 0, a declared utf-8 charset is converted and mode becomes 2,
// undeclared UTF-8 is converted with mode left at 0, and gzip is inflated. With 1, the bytes come
// back unconverted. With -1 and -2, the text ends at the first zero byte, and gzip stays
// compressed.
TEST_F(HttpRequestTest, PageFetchChoosesTheDecoding) {
  const std::string utf8 = "<p>\xe4\xb8\xad\xe6\x96\x87</p>";
  const std::string gzipped = test::GzipBytes("<p>zipped</p>");
  Route("/declared", HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/html; charset=UTF-8"},
                                  utf8));
  Route("/undeclared", HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/html"}, utf8));
  Route("/gzip", HttpResponse("HTTP/1.1 200 OK", {"Content-Encoding: gzip"}, gzipped));
  Route("/zero", HttpResponse("HTTP/1.1 200 OK", {}, std::string("ab\0cd", 5)));
  const std::string chinese = "<p>" + QP_T("中文") + "</p>";
  static const struct {
    const char* path;
    int32_t mode, modeAfter;
    std::string text;
  } cases[] = {
      {"/declared", 0, 2, chinese},
      {"/undeclared", 0, 0, chinese},  // the decoder detects UTF-8 itself
      {"/declared", 1, 1, utf8},
      {"/gzip", 0, 0, "<p>zipped</p>"},
      {"/gzip", -1, -1, gzipped.substr(0, gzipped.find('\0'))},
      {"/zero", -1, -1, "ab"},
      {"/zero", -2, -2, "ab"},
      {"/silent-nothing-here", 0, 0, "ok"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    int32_t mode = c.mode;
    EXPECT_EQ(request.FetchPage(Url(c.path), "", &mode, 5), c.text) << c.path << " " << c.mode;
    EXPECT_EQ(mode, c.modeAfter) << c.path;
    // ResponseBody holds the compressed bytes whichever mode was used.
    if (std::string(c.path) == "/gzip") {
      EXPECT_EQ(request.ResponseBody(), gzipped);
    }
  }
}

// The second hop's Location is an absolute URL, so both relative and absolute forms are followed.
TEST_F(HttpRequestTest, PageFetchFollowsRedirectsUnlessAProbeTurnedThemOff) {
  Route("/moved", HttpResponse("HTTP/1.1 301 Moved Permanently", {"Location: /again"}, "moved"));
  Route("/again", HttpResponse("HTTP/1.1 302 Found", {"Location: " + Url("/target")}, "again"));
  Route("/target", HttpResponse("HTTP/1.1 200 OK", {}, "target"));
  {
    HttpRequest request;  // a fresh object follows, across two steps
    EXPECT_EQ(request.FetchPage(Url("/moved"), {}, nullptr, 5), "target");
  }
  {
    // As in a check: the probe leaves redirects off, and the fetch on the same object reads the
    // redirect's own body.
    HttpRequest request;
    std::string url = Url("/moved");
    EXPECT_EQ(request.ProbeStatus(&url, false, 5), 301);
    EXPECT_EQ(request.FetchPage(Url("/moved"), {}, nullptr, 5), "moved");
  }
  // Only the fresh object's fetch reaches "/target", so the count is exactly 1.
  size_t toTarget = 0;
  for (const auto& r : server_.Requests()) toTarget += r.target == "/target" ? 1 : 0;
  EXPECT_EQ(toTarget, 1u);
}

TEST_F(HttpRequestTest, PageFetchTimeoutsAndWait) {
  Route("/silent", Script());
  Route("/slow", Script().Pause(1200).Send(HttpResponse("HTTP/1.1 200 OK", {}, "slow")));
  {
    // 1.2 s: all four time-outs are 1200 ms.
    HttpRequest request;
    auto start = Clock::now();
    // With the sixth argument true, the 1 s wait seen in the next block does not end the call
    // first; only the 1200 ms time-outs do.
    EXPECT_EQ(request.FetchPage(Url("/silent"), "", nullptr, 1.2f, std::nullopt, true), "");
    EXPECT_GE(SecondsSince(start), 1.1);
    EXPECT_LT(SecondsSince(start), 1.9);
  }
  {
    // 1.5 s: the wait is 1 s, though the time-outs would let the answer at 1.2 s arrive.
    HttpRequest request;
    auto start = Clock::now();
    EXPECT_EQ(request.FetchPage(Url("/slow"), "", nullptr, 1.5f), "");
    EXPECT_LT(SecondsSince(start), 1.15);
  }
  {
    // Below 1 s: the default time-outs (receive 120 s) and a 120 s wait, so the answer at 1.2 s
    // arrives.
    HttpRequest request;
    auto start = Clock::now();
    EXPECT_EQ(request.FetchPage(Url("/slow"), "", nullptr, 0.5f), "slow");
    EXPECT_GE(SecondsSince(start), 1.1);
  }
  {
    // -1 leaves the object's time-outs alone.
    HttpRequest request;
    // SetTimeouts with one argument makes a silent request end within 0.8 s, and the -1 below
    // keeps that.
    request.SetTimeouts(300);
    auto start = Clock::now();
    EXPECT_EQ(request.FetchPage(Url("/silent"), "", nullptr, -1, std::nullopt, true), "");
    EXPECT_LT(SecondsSince(start), 0.8);
  }
  {
    // FetchPageBytes handles -1 the same way and leaves the object's 300 ms limits in force.
    HttpRequest request;
    request.SetTimeouts(300);
    int32_t detected = 0;
    auto start = Clock::now();
    EXPECT_EQ(request.FetchPageBytes(Url("/silent"), "", -1, std::nullopt, true, "", "", nullptr,
                                     false, "", "", "", &detected),
              "");
    EXPECT_LT(SecondsSince(start), 0.8);
  }
}

TEST_F(HttpRequestTest, PageFetchGoesThroughTheProxyItIsGiven) {
  HttpRequest request;
  EXPECT_EQ(request.FetchPage("far.test/x", "", nullptr, 5, "127.0.0.1:" +
                                                               std::to_string(server_.port())),
            "ok");
  EXPECT_EQ(LastRequest().target, "http://far.test/x");

  // "IE" is the system's setting; the proxy stays on the object for later requests.
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(server_.port())).c_str(), 1);
  HttpRequest system;
  EXPECT_EQ(system.FetchPage("http://other.test/y", "", nullptr, 5, "IE"), "ok");
  unsetenv("http_proxy");
  EXPECT_EQ(LastRequest().target, "http://other.test/y");
  // http_proxy is gone, yet this fetch still reaches the test server, so the proxy set through
  // "IE" stays on the object.
  EXPECT_EQ(system.FetchPage("http://third.test/z", "", nullptr, 5), "ok");
  EXPECT_EQ(LastRequest().target, "http://third.test/z");
}

TEST_F(HttpRequestTest, PageFetchBytesReportsTheDeclaredMode) {
  Route("/declared", HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/html; charset=utf-8"},
                                  "\xe4\xb8\xad"));
  HttpRequest request;
  int32_t detected = 0;
  // The bytes come back unconverted, and the detected mode, 2, matches what the converting fetch
  // reports for a declared utf-8 charset.
  EXPECT_EQ(request.FetchPageBytes(Url("/declared"), "", 5, std::nullopt, false, "", "", nullptr,
                                   false, "", "", "", &detected),
            "\xe4\xb8\xad");
  EXPECT_EQ(detected, 2);
}

TEST_F(HttpRequestTest, TheSecondFetchPathIsReachedThroughTheObject) {
  Route("/other", HttpResponse("HTTP/1.1 200 OK", {"Set-Cookie: k=v; path=/"}, "other path"));
  HttpRequest request;
  std::string url = Url("/other#part");
  std::string newCookies;
  // The address goes in by pointer and loses its fragment in the caller's variable. With the tenth
  // argument true, newCookies receives the response's cookies.
  EXPECT_EQ(request.FetchPageWinInet(&url, "", nullptr, 5, "", nullptr, "", nullptr, "", true,
                                     &newCookies),
            "other path");
  EXPECT_EQ(url, Url("/other"));
  EXPECT_NE(newCookies.find("k=v"), std::string::npos);
}

// An endless body must not take the process's memory: it is cut at the cap, and what arrived
// up to there is kept.
TEST_F(HttpRequestTest, ResponseBodyIsCutAtTheCap) {
  // The body is kMaxResponseBytes plus 1 MiB. 'A' at the start and 'Z' at the last index inside
  // the cap let front and back show that exactly the first kMaxResponseBytes bytes were kept.
  std::string body(kMaxResponseBytes + (size_t{1} << 20), 'x');
  body[0] = 'A';
  body[kMaxResponseBytes - 1] = 'Z';
  Route("/huge", HttpResponse("HTTP/1.1 200 OK", {}, body));
  Route("/huge-chunked", HttpResponse("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"},
                                      test::ChunkedBody({body})));
  for (const char* path : {"/huge", "/huge-chunked"}) {
    HttpRequest request;
    // The chunked route sends the whole body as one chunk, so the cap must hold for both plain and
    // chunked bodies. The 20 s leaves time to move this much data.
    std::string got = request.FetchPageBytes(Url(path), "", 20);
    EXPECT_EQ(request.Status(), 200) << path;
    ASSERT_EQ(got.size(), kMaxResponseBytes) << path;
    EXPECT_EQ(got.front(), 'A');
    EXPECT_EQ(got.back(), 'Z');
  }
}

}  // namespace
}  // namespace qp
