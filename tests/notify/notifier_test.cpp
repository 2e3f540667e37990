// The notifications against loopback receivers: webhooks that answer, fail, hang or refuse, and
// commands that read, fail or hang. None of them may slow the checks that report to it.
#include "notify/notifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "notify/digest_text.h"
#include "notify/webhook.h"
#include "test_server.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::HttpResponse;
using test::Script;

// Collects the notifier's log lines.
class LogLines {
 public:
  // The callback captures this object by pointer, so the LogLines must outlive the notifier that
  // logs through it; the mutex matters because lines arrive while the test thread reads them
  // through All or WaitFor.
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  // Joins every line under the lock, each followed by a newline, so a searched part matches within
  // one line unless it itself holds a newline.
  std::string All() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }
  // Waits up to `ms` for a line holding `part`.
  bool WaitFor(const std::string& part, int ms = 5000) const {
    // Polls every 10 ms and rebuilds the whole text on each poll; returns false once the deadline
    // passes without a match.
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (All().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// With confirmDown 1, a single abnormal check after the starting one confirms a site down. With a
// 100 ms window, a digest closes within a fraction of a second instead of the 30 s the ChangeWatch
// tests rely on.
NotifierOptions QuickOptions(LogLines& log, int sites = 2) {
  NotifierOptions options;
  options.rules.confirmDown = 1;
  options.rules.windowMs = 100;
  options.sites = sites;
  options.tickMs = 10;
  options.log = log.Sink();
  return options;
}

// The address carries double quotes and non-ASCII text so the tests can see how each channel
// escapes them. timeMs is the current wall-clock time in milliseconds since the epoch, not the
// fixed seconds of the ChangeWatch tests.
Verdict Check(int row, bool ok) {
  Verdict v;
  v.row = row;
  v.address = "http://site" + std::to_string(row) + ".test/\"引号\"";
  v.ok = ok;
  v.reason = ok ? "" : "refused";
  v.words = ok ? "200" : "连接被拒绝";
  v.timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return v;
}

// Row 0 up, then down: one change to tell.
void SiteGoesDown(Notifier& notifier) {
  // The first check of each row only sets its starting state. Under QuickOptions, row 0's one
  // abnormal check then confirms it down, while row 1 never changes and must not appear in the
  // digest.
  notifier.Observe(Check(0, true));
  notifier.Observe(Check(1, true));
  notifier.Observe(Check(0, false));
}

// Checks once more after the deadline, so a condition that became true during the last sleep still
// counts.
bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(WebhookTest, HmacAndSignedAddresses) {
  // RFC 4231, test case 2.
  EXPECT_EQ(HmacSha256Base64("Jefe", "what do ya want for nothing?"),
            "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
  const std::string url = "http://127.0.0.1:1/robot/send?access_token=t";
  const std::string signedUrl = WebhookUrl(WebhookKind::kDingTalk, url, "SEC", 1700000000123);
  // The expected signature uses the secret as key over the timestamp, a newline and the secret.
  // The loop below percent-encodes only the three base64 characters that are special in a query
  // string.
  const std::string sign = HmacSha256Base64("SEC", "1700000000123\nSEC");
  std::string encoded;
  for (char c : sign) {
    encoded += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
  }
  EXPECT_EQ(signedUrl, url + "&timestamp=1700000000123&sign=" + encoded);
  EXPECT_EQ(WebhookUrl(WebhookKind::kDingTalk, url, "", 1), url);  // no secret: as given
  EXPECT_EQ(WebhookUrl(WebhookKind::kSlack, url, "SEC", 1), url);
}

// Each kind wraps the same digest text in its own JSON shape; the expected prefixes show the
// quotes inside the address escaped with a backslash once the text is put into JSON.
TEST(WebhookTest, BodiesOfEachKind) {
  Digest digest;
  SiteChange change;
  change.address = "http://例子.test/\"q\"";
  change.words = "连接被拒绝";
  digest.changes.push_back(change);
  const std::string text = DigestText(digest);
  EXPECT_NE(text.find("不正常：http://例子.test/\"q\"（连接被拒绝，自 "), std::string::npos) << text;
  const struct {
    WebhookKind kind;
    std::string secret;
    std::string starts;
  } cases[] = {
      {WebhookKind::kJson, "", "{\"kind\":\"changes\","},
      {WebhookKind::kSlack, "", "{\"text\":\"网站状态变化（1 个）\\n不正常：http://例子.test/\\\"q\\\""},
      {WebhookKind::kDingTalk, "S", "{\"msgtype\":\"text\",\"text\":{\"content\":\"网站状态变化"},
      {WebhookKind::kWeCom, "", "{\"msgtype\":\"text\",\"text\":{\"content\":\"网站状态变化"},
      {WebhookKind::kFeishu, "", "{\"msg_type\":\"text\",\"content\":{\"text\":\"网站状态变化"},
      {WebhookKind::kFeishu, "S",
       "{\"timestamp\":\"1700000000\",\"sign\":\"" +
           HmacSha256Base64("1700000000\nS", "") + "\",\"msg_type\":\"text\""},
  };
  // In the signed kFeishu case the millisecond time 1700000000123 becomes the seconds 1700000000
  // in the body. The signature there takes the text "1700000000\nS" as its key over an empty
  // message, unlike the address signing of kDingTalk.
  for (const auto& c : cases) {
    EXPECT_TRUE(WebhookBody(c.kind, digest, c.secret, 1700000000123).starts_with(c.starts))
        << WebhookKindName(c.kind) << ": " << WebhookBody(c.kind, digest, c.secret, 1700000000123);
  }
}

// Some receivers answer 200 yet refuse in the body. A nonzero errcode or code is a refusal and
// zero is acceptance, while a kJson answer is never read as one.
TEST(WebhookTest, RobotsRefusingWithStatus200) {
  EXPECT_TRUE(AnswerRefuses(WebhookKind::kDingTalk, R"({"errcode":310000,"errmsg":"sign not match"})"));
  EXPECT_FALSE(AnswerRefuses(WebhookKind::kDingTalk, R"({"errcode":0,"errmsg":"ok"})"));
  EXPECT_TRUE(AnswerRefuses(WebhookKind::kWeCom, R"({"errcode": 93000})"));
  EXPECT_TRUE(AnswerRefuses(WebhookKind::kFeishu, R"({"code":19021,"msg":"sign match fail"})"));
  EXPECT_FALSE(AnswerRefuses(WebhookKind::kFeishu, R"({"StatusCode":0,"code":0})"));
  EXPECT_FALSE(AnswerRefuses(WebhookKind::kJson, R"({"errcode":1})"));  // ours to judge only
}

TEST(NotifierTest, AWebhookGetsTheDigest) {
  test::TestServer receiver([](const test::ReceivedRequest&) {
    return Script().Send(HttpResponse("HTTP/1.1 200 OK", {}, R"({"errcode":0})"));
  });
  LogLines log;
  std::vector<std::unique_ptr<NotifyChannel>> channels;
  WebhookTarget target;
  target.url = receiver.Url("/robot/send?access_token=x");
  target.kind = WebhookKind::kDingTalk;
  target.secret = "SEC";
  channels.push_back(MakeWebhookChannel(target));
  // The notifier takes ownership of the channels and delivers on its own, so the test waits on
  // Delivered rather than checking right after Observe.
  Notifier notifier(QuickOptions(log), std::move(channels));
  SiteGoesDown(notifier);
  ASSERT_TRUE(WaitUntil([&] { return notifier.Delivered() == 1; })) << log.All();
  const auto requests = receiver.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_TRUE(requests[0].target.starts_with("/robot/send?access_token=x&timestamp="));
  EXPECT_NE(requests[0].target.find("&sign="), std::string::npos);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_NE(requests[0].body.find("不正常：http://site0.test/\\\"引号\\\"（连接被拒绝"),
            std::string::npos)
      << requests[0].body;
  EXPECT_EQ(requests[0].body.find("site1"), std::string::npos);  // never changed
}

TEST(NotifierTest, FailingReceiversAreTriedThreeTimesThenLogged) {
  test::TestServer failing([](const test::ReceivedRequest&) {
    return Script().Send(HttpResponse("HTTP/1.1 500 Internal Server Error", {}, "down"));
  });
  // A port that refuses: a server's, after it is gone.
  std::string refusedUrl;
  {
    // The server is destroyed at the closing brace, leaving an address whose port no longer
    // listens, so connecting to it is refused.
    test::TestServer gone;
    refusedUrl = gone.Url("/hook");
  }
  LogLines log;
  std::vector<std::unique_ptr<NotifyChannel>> channels;
  for (const std::string& url : {failing.Url("/hook"), refusedUrl}) {
    WebhookTarget target;
    target.url = url;
    // A 20 ms backoff keeps all three tries of each channel well inside WaitUntil's 5 s.
    target.backoffMs = 20;
    channels.push_back(MakeWebhookChannel(target));
  }
  Notifier notifier(QuickOptions(log), std::move(channels));
  SiteGoesDown(notifier);
  ASSERT_TRUE(WaitUntil([&] { return notifier.Undelivered() == 2; })) << log.All();
  // Three requests reach the failing server, the first try and two more, each answered 500; only
  // then does the channel count as undelivered.
  EXPECT_EQ(failing.RequestCount(), 3u);
  // The log line names the channel and its kind, the last try with its status and body, then the
  // start of the digest text.
  EXPECT_NE(log.All().find("webhook (json): undelivered (try 3: status 500, down): 网站状态变化"),
            std::string::npos)
      << log.All();
  EXPECT_NE(log.All().find("undelivered (try 3: "), std::string::npos);
  EXPECT_EQ(notifier.Delivered(), 0u);
}

TEST(NotifierTest, AHangingReceiverNeverHoldsUpTheChecks) {
  test::TestServer hanging([](const test::ReceivedRequest&) { return Script(); });  // no answer
  LogLines log;
  std::vector<std::unique_ptr<NotifyChannel>> channels;
  WebhookTarget target;
  target.url = hanging.Url("/hook");
  target.timeoutMs = 60000;  // longer than the test: only the end of the program cuts it
  channels.push_back(MakeWebhookChannel(target));
  // Every round reports on 1000 sites. Two queued digests at most leave room for only part of the
  // rounds, and a 200 ms drain bounds the wait at the end.
  NotifierOptions options = QuickOptions(log, 1000);
  options.queueLimit = 2;
  options.drainMs = 200;
  auto notifier = std::make_unique<Notifier>(std::move(options), std::move(channels));
  // Many changes while the receiver hangs: every report returns at once, and past the queue's
  // room the oldest digests are given up and logged.
  for (int round = 0; round < 6; ++round) {
    const auto start = Clock::now();
    // Round 0 sets every starting state to abnormal, and each later round flips all 1000 sites.
    // After the 150 ms pause a 100 ms window has closed, so each round adds a digest to the queue.
    for (int row = 0; row < 1000; ++row) notifier->Observe(Check(row, round % 2 == 1));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  EXPECT_TRUE(log.WaitFor("falling behind; an older digest was not sent")) << log.All();
  // The receiver never answers the first request, and no second one is made while it hangs, so
  // later digests pile up past the queue limit.
  EXPECT_EQ(hanging.RequestCount(), 1u);
  // Ending the program cuts the delivery under way short, after a short grace.
  const auto start = Clock::now();
  // Destroying the notifier gives the hanging delivery the 200 ms drain and then cuts it, well
  // under the target's 60 s timeout.
  notifier.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_NE(log.All().find("not sent: the program ended"), std::string::npos) << log.All();
}

class CommandChannelTest : public ::testing::Test {
 protected:
  // Each test gets a folder named with the process id, created before the test and removed after
  // it.
  CommandChannelTest()
      : dir_(fs::temp_directory_path() / ("qp-notify-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
  }
  ~CommandChannelTest() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CommandChannelTest, CommandsGetTheJsonAndTheirEndIsLogged) {
  const std::string file = (dir_ / "digest.json").string();
  LogLines log;
  std::vector<std::unique_ptr<NotifyChannel>> channels;
  // No shell unless written: the quotes are the command line's own.
  channels.push_back(MakeCommandChannel(
      {"sh", "-c", "cat > '" + file + "'; echo 'got it' >&2; exit 3"}, 10000));
  // This program does not exist, so the channel cannot start it and logs the system's error text.
  channels.push_back(MakeCommandChannel({"/nonexistent/qp-notify-command"}, 10000));
  Notifier notifier(QuickOptions(log), std::move(channels));
  SiteGoesDown(notifier);
  // Both channels count as undelivered: the first because its command exits 3, the second because
  // it never starts.
  ASSERT_TRUE(WaitUntil([&] { return notifier.Undelivered() == 2; })) << log.All();
  // The shell copied its input to the file before exiting, so once both outcomes are counted the
  // file holds the whole JSON the command received.
  std::ifstream in(file);
  std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(json.starts_with("{\"kind\":\"changes\",\"time\":\"")) << json;
  EXPECT_NE(json.find("\"changes\":[{\"address\":\"http://site0.test/\\\"引号\\\"\",\"state\":"
                      "\"down\",\"reason\":\"refused\",\"words\":\"连接被拒绝\",\"since\":\""),
            std::string::npos)
      << json;
  EXPECT_TRUE(json.ends_with("}\n"));
  // A nonzero exit is logged with its code and the text the command wrote to stderr.
  EXPECT_NE(log.All().find("command: undelivered (exit code 3; stderr: got it)"),
            std::string::npos)
      << log.All();
  EXPECT_NE(log.All().find("cannot run /nonexistent/qp-notify-command: No such file"),
            std::string::npos)
      << log.All();
}

TEST_F(CommandChannelTest, AHangingCommandIsKilledAtItsLimit) {
  LogLines log;
  std::vector<std::unique_ptr<NotifyChannel>> channels;
  // The shell starts a child of its own: the whole group goes at the limit.
  channels.push_back(MakeCommandChannel({"sh", "-c", "sleep 30 & wait"}, 300));
  Notifier notifier(QuickOptions(log), std::move(channels));
  const auto start = Clock::now();
  SiteGoesDown(notifier);
  ASSERT_TRUE(WaitUntil([&] { return notifier.Undelivered() == 1; })) << log.All();
  // Only the 300 ms limit ends the command; the 3 s bound shows the shell's sleeping child does
  // not keep the delivery waiting for its 30 s.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_NE(log.All().find("command: undelivered (killed after"), std::string::npos) << log.All();
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

TEST(NotifierEndTest, TheOpenWindowIsSentAtTheEnd) {
  // A run of --once ends long before a 30 s window would: what it found still goes out.
  test::TestServer receiver;
  LogLines log;
  std::vector<std::unique_ptr<NotifyChannel>> channels;
  WebhookTarget target;
  target.url = receiver.Url("/hook");
  channels.push_back(MakeWebhookChannel(target));
  NotifierOptions options = QuickOptions(log);
  options.rules.windowMs = 30000;
  {
    // The notifier is destroyed at the closing brace with its 30 s window still open. Its end
    // sends that window's digest, so exactly one request has arrived once the scope is left.
    Notifier notifier(std::move(options), std::move(channels));
    SiteGoesDown(notifier);
  }
  ASSERT_EQ(receiver.RequestCount(), 1u) << log.All();
  EXPECT_NE(receiver.Requests()[0].body.find("\"state\":\"down\""), std::string::npos);
}

}  // namespace
}  // namespace qp
