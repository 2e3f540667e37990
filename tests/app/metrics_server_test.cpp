// The /metrics endpoint over a real socket: the formats a client asks for, gzip, and the
// addresses it may listen on.
#include "app/metrics_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "metrics/metrics_board.h"

namespace qp {
namespace {

// Status stays 0 when the transfer itself fails, because it is read only after curl_easy_perform
// returns CURLE_OK, so a dead server shows as 0 and not as an HTTP code. The headers field holds
// every raw header line received, status line included.
struct Answer {
  long status = 0;
  std::string body;
  std::string headers;
};

// A libcurl callback for both the body and the headers: it appends the size*count bytes to the
// std::string passed as user data and returns that same count, since libcurl treats any other
// return as an error and aborts the transfer.
size_t Keep(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// GETs `url`; `gzip` asks for it and lets libcurl undo it.
Answer Get(const std::string& url, const std::vector<std::string>& headerLines, bool gzip) {
  Answer answer;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& h : headerLines) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Keep);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // With CURLOPT_ACCEPT_ENCODING set, libcurl sends Accept-Encoding itself and decodes the body,
  // so body is plain text while headers still show Content-Encoding. An Accept-Encoding passed
  // only through headerLines reaches the server, but libcurl leaves the body compressed.
  if (gzip) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

// `packed` inflated once, as a client that decodes one gzip layer reads it.
std::string Gunzip(const std::string& packed) {
  z_stream stream{};
  // A window of 15 plus 16 makes zlib expect a gzip header and trailer, not a raw zlib stream.
  inflateInit2(&stream, 15 + 16);
  // There is one inflate call with Z_FINISH into a fixed buffer of 40 times the packed size plus
  // 1024, so 10,000 packed bytes get 401,024 bytes of room. Text that needs more never reaches
  // Z_STREAM_END.
  std::string out(packed.size() * 40 + 1024, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  // Anything short of Z_STREAM_END (too big, corrupt or truncated) gives "", so a later comparison
  // fails instead of matching a partial text.
  out.resize(result == Z_STREAM_END ? stream.total_out : 0);
  inflateEnd(&stream);
  return out;
}

TEST(MetricsServerTest, ListenAddresses) {
  const struct {
    std::string text;
    bool ok;
    std::string host;
    int port;
  } cases[] = {
      {"127.0.0.1:9310", true, "127.0.0.1", 9310},
      {"9310", true, "127.0.0.1", 9310},  // a bare port stays on loopback
      {"[::1]:0", true, "::1", 0},
      {"0.0.0.0:9310", true, "0.0.0.0", 9310},
      {"::1:9310", false, "", 0},
      {":9310", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:http", false, "", 0},
      {"[::1]9310", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string host, error;
    // Port starts at -1 so that a successful parse must set it. On failure only a non-empty error
    // is checked, and host and port are left unchecked.
    int port = -1;
    EXPECT_EQ(ParseListenAddress(c.text, &host, &port, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

class ServedBoardTest : public ::testing::Test {
 protected:
  // Rows where row % 3 == 0 (0, 3, 6, …) are recorded as failed with 503 and the others as 200,
  // with ms equal to the row, so the rendered text is large and mixed.
  ServedBoardTest() : board_(Addresses(), BoardInfo{"1.0", "r", 1, 1}) {
    for (int row = 0; row < 2000; ++row) {
      SiteSample sample;
      sample.ok = row % 3 != 0;
      sample.status = sample.ok ? 200 : 503;
      sample.ms = row;
      sample.unixMs = 1700000000000 + row;
      sample.reason = "status";
      board_.Record(row, sample);
    }
    std::string error;
    // Port 0 lets the system choose a free port, which Url() reads back through Address(). The
    // lambda renders board_ on each request. Since server_ is declared after board_, it is
    // destroyed first, so no request can render a destroyed board.
    server_ = MetricsServer::Start(
        "127.0.0.1:0", [this](ExpositionFormat f) { return board_.Render(f); }, &error);
    EXPECT_NE(server_, nullptr) << error;
  }
  static std::vector<std::string> Addresses() {
    std::vector<std::string> addresses;
    for (int i = 0; i < 2000; ++i) addresses.push_back("http://站点" + std::to_string(i) + ".test/");
    return addresses;
  }
  std::string Url() const { return "http://" + server_->Address() + "/metrics"; }

  MetricsBoard board_;
  std::unique_ptr<MetricsServer> server_;
};

TEST_F(ServedBoardTest, FormatsAndCompression) {
  ASSERT_NE(server_, nullptr);
  const Answer plain = Get(Url(), {}, false);
  EXPECT_EQ(plain.status, 200);
  EXPECT_NE(plain.headers.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"),
            std::string::npos)
      << plain.headers;
  // No gzip was asked for, so no encoding header may appear.
  EXPECT_EQ(plain.headers.find("Content-Encoding"), std::string::npos);
  EXPECT_EQ(plain.body, board_.Render(ExpositionFormat::kPrometheus));

  // As Prometheus asks: OpenMetrics first, gzip.
  const Answer scraped = Get(
      Url(),
      {"Accept: application/openmetrics-text;version=1.0.0,application/openmetrics-text;"
       "version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1"},
      true);
  EXPECT_EQ(scraped.status, 200);
  EXPECT_NE(scraped.headers.find("Content-Encoding: gzip"), std::string::npos);
  EXPECT_NE(scraped.headers.find("Content-Type: application/openmetrics-text; version=1.0.0"),
            std::string::npos)
      << scraped.headers;
  // libcurl has already undone the gzip here, so the body must equal the OpenMetrics rendering
  // exactly.
  EXPECT_EQ(scraped.body, board_.Render(ExpositionFormat::kOpenMetrics));

  // A plain-text client that takes gzip gets it compressed once, not twice, and one that asks
  // for brotli gets no brotli (the server library's own, at a level that takes minutes here).
  const Answer packed = Get(Url(), {"Accept-Encoding: gzip, deflate, br"}, false);
  EXPECT_EQ(packed.status, 200);
  // This counts every occurrence of Content-Encoding in the raw headers, so a response carrying a
  // second encoding header fails at 2.
  size_t encodings = 0;
  for (size_t at = packed.headers.find("Content-Encoding"); at != std::string::npos;
       at = packed.headers.find("Content-Encoding", at + 1)) {
    ++encodings;
  }
  EXPECT_EQ(encodings, 1u) << packed.headers;
  EXPECT_NE(packed.headers.find("Content-Encoding: gzip"), std::string::npos);
  // gzip=false, so libcurl did not decode. One gzip layer removed must give the plain text; a body
  // compressed twice would inflate to gzip bytes and not match.
  EXPECT_EQ(Gunzip(packed.body), plain.body);
  const Answer brotli = Get(Url(), {"Accept-Encoding: br"}, false);
  EXPECT_EQ(brotli.headers.find("Content-Encoding"), std::string::npos) << brotli.headers;
  EXPECT_EQ(brotli.body, plain.body);

  // Only /metrics is served; any other path must answer 404.
  EXPECT_EQ(Get("http://" + server_->Address() + "/other", {}, false).status, 404);
}

TEST_F(ServedBoardTest, AnAddressInUseIsRefusedWithAReason) {
  ASSERT_NE(server_, nullptr);
  std::string error;
  // This is the exact host:port the fixture's server already holds, so binding must fail, Start
  // must return null, and the error must name the address.
  auto second = MetricsServer::Start(server_->Address(), [](ExpositionFormat) { return ""; },
                                     &error);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(error.find("cannot listen on " + server_->Address()), std::string::npos) << error;
}

TEST_F(ServedBoardTest, ScrapesAndChecksAtOnce) {
  ASSERT_NE(server_, nullptr);
  // Checks keep recording while scrapes render; each scrape is a whole, consistent text.
  std::atomic<bool> done{false};
  // The thread records with no pause into existing rows 0 to 1999 while the main thread scrapes,
  // so Record and Render run at the same time. It captures board_ by reference and must be joined
  // before the fixture is destroyed.
  std::thread checks([&] {
    for (int i = 0; !done; ++i) {
      SiteSample sample;
      sample.ok = i % 2 == 0;
      sample.unixMs = 1700000001000 + i;
      sample.reason = "timeout";
      board_.Record(i % 2000, sample);
    }
  });
  for (int i = 0; i < 5; ++i) {
    const Answer answer = Get(Url(), {}, true);
    EXPECT_EQ(answer.status, 200);
    // The row count stays 2000 because Record only touches existing rows. A scrape cut short or a
    // gzip body that failed to decode would lack this line.
    EXPECT_NE(answer.body.find("qp_sites 2000\n"), std::string::npos);
  }
  done = true;
  checks.join();
}

}  // namespace
}  // namespace qp
