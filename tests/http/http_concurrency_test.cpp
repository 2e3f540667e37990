// Many request objects at once on many threads, as the site checks use them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/http_request.h"
#include "http/transfer_loop.h"
#include "test_server.h"
#include "test_support.h"

namespace qp {
namespace {

using test::HttpResponse;
using test::ReceivedRequest;
using test::Script;
using test::TestServer;
using Clock = std::chrono::steady_clock;

using test::SecondsSince;

// Waits up to `seconds` for `condition`.
template <typename Condition>
bool Eventually(Condition condition, double seconds) {
  auto start = Clock::now();
  while (!condition()) {
    if (SecondsSince(start) > seconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Answers "/<code>" with that status, "/late" after the probes' wait, "/silent" never.
Script Answer(const ReceivedRequest& request) {
  if (request.target == "/silent") return Script();
  if (request.target == "/late") {
    return Script().Pause(1500).Send(HttpResponse("HTTP/1.1 200 OK", {}, ""));
  }
  std::string code = request.target.substr(1);
  return Script().Send(HttpResponse("HTTP/1.1 " + code + " X", {}, "body of " + code));
}

TEST(HttpConcurrency, ManyChecksGetTheirOwnAnswers) {
  TestServer server(Answer);
  constexpr int kThreads = 48;
  constexpr int kProbesEach = 8;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      HttpRequest request;
      for (int i = 0; i < kProbesEach; ++i) {
        const int kind = (t + i) % 6;
        std::string path = kind == 0 ? "/late" : kind == 1 ? "/silent" : "/";
        if (kind >= 2) path += std::to_string(400 + t);
        const int32_t expected = kind <= 1 ? 0 : 400 + t;
        request.Reset();
        std::string url = server.Url(path);
        int32_t got = request.ProbeStatus(&url, false, 1);
        if (got != expected) {
          ++wrong;
          ADD_FAILURE() << path << " gave " << got;
        }
        if (expected != 0) {
          std::string page = request.FetchPage(server.Url(path), "", nullptr, 5);
          if (page != "body of " + std::to_string(400 + t)) {
            ++wrong;
            ADD_FAILURE() << path << " page " << page;
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // Every check waits at most 1 s per unanswered probe; they all wait at the same time.
  EXPECT_LT(SecondsSince(start), kProbesEach * 2 / 6.0 + 4);
}

TEST(HttpConcurrency, DroppingRequestsUnderWayDoesNotWaitAndFreesTheirConnections) {
  TestServer server(Answer);
  constexpr int kRequests = 300;
  std::vector<std::unique_ptr<HttpRequest>> requests;
  for (int i = 0; i < kRequests; ++i) {
    auto request = std::make_unique<HttpRequest>();
    std::string url = server.Url("/silent");
    request->Open("GET", &url, true);
    request->Send();
    requests.push_back(std::move(request));
  }
  ASSERT_TRUE(Eventually([&] { return server.RequestCount() == kRequests; }, 10));
  EXPECT_EQ(server.OpenConnections(), static_cast<size_t>(kRequests));

  // Half go with their object, half with a Reset that replaces the request object.
  auto start = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    if (i % 2 == 0) {
      requests[i].reset();
    } else {
      requests[i]->Reset();
    }
  }
  EXPECT_LT(SecondsSince(start), 0.5);
  EXPECT_TRUE(Eventually([&] { return server.OpenConnections() == 0; }, 5));
  EXPECT_TRUE(Eventually([] { return TransferLoop::Instance().ActiveCount() == 0; }, 5));
}

TEST(HttpConcurrency, SilentSitesDoNotDelayOthers) {
  TestServer server(Answer);
  std::vector<std::thread> silent;
  for (int i = 0; i < 200; ++i) {
    silent.emplace_back([&] {
      HttpRequest request;
      std::string url = server.Url("/silent");
      EXPECT_EQ(request.ProbeStatus(&url, false, 3), 0);
    });
  }
  ASSERT_TRUE(Eventually([&] { return server.RequestCount() >= 200; }, 10));
  auto start = Clock::now();
  HttpRequest request;
  for (int i = 0; i < 20; ++i) {
    std::string url = server.Url("/204");
    EXPECT_EQ(request.ProbeStatus(&url, false, 3), 204);
  }
  EXPECT_LT(SecondsSince(start), 1.0);
  for (auto& thread : silent) thread.join();
}

// The probe that holds no thread: many started from one thread, each told exactly once, and
// each reads what the blocking probe would: the status, or 0 once its wait has run out.
TEST(HttpConcurrency, ProbesStartedWithoutWaitingAreEachToldOnce) {
  TestServer server(Answer);
  constexpr int kProbes = 300;
  const char* paths[] = {"/204", "/404", "/late", "/silent"};
  const int32_t expected[] = {204, 404, 0, 0};
  std::vector<std::unique_ptr<HttpRequest>> requests;
  std::vector<std::atomic<int>> told(kProbes);
  auto start = Clock::now();
  for (int i = 0; i < kProbes; ++i) {
    requests.push_back(std::make_unique<HttpRequest>());
    std::string url = server.Url(paths[i % 4]);
    requests.back()->StartProbeStatus(&url, 1, [&told, i] { ++told[i]; });
  }
  EXPECT_LT(SecondsSince(start), 1.0);  // starting does not wait for any answer
  ASSERT_TRUE(Eventually(
      [&] {
        for (const auto& count : told) {
          if (count.load() == 0) return false;
        }
        return true;
      },
      10));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // a late answer changes nothing
  for (int i = 0; i < kProbes; ++i) {
    EXPECT_EQ(told[i].load(), 1) << i;
    EXPECT_EQ(requests[i]->Status(), expected[i % 4]) << paths[i % 4];
  }
}

// An owner that drops its request (Reset, or its end) while waiting is never told.
TEST(HttpConcurrency, ADroppedProbeIsNeverTold) {
  TestServer server(Answer);
  std::atomic<int> told{0};
  {
    HttpRequest request;
    std::string url = server.Url("/silent");
    request.StartProbeStatus(&url, 1, [&told] { ++told; });
    request.Reset();
    HttpRequest other;
    url = server.Url("/silent");
    other.StartProbeStatus(&url, 1, [&told] { ++told; });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(told.load(), 0);
  EXPECT_TRUE(Eventually([] { return TransferLoop::Instance().ActiveCount() == 0; }, 5));
}

}  // namespace
}  // namespace qp
