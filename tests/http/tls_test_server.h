// A loopback HTTPS server for tests, with certificates made for the test at run time.
//
// TestCertificates runs make_test_certs.sh into a fresh temporary folder (OpenSSL's command
// line) and removes it afterwards; no key that anything trusts outside the test is kept.
// TlsTestServer listens on 127.0.0.1, does the TLS handshake with the certificate it was given,
// records the server name the client asked for (SNI) and the request line, and answers each
// request with the bytes the handler returns, then closes. A thread per connection: the TLS tests
// make a handful of requests, not thousands.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qp::test {

class TestCertificates {
 public:
  TestCertificates();  // fails the running test when the certificates cannot be made
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // A file in the folder: "ca.pem", or "<kind>.pem" / "<kind>.key" with kind valid, expired,
  // future, wronghost or selfsigned.
  std::string File(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

class TlsTestServer {
 public:
  // Gets the request target ("/path?query"); returns the whole response to send.
  using Handler = std::function<std::string(const std::string& target)>;

  TlsTestServer(const std::string& certificateFile, const std::string& keyFile, Handler handler);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  uint16_t port() const { return port_; }
  // Server names sent by clients, one per completed handshake ("" when none was sent).
  std::vector<std::string> ServerNames() const;
  // Requests answered: handshakes that completed and sent a request.
  size_t RequestCount() const;

 private:
  void Accept();
  void Serve(int fd);

  Handler handler_;
  void* context_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> serverNames_;  // guarded by mutex_
  size_t requests_ = 0;                   // guarded by mutex_
  std::vector<std::thread> workers_;      // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace qp::test
