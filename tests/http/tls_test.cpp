// HTTPS against a real TLS server on loopback, with certificates made for the test: what
// verifies gives an answer, and every certificate fault gives none, as no certificate error is
// ignored. Names under ".test" resolve to the loopback address through test_resolver.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "http/http_request.h"
#include "http/tls_trust.h"
#include "test_resolver.h"
#include "test_server.h"
#include "text/text_codec.h"
#include "tls_test_server.h"

namespace qp {
namespace {

using test::HttpResponse;
using test::TlsTestServer;
using Clock = std::chrono::steady_clock;

// A ".test" name rather than an address makes the client resolve through test_resolver and check
// the certificate against that name.
std::string SiteUrl(uint16_t port, const char* path = "/") {
  return "https://site.test:" + std::to_string(port) + path;
}

class TlsTest : public ::testing::Test {
 protected:
  // Every test trusts the generated CA, and TearDown clears the setting so it does not carry over
  // to later tests.
  void SetUp() override { SetTrustedCaFile(certificates_.File("ca.pem")); }
  void TearDown() override { SetTrustedCaFile(""); }

  static std::string Ok(const std::string&) { return HttpResponse("HTTP/1.1 200 OK", {}, "ok"); }

  test::TestCertificates certificates_;
};

TEST_F(TlsTest, OnlyACertificateThatVerifiesGetsAnAnswer) {
  static const struct {
    const char* kind;
    int32_t status;
  } cases[] = {
      {"valid", 200}, {"expired", 0}, {"future", 0}, {"wronghost", 0}, {"selfsigned", 0},
  };
  // Each kind gets a fresh server with its own certificate and key, and only "valid" may succeed
  // on the three fetch paths.
  for (const auto& c : cases) {
    const std::string kind = c.kind;
    TlsTestServer server(certificates_.File(kind + ".pem"), certificates_.File(kind + ".key"), Ok);
    HttpRequest request;
    std::string url = SiteUrl(server.port());
    // A valid certificate yields three requests, one per call here; a rejected one yields none,
    // since the handshake fails before any request.
    EXPECT_EQ(request.ProbeStatus(&url, false, 5), c.status) << kind;
    EXPECT_EQ(request.FetchPage(url, {}, nullptr, 5), c.status == 200 ? "ok" : "") << kind;
    std::string winInetUrl = url;
    EXPECT_EQ(request.FetchPageWinInet(&winInetUrl, {}, nullptr, 5), c.status == 200 ? "ok" : "")
        << kind;
    // Only a verified handshake ever reaches the request.
    EXPECT_EQ(server.RequestCount(), c.status == 200 ? 3u : 0u) << kind;
  }
}

TEST_F(TlsTest, WithoutTheCaFileOnlyTheSystemStoreIsTrusted) {
  // Cleared inside the test, so the expected 0 shows the test CA is no longer trusted.
  SetTrustedCaFile("");
  TlsTestServer server(certificates_.File("valid.pem"), certificates_.File("valid.key"), Ok);
  HttpRequest request;
  std::string url = SiteUrl(server.port());
  EXPECT_EQ(request.ProbeStatus(&url, false, 5), 0);
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(TlsTest, TheServerNameIsSent) {
  TlsTestServer server(certificates_.File("valid.pem"), certificates_.File("valid.key"), Ok);
  HttpRequest request;
  std::string url = SiteUrl(server.port());
  ASSERT_EQ(request.ProbeStatus(&url, false, 5), 200);
  // The server sees exactly one server name: the URL's host, without the port.
  EXPECT_EQ(server.ServerNames(), (std::vector<std::string>{"site.test"}));
  // At least one lookup shows the name went through the interposed resolver.
  EXPECT_GE(test::TimesLookedUp("site.test"), 1);
}

TEST_F(TlsTest, PagesDecodeAsOverPlainHttp) {
  // The meta tag names the charset each page is encoded in; only /utf8 also names it in
  // Content-Type.
  auto html = [](const char* charset) {
    return std::string("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                       "charset=") + charset + "\"></head><body>中文 needle</body></html>";
  };
  auto page = [&html](const char* iconvName) {
    std::string bytes;
    // The UTF-8 HTML is converted into the named encoding, so the server sends GBK or Big5 bytes.
    EXPECT_TRUE(ConvertCharset("UTF-8", iconvName, html(iconvName), &bytes));
    return bytes;
  };
  const std::map<std::string, std::string> responses = {
      {"/gbk", HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/html"}, page("GBK"))},
      {"/big5", HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/html"}, page("BIG5"))},
      {"/utf8", HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/html; charset=utf-8"},
                             page("UTF-8"))},
      {"/gzip", HttpResponse("HTTP/1.1 200 OK",
                             {"Content-Type: text/html", "Content-Encoding: gzip"},
                             test::GzipBytes(page("GBK")))},
  };
  auto answer = [&responses](const std::string& target) { return responses.at(target); };
  TlsTestServer tls(certificates_.File("valid.pem"), certificates_.File("valid.key"), answer);
  // Plain HTTP serves the same answers as a reference: TLS must not change how a page is decoded.
  test::TestServer plain([&](const test::ReceivedRequest& r) {
    return test::Script().Send(answer(r.target));
  });
  const std::map<std::string, const char*> charsets = {
      {"/gbk", "GBK"}, {"/big5", "BIG5"}, {"/utf8", "UTF-8"}, {"/gzip", "GBK"}};
  for (const auto& [path, response] : responses) {
    std::string expected;
    // Each fetch must equal the HTML after Utf8ToText, whatever encoding or gzip the bytes arrived
    // in.
    ASSERT_TRUE(Utf8ToText(html(charsets.at(path)), &expected));
    HttpRequest overTls, overPlain;
    const std::string fromTls = overTls.FetchPage(SiteUrl(tls.port(), path.c_str()), {}, nullptr, 5);
    EXPECT_EQ(fromTls, expected) << path;
    EXPECT_EQ(fromTls, overPlain.FetchPage(plain.Url(path), {}, nullptr, 5)) << path;
  }
}

TEST_F(TlsTest, AServerThatNeverSpeaksTlsEndsWithinTheTimeout) {
  test::TestServer silent;
  // An empty script answers nothing, so the TLS handshake never gets a reply.
  silent.SetScript(test::Script());  // accepts, reads, never answers
  HttpRequest request;
  std::string url = SiteUrl(silent.port());
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(request.ProbeStatus(&url, false, 1), 0);
  EXPECT_EQ(request.FetchPage(url, {}, nullptr, 1), "");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Each call had a 1-second timeout, so two failing calls take at least 2 s; staying under 3.5 s
  // shows neither waited much longer.
  EXPECT_GE(seconds, 2.0);  // both waited their second
  EXPECT_LT(seconds, 3.5);
}

}  // namespace
}  // namespace qp
