#include "app/metrics_server.h"

#include <httplib.h>
#include <sys/socket.h>
#include <zlib.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <thread>

namespace qp {
namespace {

// A scrape is a few seconds of work at most; more than two at once only queue.
constexpr size_t kServerThreads = 2;

// gzip at the fastest level: a scrape's text repeats itself so much that level 1 already keeps
// it to a tenth, at a fraction of the default level's time.
bool Gzip(const std::string& text, std::string* out) {
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out->resize(deflateBound(&stream, text.size()) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out->data());
  stream.avail_out = static_cast<uInt>(out->size());
  const int result = deflate(&stream, Z_FINISH);
  out->resize(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END;
}

bool AcceptsGzip(const std::string& acceptEncoding) {
  return acceptEncoding.find("gzip") != std::string::npos;
}

}  // namespace

bool ParseListenAddress(const std::string& text, std::string* host, int* port,
                        std::string* error) {
  std::string portText;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *error = "'" + text + "' is not [ADDRESS]:PORT";
      return false;
    }
    *host = text.substr(1, close - 1);
    portText = text.substr(close + 2);
  } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    if (text.find(':') != colon) {
      *error = "'" + text + "': write an IPv6 address in brackets, as [::1]:9310";
      return false;
    }
    *host = text.substr(0, colon);
    portText = text.substr(colon + 1);
  } else {
    *host = "127.0.0.1";
    portText = text;
  }
  if (host->empty()) {
    *error = "'" + text + "' names no address; give one, as 127.0.0.1:9310";
    return false;
  }
  int value = -1;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
      value < 0 || value > 65535) {
    *error = "'" + text + "' has no port from 0 to 65535";
    return false;
  }
  *port = value;
  return true;
}

struct MetricsServer::State {
  httplib::Server server;
  std::string host;
  int port = 0;
  std::thread thread;
  std::atomic<bool> listenEnded{false};
};

MetricsServer::MetricsServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<MetricsServer> MetricsServer::Start(const std::string& listen, Render render,
                                                    std::string* error) {
  auto state = std::make_unique<State>();
  int port = 0;
  if (!ParseListenAddress(listen, &state->host, &port, error)) return nullptr;
  httplib::Server& server = state->server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // The library's default adds SO_REUSEPORT, with which a second instance given the same port
  // would share it and answer every other scrape. Only a quick restart's reuse is wanted.
  server.set_socket_options([](int socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_read_timeout(5, 0);
  server.set_write_timeout(30, 0);
  server.set_keep_alive_max_count(100);
  server.Get("/metrics", [render](const httplib::Request& request, httplib::Response& response) {
    const ExpositionFormat format = FormatForAccept(request.get_header_value("Accept"));
    const bool gzip = AcceptsGzip(request.get_header_value("Accept-Encoding"));
    // The library compresses a text/* answer by itself after this handler, whenever the request
    // accepts gzip or brotli: at its default levels, which take seconds for a large page
    // (brotli's far more), and on top of an encoding already set. The encoding is ours to
    // choose, so the request's wish is taken here and removed before the library looks.
    // (The request is the library's own, not a constant one; the handler is merely given it so.)
    const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
    std::string text = render(format);
    const std::string type(ExpositionContentType(format));
    std::string packed;
    if (gzip && Gzip(text, &packed)) {
      response.set_header("Content-Encoding", "gzip");
      response.set_content(std::move(packed), type);
    } else {
      response.set_content(std::move(text), type);
    }
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(
        "<html><body><p>Qilvan-Pelorin: <a href=\"/metrics\">/metrics</a></p></body></html>\n",
        "text/html; charset=utf-8");
  });
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        response.status = 500;
        response.set_content("internal error\n", "text/plain");
      });
  if (port == 0) {
    port = server.bind_to_any_port(state->host);
    if (port < 0) {
      *error = "cannot listen on " + listen;
      return nullptr;
    }
  } else if (!server.bind_to_port(state->host, port)) {
    *error = "cannot listen on " + listen + " (in use, or not an address of this machine)";
    return nullptr;
  }
  state->port = port;
  State* raw = state.get();
  state->thread = std::thread([raw] {
    raw->server.listen_after_bind();
    raw->listenEnded = true;
  });
  return std::unique_ptr<MetricsServer>(new MetricsServer(std::move(state)));
}

MetricsServer::~MetricsServer() {
  // A stop before the loop has begun is lost on the library, and the loop would then listen on.
  while (!state_->server.is_running() && !state_->listenEnded) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string MetricsServer::Address() const {
  const bool v6 = state_->host.find(':') != std::string::npos;
  return (v6 ? "[" + state_->host + "]" : state_->host) + ":" + std::to_string(state_->port);
}

int MetricsServer::Port() const { return state_->port; }

}  // namespace qp
