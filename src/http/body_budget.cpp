#include "http/body_budget.h"

#include <algorithm>
#include <atomic>

namespace qp {
namespace {

std::atomic<size_t> budgetBytes{kDefaultBodyBudget};
std::atomic<size_t> inFlight{0};

// Takes up to `want` bytes from the budget; returns how many it took.
size_t TakeFromBudget(size_t want) {
  size_t used = inFlight.load(std::memory_order_relaxed);
  for (;;) {
    const size_t limit = budgetBytes.load(std::memory_order_relaxed);
    const size_t free = used < limit ? limit - used : 0;
    const size_t take = std::min(want, free);
    if (take == 0) return 0;
    if (inFlight.compare_exchange_weak(used, used + take, std::memory_order_relaxed)) return take;
  }
}

}  // namespace

void SetBodyBudget(size_t bytes) { budgetBytes.store(bytes, std::memory_order_relaxed); }
size_t BodyBudget() { return budgetBytes.load(std::memory_order_relaxed); }
size_t BodyBytesInFlight() { return inFlight.load(std::memory_order_relaxed); }

BodyLease& BodyLease::operator=(BodyLease&& other) noexcept {
  if (this != &other) {
    Release();
    held_ = other.held_;
    other.held_ = 0;
  }
  return *this;
}

size_t BodyLease::GrowUpTo(size_t bytes) {
  const size_t taken = TakeFromBudget(bytes);
  held_ += taken;
  return taken;
}

bool BodyLease::Grow(size_t bytes) {
  const size_t taken = GrowUpTo(bytes);
  if (taken == bytes) return true;
  ShrinkTo(held_ - taken);
  return false;
}

void BodyLease::Take(size_t bytes) {
  inFlight.fetch_add(bytes, std::memory_order_relaxed);
  held_ += bytes;
}

void BodyLease::ShrinkTo(size_t bytes) {
  if (held_ <= bytes) return;
  inFlight.fetch_sub(held_ - bytes, std::memory_order_relaxed);
  held_ = bytes;
}

void BodyLease::Release() {
  if (held_ > 0) inFlight.fetch_sub(held_, std::memory_order_relaxed);
  held_ = 0;
}

bool AppendCounted(std::string* out, std::string_view bytes, size_t maxSize, BodyLease* lease) {
  const size_t needed = out->size() + bytes.size();
  if (needed > maxSize) return false;
  if (needed > out->capacity()) {
    // While the buffer moves to its larger block, the old block and the new one are both alive:
    // the lease covers both until the old one is gone. Doubling keeps appends cheap; when the
    // budget cannot cover the double, exactly what is needed may still fit.
    size_t capacity = std::min(maxSize, std::max(needed, 2 * out->capacity()));
    if (needed <= kBodyAllowance) {
      capacity = std::min(capacity, kBodyAllowance);
      lease->Take(capacity);  // a small page is always granted
    } else if (!lease->Grow(capacity)) {
      capacity = needed;
      if (!lease->Grow(capacity)) return false;
    }
    // A fresh string gets exactly the capacity it asks for; reserve() on a grown one may take
    // twice the old capacity instead, more than the lease covers.
    {
      std::string grown;
      grown.reserve(capacity);
      grown.append(*out);
      out->swap(grown);
    }  // the old block is gone with `grown`: only now may the lease give it back
    if (out->capacity() > lease->held()) lease->Take(out->capacity() - lease->held());
    lease->ShrinkTo(out->capacity());
  }
  out->append(bytes);
  return true;
}

}  // namespace qp
