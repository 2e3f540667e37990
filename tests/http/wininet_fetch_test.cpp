#include "http/wininet_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace qp {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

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
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.own) + " <- " + c.response);
    std::string own = c.own;
    std::string response = c.response;
    MergeCookies(&own, &response);
    EXPECT_EQ(own, c.merged);
    EXPECT_EQ(response, c.responseAfter);
  }
}

TEST(FetchOnWorker, GivesUpAtOnceWithoutAnAddressOrTime) {
  const auto start = Clock::now();
  EXPECT_EQ(FetchOnWorker("  ", "GET", "", "", "", "", false, 5000, nullptr, nullptr), "");
  // A limit under a second is no time at all.
  std::string url = "http://127.0.0.1:9/#x";
  std::string body = "stale";
  EXPECT_EQ(FetchPageWinInet(&url, "", nullptr, 0.5f, "", nullptr, "", nullptr, "", false,
                             nullptr, &body),
            "");
  EXPECT_EQ(url, "http://127.0.0.1:9/");
  EXPECT_EQ(body, "");
  url = "#only";
  EXPECT_EQ(FetchPageWinInet(&url), "");
  EXPECT_EQ(url, "");
  EXPECT_LT(MsSince(start), 200);
}

}  // namespace
}  // namespace qp
