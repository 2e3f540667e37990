// When a site's state has changed for sure, and what to tell: the rules of the change
// notifications, kept apart from any thread, clock or channel so that they can be walked through
// step by step.
//
// A site is down after `confirmDown` abnormal checks in a row and up again after one normal
// check. The first check of a run sets the starting state and tells nothing (unless a site down
// at the start is asked to be told). Changes are gathered for `windowMs` from the first one and
// go out together as one digest.
//
// The storm guard: when more of the sites that were working turn abnormal within a few windows
// (4, two minutes by default; a pass over a long list may take that long) than stay working,
// and at least 10 do, the likeliest cause is this machine's own network. One storm digest then
// goes out instead of the sites' own, and per-site digests stay held while those that turned
// since the storm began still outnumber the working ones. Sites abnormal from before never
// count, so a list with many dead sites neither starts a storm nor keeps one going. When it
// ends, a storm-over digest tells which sites' states differ from what was last told. Canary
// sites, when any are named and checked, decide instead: a storm while every one of them is
// abnormal, none while any of them works.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qp {

struct NotifyRules {
  int confirmDown = 2;        // abnormal checks in a row before a site is down (1 to 100)
  int64_t windowMs = 30000;   // how long changes are gathered into one digest
  bool downAtStart = false;   // tell of sites already down at their first check
  std::vector<std::string> canaries;  // addresses (UTF-8, as in the list) that judge a storm
};

// One finished check, as the watch needs it.
struct Verdict {
  int row = 0;
  std::string address;  // UTF-8
  bool ok = false;
  std::string reason;   // the reason label ("refused", …); "" when ok
  std::string words;    // the reason or status in words, UTF-8, for people
  int64_t timeMs = 0;   // Unix ms when the check ended
  // The rows of the list now (0: not known). A window's run over a shorter list than the last
  // one leaves rows past its end, which are forgotten here.
  int rows = 0;
};

struct SiteChange {
  std::string address;
  bool up = false;
  std::string reason;
  std::string words;
  int64_t sinceMs = 0;  // down: the first abnormal check of the run; up: the normal check
};

enum class DigestKind { kChanges, kStorm, kStormOver };

// What goes out in one message.
struct Digest {
  DigestKind kind = DigestKind::kChanges;
  int64_t timeMs = 0;
  std::vector<SiteChange> changes;  // at most kMaxListedChanges
  int moreChanges = 0;              // changes past those listed
  int checked = 0;                  // sites checked at least once
  int abnormal = 0;                 // of them, abnormal at their last check
  int turnedAbnormal = 0;           // sites that were working and turned abnormal lately
};

inline constexpr int kMaxListedChanges = 100;

class ChangeWatch {
 public:
  // `sites` is a first guess: rows past it are taken on as they come. A row whose address
  // differs from the one it had (the window started a run of another list) starts afresh.
  ChangeWatch(NotifyRules rules, int sites);

  void Observe(const Verdict& verdict);

  // New rules from now on; what is known of the sites stays (the user changed the settings).
  void SetRules(NotifyRules rules);

  // The digests due at `nowMs` (none, or one), in the order to send them. `last` (the program
  // is ending) closes the open window at once.
  std::vector<Digest> Collect(int64_t nowMs, bool last = false);

  // Whether the storm guard holds per-site digests now.
  bool InStorm() const { return inStorm_; }

 private:
  enum class State : uint8_t { kUnknown, kUp, kDown };
  static constexpr int64_t kNever = INT64_MIN;
  struct Site {
    State known = State::kUnknown;  // the confirmed state
    State told = State::kUnknown;   // what the last digest said (or the starting state)
    bool lastOk = true;
    bool dirty = false;             // `known` changed since the last digest
    bool canary = false;
    int64_t turnedMs = kNever;      // when it last went from normal to abnormal
    int abnormalRun = 0;
    std::string address;
    int64_t runStartMs = 0;         // the first abnormal check of the present run
    SiteChange change;              // the latest change of `known`
  };

  void OpenWindow(int64_t timeMs);
  void Forget(size_t firstRow);
  // Sites abnormal now that were working until `sinceMs` or later.
  int TurnedSince(int64_t sinceMs) const;
  // Whether the window that ends at `windowEndMs` finds a storm, and how many sites turned.
  bool StormNow(int64_t windowEndMs, int* turned) const;
  Digest ChangesDigest(DigestKind kind, int64_t nowMs, int turned);

  NotifyRules rules_;
  std::vector<Site> sites_;
  std::vector<int> dirtyRows_;
  int checked_ = 0;
  int abnormal_ = 0;
  int64_t windowStartMs_ = -1;     // -1: no window open
  bool inStorm_ = false;
  int64_t stormStartMs_ = 0;
};

}  // namespace qp
