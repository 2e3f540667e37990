/*
 * Provides a temporary certificate folder and a loopback TLS server for tests. TestCertificates
 * makes a private folder under /tmp, runs the script named by QP_MAKE_TEST_CERTS into it, and
 * deletes the folder when destroyed. TlsTestServer loads one certificate and key into an OpenSSL
 * context, binds a kernel-chosen loopback port and starts an accept thread. That thread spawns one
 * worker thread per connection; each worker handshakes, records the SNI name, reads one request
 * head, hands its target to the handler and writes back the handler's bytes. mutex_ guards the
 * names, the request count and the worker list that these threads share.
 */
#include "tls_test_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace qp::test {

#ifndef QP_MAKE_TEST_CERTS
#error "QP_MAKE_TEST_CERTS names the certificate script"
#endif

TestCertificates::TestCertificates() {
  // mkdtemp overwrites the six X's in place, so the pattern must be a writable array rather than a
  // string literal.
  char pattern[] = "/tmp/qp-tls-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    ADD_FAILURE() << "no temporary folder for the certificates";
    // dir_ stays empty here, which tells the destructor there is nothing to remove.
    return;
  }
  dir_ = made;
  // The script's output is thrown away; only its exit status decides success.
  const std::string command = std::string(QP_MAKE_TEST_CERTS) + " " + dir_ + " >/dev/null";
  if (std::system(command.c_str()) != 0)
    ADD_FAILURE() << "could not make certificates: " << command;
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

TlsTestServer::TlsTestServer(const std::string& certificateFile, const std::string& keyFile,
                             Handler handler)
    : handler_(std::move(handler)) {
  // OpenSSL writes with write(2): a client that hangs up (as it must on a certificate it
  // refuses) would otherwise end the test process with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  // Kept as void* so the header does not need the OpenSSL headers; Serve and the destructor cast
  // it back.
  context_ = context;
  if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    ADD_FAILURE() << "the TLS server cannot load " << certificateFile;
  }
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves sin_port at 0, so bind gets a free port from the kernel; getsockname
  // then reads the chosen number back into port_.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener_, 64);
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, so Accept only ever sees a bound, listening socket and a set port_.
  acceptor_ = std::thread(&TlsTestServer::Accept, this);
}

TlsTestServer::~TlsTestServer() {
  // The flag is set before shutdown; either the wakeup from shutdown or the next 100 ms poll
  // timeout lets Accept see it and return.
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  close(listener_);
  // Once the acceptor is joined no worker can be added. The list is swapped out under the lock but
  // joined outside it, because Serve takes mutex_ itself and joining while holding it would
  // deadlock.
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::vector<std::string> TlsTestServer::ServerNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return serverNames_;
}

size_t TlsTestServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void TlsTestServer::Accept() {
  for (;;) {
    pollfd p{listener_, POLLIN, 0};
    // The 100 ms poll timeout bounds how long the loop runs before it notices stopping_.
    if (poll(&p, 1, 100) < 0 || stopping_) return;
    if (!(p.revents & POLLIN)) continue;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    // Taken so the destructor's swap of workers_ cannot race this append.
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.emplace_back(&TlsTestServer::Serve, this, fd);
  }
}

void TlsTestServer::Serve(int fd) {
  // A client that stops talking must not hold the test's end.
  timeval limit{5, 0};
  // With these timeouts, SSL_accept, SSL_read and SSL_write fail after 5 seconds instead of
  // blocking the worker, and so the destructor's join.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // An empty string is recorded when no SNI was sent, so there is exactly one entry per
      // completed handshake.
      serverNames_.emplace_back(name != nullptr ? name : "");
    }
    std::string request;
    char buffer[4096];
    // Reads only up to the blank line that ends the head, capped near 64 KiB; any request body is
    // never read.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    if (request.find("\r\n\r\n") != std::string::npos) {
      // The target lies between the first two spaces; for "GET /a?b HTTP/1.1" this gives "/a?b".
      const size_t start = request.find(' ') + 1;
      const std::string target = request.substr(start, request.find(' ', start) - start);
      const std::string response = handler_(target);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++requests_;
      }
      size_t sent = 0;
      while (sent < response.size()) {
        int n = SSL_write(ssl, response.data() + sent, static_cast<int>(response.size() - sent));
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      SSL_shutdown(ssl);
    }
  }
  // Clears this thread's OpenSSL error queue, so a failed handshake leaves no stale errors behind.
  ERR_clear_error();
  SSL_free(ssl);
  close(fd);
}

}  // namespace qp::test
