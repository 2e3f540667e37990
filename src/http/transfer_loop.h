// The process-wide loop that drives every HTTP transfer of the program.
//
// A few threads (one per core, at most four) each run one libcurl multi handle over epoll
// (libcurl's socket interface), so a transfer in flight costs its socket and its buffers, not a
// thread: the owners of the requests wait on their transfer, or are told when it ends. Each
// transfer stays on the thread it was given at Start. The loop also enforces the transfers'
// phase time-outs, which libcurl alone cannot express.
//
// Start and Drop may be called from any thread and never block on the network: they queue the
// transfer and wake the loop.
#pragma once

#include <memory>

#include "http/transfer.h"

namespace qp {

class TransferLoop {
 public:
  // The loop, started on first use (which also initialises libcurl once). It lives until the
  // process ends.
  static TransferLoop& Instance();

  // Hands `transfer`, fresh from Transfer::Create, to the loop. Its owner must not touch it
  // afterwards except through Transfer's owner-thread members.
  void Start(std::shared_ptr<Transfer> transfer);

  // Ends `transfer` if it is still under way; its result is never published to anybody who
  // did not already see it. Does not wait.
  void Drop(std::shared_ptr<Transfer> transfer);

  // For the end of the program: ends every transfer under way and every one started later at
  // once, as failed, so that owners waiting for an answer wake now instead of at their time-out.
  // There is no way back. Any thread; does not wait.
  void EndAll();

  // Transfers being driven right now, for tests and the benchmark. Any thread.
  size_t ActiveCount() const;

  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

 private:
  class Impl;
  TransferLoop();
  ~TransferLoop() = default;

  std::unique_ptr<Impl> impl_;
};

}  // namespace qp
