/*
 * MetricsBoard keeps the last check result of each monitored address, counters of verdicts, a
 * histogram of check times and a ring of recent check times, and renders all of it as a Prometheus
 * or OpenMetrics page. Record runs as each check ends and changes one row and the totals under
 * mutex_. Render copies that state under the same mutex, a slice at a time, then formats without
 * holding it. The quoted, escaped label of each address is built once in the constructor and never
 * changes, so it is read without the lock. Failure reasons are kept once each in reasons_, and
 * each site holds only their index.
 */
#include "metrics/metrics_board.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace qp {
namespace {

// The label comes from labels_ already quoted and escaped, so it is appended as is.
void AppendSample(std::string* out, std::string_view name, const std::string& label,
                  std::string_view valueText) {
  out->append(name).append("{address=").append(label).append("} ").append(valueText).append("\n");
}

// An info series: its labels, and the value 1.
void AppendInfo(std::string* out, ExpositionFormat format, std::string_view name,
                std::string_view help,
                std::initializer_list<std::pair<std::string_view, std::string>> labels) {
  AppendFamilyHeader(out, format, name, MetricType::kInfo, help);
  out->append(name);
  // The first label opens the brace and each later one is preceded by a comma.
  char separator = '{';
  for (const auto& [label, value] : labels) {
    *out += separator;
    out->append(label).append("=\"");
    AppendLabelValue(out, value);
    *out += '"';
    separator = ',';
  }
  out->append("} 1\n");
}

}  // namespace

MetricsBoard::MetricsBoard(const std::vector<std::string>& addresses, BoardInfo info)
    : info_(std::move(info)), sites_(addresses.size()), recentCheckMs_(addresses.size()) {
  labels_.reserve(addresses.size());
  for (const std::string& address : addresses) {
    // Escaping here once spares every scrape from escaping each address again.
    std::string label = "\"";
    AppendLabelValue(&label, address);
    label += '"';
    labels_.push_back(std::move(label));
  }
}

void MetricsBoard::SetInFlightSource(std::function<int()> source) {
  // Taken under the mutex because Render copies the function under it.
  std::lock_guard lock(mutex_);
  inFlight_ = std::move(source);
}

// The caller holds mutex_. A linear search returns the index of a known reason or adds a new one.
uint16_t MetricsBoard::ReasonIndexLocked(std::string_view reason) {
  for (size_t i = 0; i < reasons_.size(); ++i) {
    if (reasons_[i] == reason) return static_cast<uint16_t>(i);
  }
  // The labels are a handful of fixed words; anything past that many is shown as the last.
  if (reasons_.size() >= 0xFFFF) return static_cast<uint16_t>(reasons_.size() - 1);
  reasons_.emplace_back(reason);
  return static_cast<uint16_t>(reasons_.size() - 1);
}

void MetricsBoard::Record(int row, const SiteSample& sample) {
  // labels_ never changes size after construction, so the row is checked before the lock is taken.
  if (row < 0 || static_cast<size_t>(row) >= labels_.size()) return;
  std::lock_guard lock(mutex_);
  Site& site = sites_[row];
  // sinceMs moves on the first check (lastMs still 0) or when the verdict flips; for ok, ok, fail
  // it becomes the fail's time.
  if (site.lastMs == 0 || site.ok != sample.ok) site.sinceMs = sample.unixMs;
  site.lastMs = sample.unixMs;
  site.ok = sample.ok;
  site.status = sample.status;
  site.ms = sample.ms;
  // Render reads the reason only for abnormal sites, so ok sites simply keep index 0.
  site.reason = sample.ok ? 0 : ReasonIndexLocked(sample.reason);
  ++site.checks;
  (sample.ok ? normal_ : abnormal_)++;

  // The histogram is of whole checks; a caller that knows only the request's time gives that.
  const int32_t checkMs = sample.checkMs >= 0 ? sample.checkMs : sample.ms;
  // The emptiness check keeps the ring's modulo below from dividing by zero.
  if (checkMs >= 0 && !recentCheckMs_.empty()) {
    for (size_t i = 0; i < kBuckets.size(); ++i) {
      // Bounds are in seconds and checks in ms; only the first bound not below the check counts
      // it. With bounds 1 and 2, a 1500 ms check lands in 2. A check above every bound is counted
      // only in durationCount_.
      if (checkMs <= kBuckets[i] * 1000) {
        ++bucketCounts_[i];
        break;
      }
    }
    durationSumMs_ += checkMs;
    ++durationCount_;
    // The value being overwritten (0 until the ring has filled) leaves the sum, so recentSumMs_ is
    // always the total of the ring.
    recentSumMs_ += checkMs - recentCheckMs_[recentNext_];
    recentCheckMs_[recentNext_] = checkMs;
    recentNext_ = (recentNext_ + 1) % recentCheckMs_.size();
    // recentCount_ stops at the ring size and tells Render when a full pass's worth has been seen.
    if (recentCount_ < recentCheckMs_.size()) ++recentCount_;
  }
}

std::string MetricsBoard::Render(ExpositionFormat format) const {
  // The sites are copied a slice at a time, each under the lock for a few microseconds: a check
  // that ends meanwhile waits for one slice, never for the whole copy, even when this thread is
  // preempted on a busy machine. Each site's state is whole; sites of different slices may be
  // a moment apart, as they would be from checks that end a moment apart.
  constexpr size_t kSlice = 2048;
  std::vector<Site> sites(labels_.size());
  for (size_t first = 0; first < sites.size(); first += kSlice) {
    const size_t last = std::min(sites.size(), first + kSlice);
    std::lock_guard lock(mutex_);
    std::copy(sites_.begin() + static_cast<ptrdiff_t>(first),
              sites_.begin() + static_cast<ptrdiff_t>(last),
              sites.begin() + static_cast<ptrdiff_t>(first));
  }
  // Reasons are copied after the sites; reasons_ only grows, so every index a copied site holds is
  // inside this later copy.
  std::vector<std::string> reasons;
  uint64_t normal, abnormal, durationCount;
  int64_t durationSumMs, passMs;
  std::array<uint64_t, kBuckets.size()> buckets;
  std::function<int()> inFlight;
  {
    std::lock_guard lock(mutex_);
    reasons = reasons_;
    normal = normal_;
    abnormal = abnormal_;
    durationCount = durationCount_;
    durationSumMs = durationSumMs_;
    // Until a pass's worth of checks has ended there is no pace to tell.
    passMs = recentCount_ == recentCheckMs_.size() && !recentCheckMs_.empty()
                 ? recentSumMs_ / std::max(1, threads_.load())
                 : -1;
    buckets = bucketCounts_;
    // The callback is copied and later called outside the lock, so it never runs while mutex_ is
    // held.
    inFlight = inFlight_;
  }

  std::string out;
  out.reserve(sites.size() * 480 + 4096);  // about what 100,000 real addresses take
  std::string value;
  // Each per-site family is one header and then one sample per site that has been checked; sites
  // not yet checked (lastMs 0) are left out. value is one buffer reused for every sample.
  auto perSite = [&](std::string_view name, std::string_view help, auto valueOf) {
    AppendFamilyHeader(&out, format, name, MetricType::kGauge, help);
    for (size_t i = 0; i < sites.size(); ++i) {
      if (sites[i].lastMs == 0) continue;
      value.clear();
      valueOf(sites[i], &value);
      AppendSample(&out, name, labels_[i], value);
    }
  };
  perSite("qp_site_up", "Whether the last check of the site was normal (1) or abnormal (0).",
          [](const Site& s, std::string* v) { *v += s.ok ? '1' : '0'; });
  perSite("qp_site_status_code", "HTTP status code of the last check; 0 when none came.",
          [](const Site& s, std::string* v) { AppendInteger(v, s.status); });
  perSite("qp_site_response_seconds",
          "Time of the request that decided the last check; -1 when unknown.",
          [](const Site& s, std::string* v) {
            if (s.ms < 0) {
              *v += "-1";
            } else {
              AppendMillisAsSeconds(v, s.ms);
            }
          });
  perSite("qp_site_last_check_timestamp_seconds", "When the last check of the site ended.",
          [](const Site& s, std::string* v) { AppendMillisAsSeconds(v, s.lastMs); });
  perSite("qp_site_state_since_timestamp_seconds",
          "Since when the site has been in its present state (up or down).",
          [](const Site& s, std::string* v) { AppendMillisAsSeconds(v, s.sinceMs); });

  AppendFamilyHeader(&out, format, "qp_site_failure_reason", MetricType::kGauge,
                     "Why the last check of an abnormal site failed (1 per abnormal site).");
  for (size_t i = 0; i < sites.size(); ++i) {
    // Only abnormal, already checked sites get a reason sample.
    if (sites[i].lastMs == 0 || sites[i].ok) continue;
    out.append("qp_site_failure_reason{address=").append(labels_[i]).append(",reason=\"");
    AppendLabelValue(&out, reasons[sites[i].reason]);
    out.append("\"} 1\n");
  }

  AppendFamilyHeader(&out, format, "qp_checks_total", MetricType::kCounter,
                     "Checks ended, by verdict.");
  out.append("qp_checks_total{result=\"normal\"} ");
  AppendInteger(&out, static_cast<int64_t>(normal));
  out.append("\nqp_checks_total{result=\"abnormal\"} ");
  AppendInteger(&out, static_cast<int64_t>(abnormal));
  out += '\n';

  AppendFamilyHeader(&out, format, "qp_check_duration_seconds", MetricType::kHistogram,
                     "Time of each whole check, its retries and waits included.");
  // Bucket counts are stored per bucket and summed here, because scraped buckets must be
  // cumulative.
  uint64_t cumulative = 0;
  char bound[32];
  for (size_t i = 0; i < kBuckets.size(); ++i) {
    cumulative += buckets[i];
    // %g prints bounds such as "0.5" or "1"; OpenMetrics then gets "1.0".
    std::snprintf(bound, sizeof bound, "%g", kBuckets[i]);
    std::string le = bound;
    // OpenMetrics wants the bounds as floats ("1.0"), the older format takes either.
    if (format == ExpositionFormat::kOpenMetrics && le.find('.') == std::string::npos) le += ".0";
    out.append("qp_check_duration_seconds_bucket{le=\"").append(le).append("\"} ");
    AppendInteger(&out, static_cast<int64_t>(cumulative));
    out += '\n';
  }
  // +Inf reports every check, including those above the top bound that no bucket counted.
  out.append("qp_check_duration_seconds_bucket{le=\"+Inf\"} ");
  AppendInteger(&out, static_cast<int64_t>(durationCount));
  out.append("\nqp_check_duration_seconds_sum ");
  AppendMillisAsSeconds(&out, durationSumMs);
  out.append("\nqp_check_duration_seconds_count ");
  AppendInteger(&out, static_cast<int64_t>(durationCount));
  out += '\n';

  AppendFamilyHeader(&out, format, "qp_checks_in_flight", MetricType::kGauge,
                     "Checks under way.");
  out.append("qp_checks_in_flight ");
  // 0 when no in-flight source has been set.
  AppendInteger(&out, inFlight ? inFlight() : 0);
  out += '\n';

  // The family is left out entirely until the ring is full.
  if (passMs >= 0) {
    AppendFamilyHeader(&out, format, "qp_pass_duration_seconds", MetricType::kGauge,
                       "How long one pass over every site takes at the present pace: the time "
                       "of the last checks, one per site, over the thread budget. Above the "
                       "refresh interval, sites are checked less often than asked.");
    out.append("qp_pass_duration_seconds ");
    AppendMillisAsSeconds(&out, passMs);
    out += '\n';
  }
  AppendFamilyHeader(&out, format, "qp_refresh_interval_seconds", MetricType::kGauge,
                     "The refresh interval of every site.");
  out.append("qp_refresh_interval_seconds ");
  AppendMillisAsSeconds(&out, intervalMs_.load());
  out += '\n';

  AppendFamilyHeader(&out, format, "qp_sites", MetricType::kGauge,
                     "Sites this instance monitors.");
  out.append("qp_sites ");
  AppendInteger(&out, static_cast<int64_t>(sites.size()));
  out += '\n';

  AppendFamilyHeader(&out, format, "qp_network_storm", MetricType::kGauge,
                     "1 while this machine's own network looks down: more of the working sites "
                     "turned abnormal at once than stayed working, or every canary failed.");
  out.append("qp_network_storm ").append(storm_.load() ? "1" : "0").append("\n");

  // AppendInfo writes the sample under the full "_info" name, while in OpenMetrics its header
  // drops the suffix.
  AppendInfo(&out, format, "qp_build_info", "The program's version and revision.",
             {{"version", info_.version}, {"revision", info_.revision}});
  AppendInfo(&out, format, "qp_shard_info", "Which shard of the site list this instance checks.",
             {{"shard", std::to_string(info_.shard)}, {"shards", std::to_string(info_.shards)}});

  // OpenMetrics requires a page to end with this line; the older format has no end marker.
  if (format == ExpositionFormat::kOpenMetrics) out += "# EOF\n";
  return out;
}

}  // namespace qp
