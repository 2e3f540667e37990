/*
 * Runs the notifications on threads: Observe feeds verdicts into a ChangeWatch under watchMutex_,
 * a watch thread calls Collect every tickMs and hands due digests to Enqueue, and each channel
 * gets a lane with its own queue, mutex and thread that delivers in order through Serve. The
 * destructor stops the watch thread, flushes the open window with a final Collect, waits up to
 * drainMs for the lanes to empty, then cancels and joins.
 */
#include "notify/notifier.h"

#include <chrono>

#include "notify/digest_text.h"
#include "platform/clock.h"

namespace qp {

Notifier::Notifier(NotifierOptions options, std::vector<std::unique_ptr<NotifyChannel>> channels,
                   ChangeWatch* carried)
    : options_(std::move(options)), watch_(options_.rules, options_.sites) {
  if (carried) {
    watch_ = std::move(*carried);
    watch_.SetRules(options_.rules);
  }
  for (auto& channel : channels) {
    auto lane = std::make_unique<Lane>();
    lane->channel = std::move(channel);
    lanes_.push_back(std::move(lane));
  }
  for (auto& lane : lanes_) {
    Lane* raw = lane.get();
    raw->thread = std::thread([this, raw] { Serve(*raw); });
  }
  watchThread_ = std::thread([this] { Watch(); });
}

Notifier::~Notifier() {
  {
    std::lock_guard lock(watchMutex_);
    stopping_ = true;
  }
  watchWake_.notify_all();
  watchThread_.join();
  // After Abandon the final digest and the drain are skipped.
  if (!cancel_) {
    std::vector<Digest> last;
    {
      std::lock_guard lock(watchMutex_);
      last = watch_.Collect(Now(), true);
    }
    Enqueue(std::move(last));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.drainMs);
    auto abandoned = [this] { return options_.abandoned && options_.abandoned->load(); };
    for (auto& lane : lanes_) {
      std::unique_lock lock(lane->mutex);
      // Waits until this lane's queue is empty and its thread idle, the shared deadline passes, or
      // the program is abandoned; the 50 ms timeout rechecks flags set without this lane's mutex.
      while (!cancel_ && !abandoned() && !(lane->queue.empty() && !lane->busy) &&
             std::chrono::steady_clock::now() < end) {
        lane->wake.wait_for(lock, std::chrono::milliseconds(50));
      }
    }
  }
  cancel_ = true;
  for (auto& lane : lanes_) {
    {
      std::lock_guard lock(lane->mutex);
    }
    lane->wake.notify_all();
    lane->thread.join();
    if (!lane->queue.empty()) {
      undelivered_ += lane->queue.size();
      Log(lane->channel->Name() + ": " + std::to_string(lane->queue.size()) +
          " digests not sent: the program ended");
    }
  }
}

int64_t Notifier::Now() const {
  return options_.now ? options_.now() : WallClockMs();
}

void Notifier::Log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

void Notifier::Abandon() {
  cancel_ = true;
  for (auto& lane : lanes_) {
    {
      std::lock_guard lock(lane->mutex);
    }
    lane->wake.notify_all();
  }
}

ChangeWatch Notifier::TakeWatch() {
  std::lock_guard lock(watchMutex_);
  ChangeWatch taken = std::move(watch_);
  // Leaves an empty watch with the same rules so Observe and Collect keep working afterwards.
  watch_ = ChangeWatch(options_.rules, 0);
  return taken;
}

void Notifier::Observe(const Verdict& verdict) {
  std::lock_guard lock(watchMutex_);
  watch_.Observe(verdict);
}

void Notifier::Watch() {
  std::unique_lock lock(watchMutex_);
  bool storm = false;
  while (!stopping_) {
    watchWake_.wait_for(lock, std::chrono::milliseconds(options_.tickMs));
    if (stopping_) break;
    std::vector<Digest> digests = watch_.Collect(Now());
    const bool stormNow = watch_.InStorm();
    if (digests.empty() && stormNow == storm) continue;
    // Unlocked for the callback and the queueing so Observe is not held up by them.
    lock.unlock();
    if (stormNow != storm && options_.stormChanged) options_.stormChanged(stormNow);
    storm = stormNow;
    Enqueue(std::move(digests));
    lock.lock();
  }
}

void Notifier::Enqueue(std::vector<Digest> digests) {
  for (Digest& digest : digests) {
    if (options_.logDigests) Log(DigestText(digest));
    for (auto& lane : lanes_) {
      std::lock_guard laneLock(lane->mutex);
      // At the limit the oldest queued digest is dropped for the new one and counted as
      // undelivered.
      if (lane->queue.size() >= options_.queueLimit) {
        ++undelivered_;
        std::string line = lane->channel->Name();
        line += ": falling behind; an older digest was not sent: ";
        line += DigestTitle(lane->queue.front());
        Log(line);
        lane->queue.pop_front();
      }
      lane->queue.push_back(digest);
      lane->wake.notify_all();
    }
  }
}

void Notifier::Serve(Lane& lane) {
  while (true) {
    Digest digest;
    {
      std::unique_lock lock(lane.mutex);
      lane.busy = false;
      lane.wake.notify_all();  // the drain at the end waits for an idle lane
      lane.wake.wait(lock, [&] { return cancel_ || !lane.queue.empty(); });
      if (cancel_) return;
      digest = std::move(lane.queue.front());
      lane.queue.pop_front();
      lane.busy = true;
    }
    // Delivered outside the lane mutex so Enqueue can keep queueing while a slow channel runs.
    const Delivery delivery = lane.channel->Deliver(digest, cancel_);
    if (delivery.ok) {
      ++delivered_;
      if (!delivery.note.empty()) Log(lane.channel->Name() + ": " + delivery.note);
    } else {
      // A failed digest is not queued again; its full text goes to the log instead.
      ++undelivered_;
      std::string line = lane.channel->Name();
      line += ": undelivered (";
      line += delivery.note;
      line += "): ";
      line += DigestText(digest);
      Log(line);
    }
  }
}

}  // namespace qp
