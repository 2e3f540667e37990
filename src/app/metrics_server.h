// The /metrics endpoint: a small HTTP server (cpp-httplib) that renders a MetricsBoard per
// scrape, on threads of its own, so a scrape never waits for a check nor a check for a scrape.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "metrics/exposition.h"

namespace qp {

// "HOST:PORT", "[V6]:PORT" or a bare port (loopback then). False with the reason for anything
// else; a port of 0 asks the system for a free one.
bool ParseListenAddress(const std::string& text, std::string* host, int* port, std::string* error);

class MetricsServer {
 public:
  using Render = std::function<std::string(ExpositionFormat)>;

  // Listens on `listen` (as ParseListenAddress reads it) and answers GET /metrics with
  // `render`'s text, gzip-compressed when the client accepts it. Null with the reason when the
  // address is malformed or cannot be bound.
  static std::unique_ptr<MetricsServer> Start(const std::string& listen, Render render,
                                              std::string* error);
  // Stops listening and waits for the scrapes under way.
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // The bound address, as "host:port" ("[::1]:port" for IPv6).
  std::string Address() const;
  int Port() const;

 private:
  struct State;
  explicit MetricsServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qp
