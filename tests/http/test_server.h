// A loopback HTTP server for tests and benchmarks that answers with scripted raw bytes.
//
// It listens on 127.0.0.1 on a free port and serves any number of connections from one thread
// (epoll), so thousands of clients at once cost little. For every request it receives it
// records what arrived (method, target, headers in their order, body) and asks the handler for
// a Script: the exact bytes to send, pauses between them, and whether to close. After a script
// has run without closing, the connection waits for the next request (an empty script is thus
// a server that never answers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qp::test {

class Script {
 public:
  struct Step {
    enum class Kind { kSend, kPause, kClose };
    Kind kind;
    std::string bytes;
    int pauseMs = 0;
  };

  // Sends `bytes` as they are.
  Script& Send(std::string_view bytes);
  Script& Pause(int ms);
  // Sends `bytes` in pieces of `chunk` bytes with `intervalMs` between them.
  Script& Trickle(std::string_view bytes, size_t chunk, int intervalMs);
  // Closes the connection (after what was sent before has gone out).
  Script& Close();

  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

// A whole response: the status line (e.g. "HTTP/1.1 200 OK"), the header lines as given, a
// Content-Length header unless `headerLines` has one or a Transfer-Encoding, and the body.
std::string HttpResponse(std::string_view statusLine, const std::vector<std::string>& headerLines,
                         std::string_view body);
// A chunked transfer-coded body of the given pieces, with the closing empty chunk.
std::string ChunkedBody(const std::vector<std::string>& pieces);
// `data` compressed in the gzip format.
std::string GzipBytes(std::string_view data);

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they arrived
  std::string body;

  // The first header of that name (letter case ignored); `found` tells an empty one apart.
  std::string Header(std::string_view name, bool* found = nullptr) const;
  std::vector<std::string> HeaderNames() const;
};

class TestServer {
 public:
  using Handler = std::function<Script(const ReceivedRequest&)>;

  // Starts listening. Without a handler every request gets "200 OK" with the body "ok".
  explicit TestServer(Handler handler = {});
  // Stops the server and closes every connection.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Replaces the handler; it is called on the server's thread.
  void SetHandler(Handler handler);
  // Answers every request with `script`.
  void SetScript(Script script);

  uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(std::string_view path = "/") const;

  // What arrived so far, in order. Any thread.
  std::vector<ReceivedRequest> Requests() const;
  size_t RequestCount() const;
  // Connections accepted and not yet closed by either side.
  size_t OpenConnections() const;
  // Connections accepted since the start.
  size_t AcceptedConnections() const;
  // Closes the listening socket, so new connections are refused while those accepted stay
  // open: a site whose server died but whose old sockets linger. Call it from a handler (the
  // server's thread).
  void StopListening();
  // Stops recording requests (the count goes on); for long benchmark runs.
  void SetRecording(bool on);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qp::test
