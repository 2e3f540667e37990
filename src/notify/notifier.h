// The change notifications at work: checks report their verdicts, a watch thread gathers them
// into digests by the ChangeWatch's rules, and each channel delivers on a thread of its own.
//
// Observe never waits for a channel: a channel that hangs, refuses or fails only fills its own
// short queue, and past that its oldest digest is given up (and logged). Destroying the notifier
// sends what the open window holds, gives the channels up to `drainMs` to deliver what waits,
// then cancels what is still under way.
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
#include <vector>

#include "notify/change_watch.h"
#include "notify/channels.h"

namespace qp {

struct NotifierOptions {
  NotifyRules rules;
  int sites = 0;
  // Told every line worth logging (a digest made, a delivery that failed, a command's stderr);
  // any thread.
  std::function<void(const std::string& line)> log;
  // Whether each digest's text is logged too (off when the notifier only watches for storms).
  bool logDigests = true;
  // Told when the storm guard starts or stops holding the per-site digests; watch thread.
  std::function<void(bool storm)> stormChanged;
  // The time, Unix ms (empty: the system clock).
  std::function<int64_t()> now;
  int tickMs = 200;          // how often the watch looks for digests that are due
  size_t queueLimit = 16;    // digests waiting per channel
  int drainMs = 3000;        // at the end, how long the channels may take for what waits
  // When it turns true (the user asked twice to stop), the drain at the end is cut short.
  const std::atomic<bool>* abandoned = nullptr;
};

class Notifier {
 public:
  // `carried` (may be null) is the watch of a notifier this one replaces, taken with TakeWatch:
  // what is known of the sites and the changes not yet told go on under the new rules.
  Notifier(NotifierOptions options, std::vector<std::unique_ptr<NotifyChannel>> channels,
           ChangeWatch* carried = nullptr);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Any thread: a check ended.
  void Observe(const Verdict& verdict);

  // Any thread: the program ends at once; deliveries under way and waiting are given up.
  void Abandon();

  // Any thread: the watch, for a notifier that takes over; this one goes on with an empty one.
  ChangeWatch TakeWatch();

  // Counts so far, over all channels.
  uint64_t Delivered() const { return delivered_; }
  uint64_t Undelivered() const { return undelivered_; }

 private:
  struct Lane {
    std::unique_ptr<NotifyChannel> channel;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Digest> queue;  // guarded by mutex
    bool busy = false;         // guarded by mutex: a delivery under way
    std::thread thread;
  };

  void Watch();
  void Enqueue(std::vector<Digest> digests);
  void Serve(Lane& lane);
  void Log(const std::string& line) const;
  int64_t Now() const;

  NotifierOptions options_;
  std::mutex watchMutex_;
  ChangeWatch watch_;                 // guarded by watchMutex_
  std::condition_variable watchWake_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<bool> stopping_{false};  // the watch thread ends
  std::atomic<bool> cancel_{false};    // the lanes end, cutting deliveries short
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> undelivered_{0};
  std::thread watchThread_;
};

}  // namespace qp
