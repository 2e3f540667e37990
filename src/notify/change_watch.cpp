#include "notify/change_watch.h"

#include <algorithm>

namespace qp {
namespace {

constexpr int kStormFloor = 10;
constexpr int kMaxRows = 100000000;
// How many windows back a site's turn to abnormal still counts towards a storm.
constexpr int64_t kStormWindows = 4;

}  // namespace

ChangeWatch::ChangeWatch(NotifyRules rules, int sites)
    : sites_(static_cast<size_t>(std::max(sites, 0))) {
  SetRules(std::move(rules));
}

void ChangeWatch::SetRules(NotifyRules rules) {
  rules_ = std::move(rules);
  rules_.confirmDown = std::clamp(rules_.confirmDown, 1, 100);
  rules_.windowMs = std::max<int64_t>(rules_.windowMs, 1);
  for (Site& site : sites_) {
    site.canary = site.known != State::kUnknown &&
                  std::find(rules_.canaries.begin(), rules_.canaries.end(), site.address) !=
                      rules_.canaries.end();
  }
}

void ChangeWatch::OpenWindow(int64_t timeMs) {
  if (windowStartMs_ < 0) windowStartMs_ = timeMs;
}

void ChangeWatch::Forget(size_t firstRow) {
  for (size_t row = firstRow; row < sites_.size(); ++row) {
    if (sites_[row].known == State::kUnknown) continue;
    --checked_;
    if (!sites_[row].lastOk) --abnormal_;
  }
  sites_.resize(firstRow);
  std::erase_if(dirtyRows_, [firstRow](int row) { return static_cast<size_t>(row) >= firstRow; });
}

void ChangeWatch::Observe(const Verdict& verdict) {
  if (verdict.row < 0 || verdict.row >= kMaxRows) return;
  if (verdict.rows > verdict.row && static_cast<size_t>(verdict.rows) < sites_.size()) {
    Forget(static_cast<size_t>(verdict.rows));
  }
  if (static_cast<size_t>(verdict.row) >= sites_.size()) sites_.resize(verdict.row + 1);
  Site& site = sites_[verdict.row];
  if (site.known != State::kUnknown && site.address != verdict.address) {
    // Another list: what the row knew is of another site.
    if (!site.lastOk) --abnormal_;
    --checked_;
    const bool dirty = site.dirty;
    site = Site();
    site.dirty = dirty;  // its entry in dirtyRows_ stays; the digest skips it as unchanged
  }
  const bool first = site.known == State::kUnknown;
  const bool ok = verdict.ok;
  if (first) {
    site.address = verdict.address;
    site.canary = std::find(rules_.canaries.begin(), rules_.canaries.end(), verdict.address) !=
                  rules_.canaries.end();
    ++checked_;
    if (!ok) ++abnormal_;
  } else if (site.lastOk != ok) {
    abnormal_ += ok ? -1 : 1;
  }
  // A site that was working and fails is what a storm is made of. A first check counts only
  // when sites down at the start are told: then they too would make a message each.
  if (!ok && (first ? rules_.downAtStart : site.lastOk)) {
    site.turnedMs = verdict.timeMs;
    OpenWindow(verdict.timeMs);
  }
  site.lastOk = ok;
  if (ok) {
    site.abnormalRun = 0;
  } else if (site.abnormalRun++ == 0) {
    site.runStartMs = verdict.timeMs;
  }

  bool changed = false;
  if (first) {
    site.known = ok ? State::kUp : State::kDown;
    site.told = site.known;
    // A site down from the start is told only when asked; telling it means pretending it was
    // told up before.
    if (!ok && rules_.downAtStart) {
      site.told = State::kUp;
      changed = true;
    }
  } else if (ok && site.known == State::kDown) {
    site.known = State::kUp;
    changed = true;
  } else if (!ok && site.known == State::kUp && site.abnormalRun >= rules_.confirmDown) {
    site.known = State::kDown;
    changed = true;
  }
  if (!changed) return;
  site.change.address = verdict.address;
  site.change.up = ok;
  site.change.reason = verdict.reason;
  site.change.words = verdict.words;
  site.change.sinceMs = ok ? verdict.timeMs : site.runStartMs;
  if (!site.dirty) {
    site.dirty = true;
    dirtyRows_.push_back(verdict.row);
  }
  OpenWindow(verdict.timeMs);
}

int ChangeWatch::TurnedSince(int64_t sinceMs) const {
  int turned = 0;
  for (const Site& site : sites_) {
    if (site.known != State::kUnknown && !site.lastOk && site.turnedMs >= sinceMs) ++turned;
  }
  return turned;
}

bool ChangeWatch::StormNow(int64_t windowEndMs, int* turned) const {
  // Counted back from the window's end, not from when it is looked at: a late look must not
  // let the turns slip out of the span.
  const int64_t spanMs = rules_.windowMs * kStormWindows;
  *turned = TurnedSince((inStorm_ ? stormStartMs_ : windowEndMs) - spanMs);
  // Canaries that were checked decide alone.
  int canaries = 0;
  int canariesDown = 0;
  for (const Site& site : sites_) {
    if (!site.canary) continue;
    ++canaries;
    if (!site.lastOk) ++canariesDown;
  }
  if (canaries > 0) return canariesDown == canaries;
  const int working = checked_ - abnormal_;
  return *turned >= kStormFloor && *turned > working;
}

Digest ChangeWatch::ChangesDigest(DigestKind kind, int64_t nowMs, int turned) {
  Digest digest;
  digest.kind = kind;
  digest.timeMs = nowMs;
  digest.checked = checked_;
  digest.abnormal = abnormal_;
  digest.turnedAbnormal = turned;
  for (int row : dirtyRows_) {
    Site& site = sites_[row];
    site.dirty = false;
    // A site that went down and came back within one window has nothing to tell.
    if (site.known == site.told) continue;
    site.told = site.known;
    if (static_cast<int>(digest.changes.size()) < kMaxListedChanges) {
      digest.changes.push_back(site.change);
    } else {
      ++digest.moreChanges;
    }
  }
  dirtyRows_.clear();
  return digest;
}

std::vector<Digest> ChangeWatch::Collect(int64_t nowMs, bool last) {
  std::vector<Digest> digests;
  if (windowStartMs_ < 0 || (!last && nowMs < windowStartMs_ + rules_.windowMs)) return digests;
  int turned = 0;
  const int64_t windowEndMs = std::min(nowMs, windowStartMs_ + rules_.windowMs);
  const bool storm = StormNow(windowEndMs, &turned);
  if (!inStorm_ && storm) {
    inStorm_ = true;
    stormStartMs_ = windowEndMs;
    Digest digest;
    digest.kind = DigestKind::kStorm;
    digest.timeMs = nowMs;
    digest.checked = checked_;
    digest.abnormal = abnormal_;
    digest.turnedAbnormal = turned;
    digests.push_back(std::move(digest));
  } else if (inStorm_ && !storm) {
    inStorm_ = false;
    digests.push_back(ChangesDigest(DigestKind::kStormOver, nowMs, turned));
  } else if (!inStorm_) {
    Digest digest = ChangesDigest(DigestKind::kChanges, nowMs, turned);
    if (!digest.changes.empty()) digests.push_back(std::move(digest));
  }
  // While the storm lasts, windows follow each other so that its end is seen.
  windowStartMs_ = inStorm_ ? nowMs : -1;
  return digests;
}

}  // namespace qp
