#include "test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace qp::test {
namespace {

using Clock = std::chrono::steady_clock;

// Lowercases ASCII only: 'A' (65) + 32 gives 'a' (97), and every other byte, non-ASCII included,
// is kept.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Parses one request from the front of `in`; false while it is incomplete. *used receives the
// bytes it took.
bool ParseRequest(std::string_view in, ReceivedRequest* request, size_t* used) {
  // Nothing is parsed until the blank line ending the headers has arrived, so a request split
  // across reads is retried once more bytes are in.
  size_t headEnd = in.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return false;
  std::string_view head = in.substr(0, headEnd);
  size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  // The target is the text between the first two spaces, kept exactly as sent: for "GET /a%20b
  // HTTP/1.1" it is "/a%20b".
  size_t space1 = requestLine.find(' ');
  size_t space2 = requestLine.find(' ', space1 + 1);
  request->method = std::string(requestLine.substr(0, space1));
  request->target = std::string(requestLine.substr(space1 + 1, space2 - space1 - 1));
  request->headers.clear();
  size_t contentLength = 0;
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view()
                                                            : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string value(Trim(line.substr(colon + 1)));
    // The leading "0" keeps stoul from throwing on an empty value; "12" becomes "012", which is
    // still 12.
    if (EqualsIgnoringCase(name, "Content-Length")) contentLength = std::stoul("0" + value);
    request->headers.emplace_back(std::move(name), std::move(value));
  }
  // With headEnd 40 and Content-Length 5 the body starts at 44, so the request is complete at 49
  // buffered bytes and *used is 49.
  const size_t bodyStart = headEnd + 4;
  if (in.size() < bodyStart + contentLength) return false;
  request->body = std::string(in.substr(bodyStart, contentLength));
  *used = bodyStart + contentLength;
  return true;
}

}  // namespace

// ---- Script and helpers ---------------------------------------------------------------------

Script& Script::Send(std::string_view bytes) {
  steps_.push_back({Step::Kind::kSend, std::string(bytes), 0});
  return *this;
}

Script& Script::Pause(int ms) {
  steps_.push_back({Step::Kind::kPause, {}, ms});
  return *this;
}

// With 10 bytes and chunk 4 this queues Send, Pause, Send, Pause, Send (4, 4 and 2 bytes): pauses
// go only between pieces.
Script& Script::Trickle(std::string_view bytes, size_t chunk, int intervalMs) {
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    if (at > 0) Pause(intervalMs);
    Send(bytes.substr(at, chunk));
  }
  return *this;
}

Script& Script::Close() {
  steps_.push_back({Step::Kind::kClose, {}, 0});
  return *this;
}

std::string HttpResponse(std::string_view statusLine, const std::vector<std::string>& headerLines,
                         std::string_view body) {
  std::string out(statusLine);
  out += "\r\n";
  // A Content-Length is added only when no header already frames the body, e.g. "Content-Length:
  // 2" for "ok".
  bool framed = false;
  for (const std::string& line : headerLines) {
    std::string_view name = std::string_view(line).substr(0, line.find(':'));
    if (EqualsIgnoringCase(name, "Content-Length") ||
        EqualsIgnoringCase(name, "Transfer-Encoding")) {
      framed = true;
    }
    out += line;
    out += "\r\n";
  }
  if (!framed) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

std::string ChunkedBody(const std::vector<std::string>& pieces) {
  std::string out;
  char size[32];
  for (const std::string& piece : pieces) {
    // An empty piece is skipped, as a zero-size chunk would end the body early; sizes are hex, so
    // a 26-byte piece gets "1a".
    if (piece.empty()) continue;
    snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size;
    out += piece;
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

std::string GzipBytes(std::string_view data) {
  z_stream stream{};
  // windowBits 15 + 16 makes zlib write a gzip header and trailer rather than a zlib stream.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound sizes the buffer for the worst case, so one deflate call with Z_FINISH can
  // complete, and total_out then trims the buffer.
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string ReceivedRequest::Header(std::string_view name, bool* found) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) {
      if (found != nullptr) *found = true;
      return value;
    }
  }
  if (found != nullptr) *found = false;
  return {};
}

std::vector<std::string> ReceivedRequest::HeaderNames() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

// ---- The server -----------------------------------------------------------------------------

class TestServer::Impl {
 public:
  explicit Impl(Handler handler) : handler_(std::move(handler)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4096);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);

    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Watch(listener_, kListenerId, EPOLLIN);
    Watch(stop_, kStopId, EPOLLIN);
    // Both watches are in place before the thread starts, so Run sees them from its first wait.
    thread_ = std::thread(&Impl::Run, this);
  }

  // The eventfd write wakes Run, which returns on kStopId; sockets are closed only after join,
  // once the thread no longer uses them.
  ~Impl() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(stop_, &one, sizeof one);
    thread_.join();
    for (auto& entry : connections_) close(entry.second.fd);
    if (listener_ >= 0) close(listener_);
    close(stop_);
    close(epoll_);
  }

  void SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }

  uint16_t port() const { return port_; }

  std::vector<ReceivedRequest> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  size_t RequestCount() const { return requestCount_.load(); }
  size_t OpenConnections() const { return openConnections_.load(); }
  size_t AcceptedConnections() const { return acceptedConnections_.load(); }
  // Deregistering before close keeps the listener's id out of later waits, and -1 makes repeated
  // calls and the destructor skip it.
  void StopListening() {
    if (listener_ < 0) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
    close(listener_);
    listener_ = -1;
  }
  void SetRecording(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = on;
  }

 private:
  static constexpr uint64_t kListenerId = 0;
  static constexpr uint64_t kStopId = 1;

  // in holds received bytes not yet parsed, steps holds the rest of the running script, and out
  // and outSent hold the queued bytes and how many have gone; wantWrite mirrors whether EPOLLOUT
  // is registered.
  struct Connection {
    int fd = -1;
    std::string in;
    std::deque<Script::Step> steps;
    std::string out;
    size_t outSent = 0;
    bool running = false;  // a script is under way
    bool pausing = false;
    bool wantWrite = false;
  };

  // The id in data.u64 is how Run tells the listener, the stop eventfd and each connection apart.
  void Watch(int fd, uint64_t id, uint32_t events, int op = EPOLL_CTL_ADD) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    epoll_ctl(epoll_, op, fd, &ev);
  }

  void Run() {
    std::vector<epoll_event> events(1024);
    for (;;) {
      // With no pending pause the wait has no timeout; otherwise it ends when the earliest timer
      // is due, rounded up to whole milliseconds and clamped to 0..INT_MAX.
      int timeoutMs = -1;
      if (!timers_.empty()) {
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first -
                                                                 Clock::now());
        timeoutMs = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(wait.count(), INT_MAX)));
      }
      int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeoutMs);
      for (int i = 0; i < n; ++i) {
        const uint64_t id = events[i].data.u64;
        if (id == kStopId) return;
        if (id == kListenerId) {
          AcceptAll();
          continue;
        }
        auto it = connections_.find(id);
        if (it == connections_.end()) continue;
        const uint32_t e = events[i].events;
        // Hangup and error go through ReadFrom too, where recv's 0 or error drops the connection.
        if (e & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
          if (!ReadFrom(id)) continue;
        }
        if ((e & EPOLLOUT) && connections_.count(id) != 0) Advance(id);
      }
      const Clock::time_point now = Clock::now();
      // A due timer ends its connection's pause and resumes the script; a timer whose connection
      // is gone is discarded.
      while (!timers_.empty() && timers_.begin()->first <= now) {
        uint64_t id = timers_.begin()->second;
        timers_.erase(timers_.begin());
        auto it = connections_.find(id);
        if (it == connections_.end()) continue;
        it->second.pausing = false;
        Advance(id);
      }
    }
  }

  void AcceptAll() {
    for (;;) {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      int one = 1;
      // TCP_NODELAY sends each scripted piece when it is written instead of holding small writes
      // to coalesce them.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const uint64_t id = nextId_++;
      connections_[id].fd = fd;
      ++openConnections_;
      ++acceptedConnections_;
      Watch(fd, id, EPOLLIN);
    }
  }

  void Drop(uint64_t id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    close(it->second.fd);
    connections_.erase(it);
    --openConnections_;
  }

  // Reads what is there; false when the connection is gone.
  bool ReadFrom(uint64_t id) {
    // Reads until recv would block; end of stream or a real error drops the connection, and EINTR
    // retries.
    Connection& c = connections_[id];
    char buffer[16384];
    for (;;) {
      ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
      if (got > 0) {
        c.in.append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Drop(id);
        return false;
      }
      if (errno == EINTR) continue;
      break;
    }
    // While a script runs, the new bytes just wait in c.in; Advance parses them once the script
    // ends.
    if (!c.running) Advance(id);
    return connections_.count(id) != 0;
  }

  // Runs the connection as far as it can go now: sends pending bytes, runs script steps, starts
  // the script of the next request that has arrived.
  void Advance(uint64_t id) {
    for (;;) {
      auto it = connections_.find(id);
      if (it == connections_.end()) return;
      Connection& c = it->second;
      if (c.pausing) return;
      // Pending output goes first, so later steps, Close included, run only after all earlier
      // bytes were handed to the kernel.
      if (c.outSent < c.out.size()) {
        ssize_t sent = send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent,
                            MSG_NOSIGNAL);
        if (sent > 0) c.outSent += static_cast<size_t>(sent);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          Drop(id);
          return;
        }
        // A partial send turns on EPOLLOUT, so Run calls Advance again when the socket can take
        // more.
        if (c.outSent < c.out.size()) {
          if (!c.wantWrite) Watch(c.fd, id, EPOLLIN | EPOLLOUT, EPOLL_CTL_MOD);
          c.wantWrite = true;
          return;
        }
        c.out.clear();
        c.outSent = 0;
        // EPOLLOUT is turned off once everything is sent; otherwise a writable socket would wake
        // the loop on every wait.
        if (c.wantWrite) Watch(c.fd, id, EPOLLIN, EPOLL_CTL_MOD);
        c.wantWrite = false;
      }
      if (!c.steps.empty()) {
        Script::Step step = std::move(c.steps.front());
        c.steps.pop_front();
        if (step.kind == Script::Step::Kind::kSend) {
          c.out += step.bytes;
        } else if (step.kind == Script::Step::Kind::kPause) {
          c.pausing = true;
          timers_.emplace(Clock::now() + std::chrono::milliseconds(step.pauseMs), id);
          return;
        } else {
          Drop(id);
          return;
        }
        continue;
      }
      // With the script done, the next request is parsed from buffered input, so requests
      // pipelined in one read are answered in turn.
      c.running = false;
      ReceivedRequest request;
      size_t used = 0;
      if (!ParseRequest(c.in, &request, &used)) return;
      c.in.erase(0, used);
      Script script = Answer(request);
      c.steps.assign(script.steps().begin(), script.steps().end());
      c.running = true;
    }
  }

  // The handler is copied under the lock and called after the lock is released, so a handler that
  // calls SetHandler or Requests does not lock mutex_ twice.
  Script Answer(const ReceivedRequest& request) {
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (recording_) requests_.push_back(request);
      handler = handler_;
    }
    ++requestCount_;
    if (handler) return handler(request);
    return Script().Send(HttpResponse("HTTP/1.1 200 OK", {}, "ok"));
  }

  int listener_ = -1;  // constant after construction until StopListening
  // Constant after construction.
  int epoll_ = -1;
  int stop_ = -1;
  uint16_t port_ = 0;

  mutable std::mutex mutex_;
  Handler handler_;                        // guarded by mutex_
  std::vector<ReceivedRequest> requests_;  // guarded by mutex_
  bool recording_ = true;                  // guarded by mutex_
  std::atomic<size_t> requestCount_{0};
  std::atomic<size_t> openConnections_{0};
  std::atomic<size_t> acceptedConnections_{0};

  // Server thread only.
  std::unordered_map<uint64_t, Connection> connections_;
  std::multimap<Clock::time_point, uint64_t> timers_;
  uint64_t nextId_ = 2;

  std::thread thread_;
};

TestServer::TestServer(Handler handler) : impl_(std::make_unique<Impl>(std::move(handler))) {}
TestServer::~TestServer() = default;

void TestServer::SetHandler(Handler handler) { impl_->SetHandler(std::move(handler)); }

// Each request gets a copy of the same script, so every answer replays it from the first step.
void TestServer::SetScript(Script script) {
  impl_->SetHandler([script](const ReceivedRequest&) { return script; });
}

uint16_t TestServer::port() const { return impl_->port(); }

std::string TestServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::vector<ReceivedRequest> TestServer::Requests() const { return impl_->Requests(); }
size_t TestServer::RequestCount() const { return impl_->RequestCount(); }
size_t TestServer::OpenConnections() const { return impl_->OpenConnections(); }
size_t TestServer::AcceptedConnections() const { return impl_->AcceptedConnections(); }
void TestServer::StopListening() { impl_->StopListening(); }
void TestServer::SetRecording(bool on) { impl_->SetRecording(on); }

}  // namespace qp::test
