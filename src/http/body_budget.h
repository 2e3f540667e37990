// The body bytes in flight, for the whole process.
//
// A site can send an endless body, a gzip bomb or a 40 MB page, and a thousand checks run at
// once. Each body has its own caps (kMaxResponseBytes as received, kMaxDecompressedBytes
// inflated); this budget bounds their sum: every buffer that holds a body on its way to the
// phrase search (as received, inflated, converted to the system's text) takes its bytes from it
// through a BodyLease, and gives them back when the buffer goes.
//
// A buffer that would go past the budget stops where it is: the transfer ends with what has
// arrived, or the decoding keeps what it has made, and the page is searched over that, as over a
// page cut at its own cap. Small pages never stop early: a buffer of up to kBodyAllowance bytes
// is always granted (and counted), so a healthy site's page stays whole however many hostile
// sites fill the budget. The worst case is thus the budget plus kBodyAllowance per buffer in
// flight. A buffer that moves to a larger block is counted twice while both blocks are alive.
//
// Thread-safe; the counters are atomics.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp {

inline constexpr size_t kDefaultBodyBudget = size_t{256} << 20;
inline constexpr size_t kBodyAllowance = size_t{256} << 10;

// The budget in bytes; before the first call it is kDefaultBodyBudget. Set it at start-up.
void SetBodyBudget(size_t bytes);
size_t BodyBudget();
// Bytes held by all leases right now (tests and benchmarks).
size_t BodyBytesInFlight();

// The share of the budget that one buffer holds. Moves with the buffer; gives its bytes back when
// destroyed or released.
class BodyLease {
 public:
  BodyLease() = default;
  ~BodyLease() { Release(); }
  BodyLease(BodyLease&& other) noexcept : held_(other.held_) { other.held_ = 0; }
  BodyLease& operator=(BodyLease&& other) noexcept;
  BodyLease(const BodyLease&) = delete;
  BodyLease& operator=(const BodyLease&) = delete;

  // Takes `bytes` more: true when they fit into the budget; false, taking nothing, otherwise.
  bool Grow(size_t bytes);
  // Takes as much of `bytes` as the budget has; returns how much.
  size_t GrowUpTo(size_t bytes);
  // Takes `bytes` whatever the budget says: for the small buffers that are always granted.
  void Take(size_t bytes);
  void Release();
  // Gives back what it holds beyond `bytes`.
  void ShrinkTo(size_t bytes);
  size_t held() const { return held_; }

 private:
  size_t held_ = 0;
};

// Appends `bytes` to *out, growing its capacity by doubling but never past `maxSize`, with the
// capacity covered by *lease. False, appending nothing, when *out would pass maxSize, or pass
// kBodyAllowance with the budget spent.
bool AppendCounted(std::string* out, std::string_view bytes, size_t maxSize, BodyLease* lease);

}  // namespace qp
