// The one writer of the history: checks are handed in from any thread and written by its own
// thread in batches, one transaction each, with the file's upkeep between batches.
//
// A check never waits for the disk: Add only queues. When the writer falls behind and the queue
// is full, the oldest queued checks give way to the newest, and Dropped counts them. When the
// file fails (cannot be opened, corrupt, locked, read-only, full), `problem` is told once in
// plain words and the writer stops writing; monitoring goes on without history.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "history/history_store.h"

namespace qp {

struct HistoryWriterOptions {
  HistoryRetention retention;
  size_t queueLimit = 200000;  // checks waiting to be written
  size_t batchLimit = 5000;    // checks per transaction
  int upkeepBudgetMs = 50;     // the longest one upkeep step holds the file
  // How long the writer gathers checks for one transaction: each commit writes a page per site
  // it touches, so fewer, larger batches cost less per check.
  int gatherMs = 250;
};

class HistoryWriter {
 public:
  // Opens `path` on the writer's thread; `problem` (may be empty) is called at most once, on
  // that thread, when the file cannot serve.
  HistoryWriter(std::string path, HistoryWriterOptions options,
                std::function<void(const std::string& problem)> problem);
  // Writes what is queued, then closes the file.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Any thread.
  void Add(StoredCheck check);
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  uint64_t Written() const { return written_.load(std::memory_order_relaxed); }
  // False once the file has failed (or could not be opened).
  bool Working() const { return working_.load(std::memory_order_relaxed); }
  // Returns once everything added before the call is written (or the writer has failed).
  void Flush();

 private:
  void Run(std::string path);
  void Failed(const std::string& what);

  const HistoryWriterOptions options_;
  std::function<void(const std::string&)> problem_;
  std::atomic<uint64_t> dropped_{0}, written_{0};
  std::atomic<bool> working_{true};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<StoredCheck> queue_;  // guarded by mutex_
  uint64_t added_ = 0;             // guarded by mutex_: checks ever added
  uint64_t done_ = 0;              // guarded by mutex_: checks written or given up
  bool stopping_ = false;          // guarded by mutex_
  bool flushWanted_ = false;       // guarded by mutex_: a Flush waits; write without gathering
  std::thread thread_;             // last: starts when the rest is ready
};

}  // namespace qp
