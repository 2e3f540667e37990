/*
 * Keeps one process-wide CA file path in a function-local static, which is read and written only
 * under one mutex.
 */
#include "http/tls_trust.h"

#include <mutex>
#include <utility>

namespace qp {
namespace {

std::mutex& TrustMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& TrustFile() {
  static std::string file;  // guarded by TrustMutex()
  return file;
}

}  // namespace

void SetTrustedCaFile(std::string path) {
  std::lock_guard<std::mutex> lock(TrustMutex());
  TrustFile() = std::move(path);
}

std::string TrustedCaFile() {
  std::lock_guard<std::mutex> lock(TrustMutex());
  // Returns a copy, so callers never hold a reference past the lock.
  return TrustFile();
}

}  // namespace qp
