// What many test files need: texts in the system's code page, time, a temporary folder, a quiet
// message box and a site client that answers without a network. Header-only; every test target
// has tests/ on its include path. The loopback HTTP servers are in tests/http/test_server.h and
// tls_test_server.h.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/site_client.h"
#include "platform/message_box.h"
#include "text/text_codec.h"

namespace qp::test {

// The system text (GB18030) of a UTF-8 literal.
inline std::string T(std::string_view utf8) {
  std::string text;
  Utf8ToText(utf8, &text);
  return text;
}

// A system text as UTF-8, for messages and comparisons with literals.
inline std::string Utf8(std::string_view text) {
  std::string utf8;
  TextToUtf8(text, &utf8);
  return utf8;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A fresh folder, removed with everything in it at the end of the test.
class TempFolder {
 public:
  // In `base`, or the system's temporary folder when it is empty or unusable.
  explicit TempFolder(const std::string& base = {}) {
    std::error_code error;
    std::filesystem::path folder = base;
    if (base.empty() || !std::filesystem::is_directory(base, error) ||
        ::access(base.c_str(), W_OK) != 0) {
      folder = std::filesystem::temp_directory_path();
    }
    std::string pattern = folder / "qp-test-XXXXXX";
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes `bytes` to a file of that name in the folder; returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const {
    std::ofstream(File(name), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return File(name);
  }

 private:
  std::string path_;
};

// Keeps what it was asked to show.
class QuietMessages final : public MessageBox {
 public:
  void Show(std::string_view text, std::string_view) override { shown.emplace_back(text); }
  std::vector<std::string> shown;
};

// A client whose answers come at once, computed on the check's thread: ready before Start…
// returns. Tests override Probe and Fetch.
class ImmediateSiteClient : public SiteClient {
 public:
  void StartProbe(std::string address, int64_t timeoutMs, std::function<void()> ready) override {
    status_ = Probe(std::move(address), timeoutMs);
    ready();
  }
  int32_t ProbeResult() override { return status_; }
  void StartFetch(std::string address, int64_t timeoutMs, std::function<void()> ready) override {
    page_ = Fetch(std::move(address), timeoutMs);
    ready();
  }
  std::string FetchResult() override { return page_; }

 protected:
  virtual int32_t Probe(std::string address, int64_t timeoutMs) = 0;
  virtual std::string Fetch(std::string address, int64_t timeoutMs) = 0;

 private:
  int32_t status_ = 0;
  std::string page_;
};

// Answers 404 for addresses that hold "bad" and 200 for the others, each probe after `delayMs`
// (on a thread of its own, as a network answer would come, so a waiting check holds no check
// thread); every page is `page`.
class FakeSiteClient final : public SiteClient {
 public:
  explicit FakeSiteClient(int delayMs = 0, std::string page = {})
      : delayMs_(delayMs), page_(std::move(page)) {}
  ~FakeSiteClient() override { JoinWaiter(); }
  void Reset() override { JoinWaiter(); }
  void StartProbe(std::string address, int64_t, std::function<void()> ready) override {
    JoinWaiter();
    status_ = address.find("bad") != std::string::npos ? 404 : 200;
    if (delayMs_ <= 0) {
      ready();
      return;
    }
    waiter_ = std::thread([ms = delayMs_, ready = std::move(ready)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      ready();
    });
  }
  int32_t ProbeResult() override { return status_; }
  void StartFetch(std::string, int64_t, std::function<void()> ready) override {
    JoinWaiter();
    ready();
  }
  std::string FetchResult() override { return page_; }

 private:
  void JoinWaiter() {
    if (waiter_.joinable()) waiter_.join();
  }
  int delayMs_;
  std::string page_;
  int32_t status_ = 0;
  std::thread waiter_;
};

inline SiteClientFactory FakeClients(int delayMs = 0, std::string page = {}) {
  return [delayMs, page] { return std::make_unique<FakeSiteClient>(delayMs, page); };
}

// Answers no probe at all, so each check waits 1+2+3+4 s between its attempts.
class SilentSiteClient final : public ImmediateSiteClient {
 public:
  void Reset() override {}

 protected:
  int32_t Probe(std::string, int64_t) override { return 0; }
  std::string Fetch(std::string, int64_t) override { return {}; }
};

}  // namespace qp::test
