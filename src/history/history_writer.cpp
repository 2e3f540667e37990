/*
 * Runs the history writing on a thread of its own: the constructor starts Run, which opens the
 * store, then loops taking up to batchLimit queued checks, writing them in one transaction,
 * checkpointing, and running upkeep. Add and Flush share mutex_ and changed_ with it: added_
 * counts checks queued, done_ those written or given up, and Flush waits for done_ to reach the
 * added_ it saw. Any store failure goes through Failed, which reports once, stops writing and
 * counts the queue as done. The destructor sets stopping_, and Run drains the queue before it
 * leaves.
 */
#include "history/history_writer.h"

#include <chrono>
#include <vector>

#include "platform/clock.h"

namespace qp {

HistoryWriter::HistoryWriter(std::string path, HistoryWriterOptions options,
                             std::function<void(const std::string&)> problem)
    : options_(options), problem_(std::move(problem)) {
  thread_ = std::thread([this, path = std::move(path)]() mutable { Run(std::move(path)); });
}

HistoryWriter::~HistoryWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Run sees stopping_ and writes what is still queued before returning, so the join waits for
  // that.
  thread_.join();
}

void HistoryWriter::Add(StoredCheck check) {
  // After a failure, checks are dropped without counting, so added_ and done_ stay equal and Flush
  // still returns.
  if (!working_.load(std::memory_order_relaxed)) return;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() >= options_.queueLimit) {
      queue_.pop_front();  // the newest results matter most
      // The dropped check counts as done, or a Flush waiting on added_ would never reach its
      // target.
      ++done_;
      dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    queue_.push_back(std::move(check));
    ++added_;
    // One wake per batch's worth: the writer takes all that is queued anyway.
    wake = queue_.size() == 1;
  }
  if (wake) changed_.notify_all();
}

void HistoryWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = added_;
  flushWanted_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return done_ >= target || !working_.load(); });
}

void HistoryWriter::Failed(const std::string& what) {
  // Told before Working turns false, so whoever waits on Flush sees the message already given.
  if (problem_) problem_(what);
  working_.store(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counting the discarded checks as done lets every waiting Flush reach its target.
    done_ += queue_.size();
    queue_.clear();
  }
  changed_.notify_all();
}

void HistoryWriter::Run(std::string path) {
  std::string error;
  std::unique_ptr<HistoryStore> store = HistoryStore::Open(path, &error);
  if (!store) {
    Failed("The history file " + path + " cannot be used (" + error +
           "); monitoring goes on without history.");
    return;
  }
  std::vector<StoredCheck> batch;
  bool upkeepLeft = true;
  auto lastUpkeep = std::chrono::steady_clock::now() - std::chrono::hours(1);
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Idle, the writer wakes once a second for upkeep, at once when more is left of it.
      changed_.wait_for(lock, upkeepLeft ? std::chrono::milliseconds(0) : std::chrono::seconds(1),
                        [this] { return !queue_.empty() || stopping_; });
      if (queue_.empty() && stopping_) break;
      if (!queue_.empty()) {
        changed_.wait_for(lock, std::chrono::milliseconds(options_.gatherMs), [this] {
          return queue_.size() >= options_.batchLimit || stopping_ || flushWanted_;
        });
      }
      // flushWanted_ clears only when this batch empties the queue: with 12000 queued and
      // batchLimit 5000, batches of 5000, 5000 and 2000 all skip gathering.
      if (queue_.size() <= options_.batchLimit) flushWanted_ = false;
      const size_t n = std::min(queue_.size(), options_.batchLimit);
      batch.assign(std::make_move_iterator(queue_.begin()),
                   std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(n)));
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (!batch.empty()) {
      if (!store->Write(batch, &error)) {
        Failed("Writing to the history file " + path + " failed (" + error +
               "); monitoring goes on without history.");
        return;
      }
      written_.fetch_add(batch.size(), std::memory_order_relaxed);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // done_ moves only after the commit, so Flush returns once the checks are on disk.
        done_ += batch.size();
      }
      changed_.notify_all();
      batch.clear();
    }
    bool checkpointed = false;
    if (!store->CheckpointIfDue(&checkpointed, &error)) {
      Failed("Writing to the history file " + path + " failed (" + error +
             "); monitoring goes on without history.");
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Upkeep runs at most once a second, unless the last step reported more work left.
    if (upkeepLeft || now - lastUpkeep >= std::chrono::seconds(1)) {
      lastUpkeep = now;
      if (!store->Upkeep(WallClockMs(), options_.retention, options_.upkeepBudgetMs, &upkeepLeft,
                         &error)) {
        Failed("Keeping the history file " + path + " failed (" + error +
               "); monitoring goes on without history.");
        return;
      }
    }
  }
}

}  // namespace qp
