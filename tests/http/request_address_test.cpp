// Addresses as users paste them, end to end: what arrives at the server from each fetch path.
//
// Names under ".test" resolve to the loopback address through test_resolver.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "http/http_request.h"
#include "test_resolver.h"
#include "test_server.h"
#include "test_support.h"

namespace qp {
namespace {

using test::HttpResponse;
using test::ReceivedRequest;
using test::Script;

std::string Gbk(std::string_view utf8) { return test::T(utf8); }

// Answers 200 "ok" only to the request line and Host a browser would send for the case at hand,
// and 404 otherwise, so the status alone shows whether the address went out right.
class RequestAddressTest : public ::testing::Test {
 protected:
  RequestAddressTest() {
    server_.SetHandler([this](const ReceivedRequest& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      const bool right = r.target == target_ && r.Header("Host") == host_;
      return Script().Send(right ? HttpResponse("HTTP/1.1 200 OK", {}, "ok")
                                 : HttpResponse("HTTP/1.1 404 Not Found", {}, "wrong"));
    });
  }
  void Expect(std::string target, std::string host) {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = std::move(target);
    host_ = std::move(host);
  }
  std::string Port() const { return std::to_string(server_.port()); }

  std::mutex mutex_;
  std::string target_, host_;  // guarded by mutex_
  test::TestServer server_;
};

TEST_F(RequestAddressTest, EveryFetchPathSendsWhatABrowserSends) {
  static const struct {
    const char* address;  // UTF-8 before the list's GBK; "@" stands for the server's port
    const char* target;
    const char* host;
  } cases[] = {
      {"http://127.0.0.1:@/中文页", "/%E4%B8%AD%E6%96%87%E9%A1%B5", "127.0.0.1:@"},
      {"http://127.0.0.1:@/s?q=北京", "/s?q=%E5%8C%97%E4%BA%AC", "127.0.0.1:@"},
      {"http://127.0.0.1:@/a b/c", "/a%20b/c", "127.0.0.1:@"},
      {"http://127.0.0.1:@/a%20b/%E4%B8%AD?x=%2F", "/a%20b/%E4%B8%AD?x=%2F", "127.0.0.1:@"},
      {"http://127.0.0.1:@/路径 1/%41?k=值 v#片段", "/%E8%B7%AF%E5%BE%84%201/%41?k=%E5%80%BC%20v",
       "127.0.0.1:@"},
      {"127.0.0.1:@/无协议 页", "/%E6%97%A0%E5%8D%8F%E8%AE%AE%20%E9%A1%B5", "127.0.0.1:@"},
      {"http://中文.test:@/页", "/%E9%A1%B5", "xn--fiq228c.test:@"},
      {"http://plain.test:@/", "/", "plain.test:@"},
  };
  for (const auto& c : cases) {
    auto withPort = [this](std::string text) {
      text.replace(text.find('@'), 1, Port());
      return text;
    };
    const std::string written = Gbk(withPort(c.address));
    Expect(c.target, withPort(c.host));

    HttpRequest request;
    std::string address = written;
    EXPECT_EQ(request.ProbeStatus(&address, false, 5), 200) << c.address;
    EXPECT_EQ(request.FetchPage(written, {}, nullptr, 5), "ok") << c.address;
    std::string winInetAddress = written;
    EXPECT_EQ(request.FetchPageWinInet(&winInetAddress, {}, nullptr, 5), "ok") << c.address;
    // The caller's text stays GBK: only completion and the cut "#" part touch it.
    std::string completed = written.starts_with("http") ? written : "http://" + written;
    EXPECT_EQ(address, completed.substr(0, completed.find('#'))) << c.address;
  }
  EXPECT_GE(test::TimesLookedUp("xn--fiq228c.test"), 1);
}

TEST_F(RequestAddressTest, AnAddressThatIsNoUrlGetsNoAnswer) {
  static const char* const cases[] = {
      "http://a b.test:@/", "http:///p", "http://127.0.0.1:99999/", "http://a<b.test:@/",
  };
  for (const char* c : cases) {
    std::string written = Gbk(c);
    if (size_t at = written.find('@'); at != std::string::npos) written.replace(at, 1, Port());
    HttpRequest request;
    std::string address = written;
    EXPECT_EQ(request.ProbeStatus(&address, false, 5), 0) << c;
    EXPECT_EQ(address, written) << c;
    EXPECT_EQ(request.FetchPage(written, {}, nullptr, 5), "") << c;
    std::string winInetAddress = written;
    EXPECT_EQ(request.FetchPageWinInet(&winInetAddress, {}, nullptr, 5), "") << c;
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace qp
