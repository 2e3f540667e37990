// A site whose name never resolves must not hold up the checks of other sites.
//
// libcurl resolves names on a thread of its own; ending a transfer whose lookup is still running
// used to wait for that thread, which stalls the one loop that drives every transfer for as long
// as the system resolver takes to give up. This executable stands in for a DNS server that never
// answers: it replaces getaddrinfo (the executable's definition comes first for libcurl too) so
// that names under ".hang.test" block until the test releases them.
#include <dlfcn.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "http/http_request.h"
#include "test_server.h"
#include "test_support.h"

namespace {

std::mutex hangMutex;
std::condition_variable hangChanged;
bool hangReleased = false;  // guarded by hangMutex
int hangBlocked = 0;        // guarded by hangMutex

bool IsHangingName(const char* node) {
  if (node == nullptr) return false;
  std::string_view name(node);
  std::string_view suffix = ".hang.test";
  return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (!IsHangingName(node)) return real(node, service, hints, result);
  std::unique_lock<std::mutex> lock(hangMutex);
  ++hangBlocked;
  hangChanged.notify_all();
  hangChanged.wait_for(lock, std::chrono::seconds(30), [] { return hangReleased; });
  --hangBlocked;
  hangChanged.notify_all();
  return EAI_AGAIN;
}

namespace qp {
namespace {

using Clock = std::chrono::steady_clock;

using test::SecondsSince;

class HangingLookup : public ::testing::Test {
 protected:
  void TearDown() override {
    std::unique_lock<std::mutex> lock(hangMutex);
    hangReleased = true;
    hangChanged.notify_all();
    hangChanged.wait_for(lock, std::chrono::seconds(10), [] { return hangBlocked == 0; });
    lock.unlock();
    // The resolver threads clean up after themselves once their lookup returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  bool WaitForBlocked(int count) {
    std::unique_lock<std::mutex> lock(hangMutex);
    return hangChanged.wait_for(lock, std::chrono::seconds(10),
                                [count] { return hangBlocked >= count; });
  }
};

TEST_F(HangingLookup, DoesNotHoldUpProbesOfOtherSites) {
  test::TestServer server;
  constexpr int kHanging = 3;
  std::vector<std::thread> hanging;
  for (int i = 0; i < kHanging; ++i) {
    hanging.emplace_back([i] {
      HttpRequest request;
      std::string url = "site" + std::to_string(i) + ".hang.test/";
      auto start = Clock::now();
      EXPECT_EQ(request.ProbeStatus(&url, false, 1), 0);
      EXPECT_LT(SecondsSince(start), 1.5);
    });
  }
  ASSERT_TRUE(WaitForBlocked(kHanging));
  for (auto& thread : hanging) thread.join();  // their waits ran out: the requests are dropped

  // A lookup that runs out of its own resolve time-out is dropped the same way.
  HttpRequest timed;
  timed.SetTimeouts(300);
  std::string hangingUrl = "late.hang.test";
  timed.Open("GET", &hangingUrl, false);
  auto start = Clock::now();
  timed.Send();
  EXPECT_EQ(timed.Status(), 0);
  EXPECT_LT(SecondsSince(start), 1.0);

  start = Clock::now();
  HttpRequest request;
  for (int i = 0; i < 20; ++i) {
    std::string url = server.Url("/");
    EXPECT_EQ(request.ProbeStatus(&url, false, 2), 200);
  }
  EXPECT_LT(SecondsSince(start), 1.0);
  std::unique_lock<std::mutex> lock(hangMutex);
  EXPECT_EQ(hangBlocked, kHanging + 1);  // the lookups are still hanging all along
}

}  // namespace
}  // namespace qp
