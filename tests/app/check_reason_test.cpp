// Every reason a check can give, each provoked by a loopback fixture: a server that answers,
// refuses, stalls, hangs up or talks nonsense, a listener that never accepts, TLS servers with
// faulty certificates, and names that do not resolve (through test_resolver, never a real
// name server). The check is the real one with the real client; only its pauses are cut short.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "app/http_site_client.h"
#include "engine/check_scheduler.h"
#include "engine/site_check.h"
#include "http/tls_trust.h"
#include "test_server.h"
#include "test_support.h"
#include "tls_test_server.h"

namespace qp {
namespace {

using test::HttpResponse;
using test::Script;

// A loopback port nothing listens on: connections to it are refused.
uint16_t ClosedPort() {
  // Binding to port 0 makes the kernel pick a free loopback port, which getsockname reads back.
  // Closing the socket leaves nothing listening there.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), size), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  close(fd);
  return ntohs(a.sin_port);
}

// A listener whose queue of accepted connections is full and stays full: the kernel drops
// further connection requests, so a client's connect waits until its own time-out.
class FullListener {
 public:
  FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), size), 0);
    // A backlog of 0 keeps the queue as short as the kernel allows. The connects below fill it,
    // and the listener never accepts, so it stays full.
    EXPECT_EQ(listen(listener_, 0), 0);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, so the constructor does not wait on connects that the full queue leaves
      // pending.
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&a), size);
      fillers_.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the handshakes settle
  }
  ~FullListener() {
    for (int fd : fillers_) close(fd);
    close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

struct Outcome {
  ReportRow row;
  CheckRecord record;
};

// Bridges the coroutine to the test thread. The promise is set only after RunSiteCheck has written
// the row and the record into out, so a ready future means both are filled.
Task<void> CheckAndTell(int row, int32_t previous, SiteClient* client, const CheckEnvironment* env,
                        Outcome* out, std::promise<bool>* judged) {
  const bool ok = co_await RunSiteCheck(row, previous, *client, *env, &out->row, &out->record);
  judged->set_value(ok);
}

class CheckReasonTest : public ::testing::Test {
 protected:
  CheckReasonTest() {
    // A time-out setting of 1 keeps the stalling cases short. Status 200 is the only good code,
    // and judging by status is switched on.
    settings_.SetText(TextSetting::kTimeout, "1");
    settings_.SetText(TextSetting::kStatusCodes, "200");
    settings_.SetChecked(CheckSetting::kByStatus, true);
  }
  void TearDown() override { SetTrustedCaFile(""); }

  // One whole check of `address`, its pauses between attempts cut to nothing.
  Outcome Check(const std::string& address) {
    SiteLists lists;
    // A fresh list for every check, so no earlier result of the row carries into the next one.
    const int row = lists.AppendRow(address);
    CheckScheduler scheduler;
    SystemClock clock;
    CheckEnvironment env{lists, settings_, clock,
                         [](uint32_t, std::function<void(bool)> done) { done(true); },
                         scheduler.Resumer()};
    std::unique_ptr<SiteClient> client = MakeHttpSiteClient();
    Outcome out;
    std::promise<bool> judged;
    std::future<bool> verdict = judged.get_future();
    // BeginSiteCheck's result is handed to RunSiteCheck as its previous value.
    const int32_t previous = BeginSiteCheck(lists, row);
    EXPECT_TRUE(scheduler.Start(CheckAndTell(row, previous, client.get(), &env, &out, &judged)));
    // A check that never reaches a verdict fails here after 60 s instead of hanging the test.
    EXPECT_EQ(verdict.wait_for(std::chrono::seconds(60)), std::future_status::ready) << address;
    scheduler.Shutdown();
    return out;
  }

  MonitorSettings settings_;
};

TEST_F(CheckReasonTest, AnswersGiveOkStatusPhraseAndTooLarge) {
  test::TestServer server([](const test::ReceivedRequest& r) {
    if (r.target == "/missing") return Script().Send(HttpResponse("HTTP/1.1 404 Not Found", {}, ""));
    if (r.target == "/huge-headers") {
      // 2 << 20 is 2 MiB of a single header line; with no status line accepted, every attempt is
      // made.
      std::string header = "X-Filler: " + std::string(2 << 20, 'x');
      return Script().Send("HTTP/1.1 200 OK\r\n" + header + "\r\n\r\n");
    }
    return Script().Send(HttpResponse("HTTP/1.1 200 OK", {}, "a page without the word"));
  });

  Outcome ok = Check(server.Url("/"));
  EXPECT_EQ(ok.row.state, kStateNormal);
  EXPECT_EQ(ok.record.reason, CheckReason::kOk);
  EXPECT_EQ(ok.record.detail, "");
  // The address includes the fixture's port, because every test server gets a port of its own.
  EXPECT_EQ(ok.record.ip, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(ok.record.attempts, 1);
  EXPECT_EQ(ok.record.status, 200);
  const CheckTimings& t = ok.record.timings;
  EXPECT_GE(t.lookupMs, 0);
  EXPECT_GE(t.connectMs, t.lookupMs);
  EXPECT_EQ(t.tlsMs, -1);  // plain HTTP has no TLS phase
  EXPECT_GE(t.firstByteMs, t.connectMs);
  EXPECT_GE(t.totalMs, t.firstByteMs);

  Outcome missing = Check(server.Url("/missing"));
  EXPECT_EQ(missing.row.state, kStateAbnormal);
  EXPECT_EQ(missing.record.reason, CheckReason::kStatus);
  EXPECT_EQ(missing.record.status, 404);

  Outcome huge = Check(server.Url("/huge-headers"));
  EXPECT_EQ(huge.record.reason, CheckReason::kTooLarge) << huge.record.detail;
  EXPECT_EQ(huge.record.attempts, 4);  // no status came, so every attempt was made

  // The 200 status still passes, so the abnormal state comes from the missing phrase alone, and no
  // library detail accompanies it.
  settings_.SetChecked(CheckSetting::kByContent, true);
  settings_.SetText(TextSetting::kContent, "needle");
  Outcome phrase = Check(server.Url("/"));
  EXPECT_EQ(phrase.row.state, kStateAbnormal);
  EXPECT_EQ(phrase.record.reason, CheckReason::kPhrase);
  EXPECT_EQ(phrase.record.detail, "");
}

TEST_F(CheckReasonTest, TransportFailuresAreToldApart) {
  test::TestServer server([](const test::ReceivedRequest& r) {
    // /hang-up closes before any answer, /nonsense sends bytes that are not HTTP, and /silent
    // never answers and keeps the connection open until the read time-out.
    if (r.target == "/hang-up") return Script().Close();
    if (r.target == "/nonsense") return Script().Send("SSH-2.0-OpenSSH_9.2\r\n\r\n").Close();
    if (r.target == "/silent") return Script();
    return Script().Send(HttpResponse("HTTP/1.1 200 OK", {}, "ok"));
  });
  FullListener full;
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  const struct {
    std::string address;
    CheckReason reason;
  } cases[] = {
      {"http://gone.nx.test/", CheckReason::kDns},
      {closed, CheckReason::kRefused},
      {"http://127.0.0.1:" + std::to_string(full.port()) + "/", CheckReason::kConnectTimeout},
      {server.Url("/hang-up"), CheckReason::kReset},
      {server.Url("/silent"), CheckReason::kTimeout},
      {server.Url("/nonsense"), CheckReason::kProtocol},
      {"http://[::1/", CheckReason::kAddress},
  };
  for (const auto& c : cases) {
    Outcome out = Check(c.address);
    EXPECT_EQ(out.row.state, kStateAbnormal) << c.address;
    // Compared through ReasonName so that a failure prints the reason's name rather than a number.
    EXPECT_EQ(ReasonName(out.record.reason), ReasonName(c.reason)) << c.address;
    EXPECT_NE(out.record.detail, "") << c.address;  // the library's words come along
    // Every transport failure, the unparsable address included, uses all four attempts, and none
    // of them yields a status.
    EXPECT_EQ(out.record.attempts, 4) << c.address;
    EXPECT_EQ(out.record.status, 0) << c.address;
  }
}

TEST_F(CheckReasonTest, TlsFailuresNameTheVerifiersCause) {
  test::TestCertificates certificates;
  // The fixture's CA becomes the trusted one, so the selfsigned certificate fails as having an
  // untrusted issuer.
  SetTrustedCaFile(certificates.File("ca.pem"));
  auto ok = [](const std::string&) { return HttpResponse("HTTP/1.1 200 OK", {}, "ok"); };
  const struct {
    const char* kind;
    TlsCause cause;
  } cases[] = {
      {"expired", TlsCause::kExpired},
      {"future", TlsCause::kNotYetValid},
      {"selfsigned", TlsCause::kUntrustedIssuer},
      {"wronghost", TlsCause::kNameMismatch},
  };
  for (const auto& c : cases) {
    const std::string kind = c.kind;
    test::TlsTestServer server(certificates.File(kind + ".pem"), certificates.File(kind + ".key"),
                               ok);
    // Every case uses the same host on the server's port; only the certificate differs, so the
    // cause comes from the certificate alone.
    Outcome out = Check("https://site.test:" + std::to_string(server.port()) + "/");
    EXPECT_EQ(ReasonName(out.record.reason), "tls") << kind;
    EXPECT_EQ(TlsCauseName(out.record.tls), TlsCauseName(c.cause)) << kind << ": " << out.record.detail;
  }

  test::TlsTestServer valid(certificates.File("valid.pem"), certificates.File("valid.key"), ok);
  Outcome good = Check("https://site.test:" + std::to_string(valid.port()) + "/");
  EXPECT_EQ(good.record.reason, CheckReason::kOk);
  // The TLS phase ends after the connection is made, so its mark is at least the connect mark.
  EXPECT_GE(good.record.timings.tlsMs, good.record.timings.connectMs);

  // A server that speaks plain HTTP where TLS was asked for: the handshake itself fails.
  test::TestServer plain;
  Outcome handshake = Check("https://site.test:" + std::to_string(plain.port()) + "/");
  EXPECT_EQ(ReasonName(handshake.record.reason), "tls");
  // With no certificate exchanged, the verifier has nothing to judge, and the cause is the
  // handshake itself.
  EXPECT_EQ(TlsCauseName(handshake.record.tls), "handshake");
}

}  // namespace
}  // namespace qp
