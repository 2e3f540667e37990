/*
 * Renders a Digest two ways: DigestJson appends fields in a fixed order, quoting strings and times
 * through JsonQuoted, and DigestText builds the message for people starting from DigestTitle's
 * line. Both show times in the machine's local zone through LocalTime, which IsoTime reshapes for
 * JSON.
 */
#include "notify/digest_text.h"

#include <ctime>

#include "text/quoting.h"

namespace qp {
namespace {

std::string LocalTime(int64_t unixMs, const char* format) {
  // Milliseconds are truncated to whole seconds, so shown times drop the sub-second part.
  const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  // strftime returns 0 when the result does not fit in 64 bytes, which yields an empty string
  // rather than a partial one.
  const size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

// ISO 8601 with the offset as +08:00 (strftime's %z gives +0800).
std::string IsoTime(int64_t unixMs) {
  const std::string text = LocalTime(unixMs, "%Y-%m-%dT%H:%M:%S%z");
  // Too short to end in a four-digit offset, such as an empty result, so it is returned unsplit.
  if (text.size() < 5) return text;
  // Inserts a colon before the last two characters: an offset of +0800 becomes +08:00.
  std::string out(text, 0, text.size() - 2);
  out += ':';
  out.append(text, text.size() - 2, 2);
  return out;
}

std::string_view KindName(DigestKind kind) {
  switch (kind) {
    case DigestKind::kChanges:
      return "changes";
    case DigestKind::kStorm:
      return "storm";
    case DigestKind::kStormOver:
      return "storm-over";
  }
  // Reached only for a value outside the three named kinds, which is then labelled as plain
  // changes.
  return "changes";
}

}  // namespace

std::string DigestJson(const Digest& digest) {
  std::string out = "{\"kind\":\"";
  out.append(KindName(digest.kind)).append("\",\"time\":").append(JsonQuoted(IsoTime(digest.timeMs)));
  out.append(",\"checked\":").append(std::to_string(digest.checked));
  out.append(",\"abnormal\":").append(std::to_string(digest.abnormal));
  out.append(",\"turned_abnormal\":").append(std::to_string(digest.turnedAbnormal));
  out.append(",\"more_changes\":").append(std::to_string(digest.moreChanges));
  out.append(",\"changes\":[");
  bool first = true;
  for (const SiteChange& change : digest.changes) {
    if (!first) out += ',';
    first = false;
    out.append("{\"address\":").append(JsonQuoted(change.address));
    out.append(",\"state\":\"").append(change.up ? "up" : "down").append("\"");
    out.append(",\"reason\":").append(JsonQuoted(change.reason));
    out.append(",\"words\":").append(JsonQuoted(change.words));
    out.append(",\"since\":").append(JsonQuoted(IsoTime(change.sinceMs))).append("}");
  }
  out += "]}";
  return out;
}

std::string DigestTitle(const Digest& digest) {
  switch (digest.kind) {
    case DigestKind::kStorm:
      return "本机网络可能中断";
    case DigestKind::kStormOver:
      return "本机网络已恢复";
    case DigestKind::kChanges:
      break;
  }
  std::string title = "网站状态变化（";
  // Counts listed and unlisted changes together: 100 listed plus 5 more gives 105.
  title += std::to_string(digest.changes.size() + static_cast<size_t>(digest.moreChanges));
  title += " 个）";
  return title;
}

std::string DigestText(const Digest& digest) {
  std::string text = DigestTitle(digest);
  // A storm digest carries no site lines: one sentence with the checked and turned counts, then it
  // returns.
  if (digest.kind == DigestKind::kStorm) {
    text += "：已检查 ";
    text += std::to_string(digest.checked);
    text += " 个网站，其中 ";
    text += std::to_string(digest.turnedAbnormal);
    text += " 个同时变为不正常；逐个网站的通知暂停，直到恢复。";
    return text;
  }
  if (digest.kind == DigestKind::kStormOver) {
    text += "：已检查 ";
    text += std::to_string(digest.checked);
    text += " 个网站，不正常 ";
    text += std::to_string(digest.abnormal);
    text += " 个。";
  }
  for (const SiteChange& change : digest.changes) {
    text += '\n';
    text += change.up ? "已恢复：" : "不正常：";
    text += change.address;
    text += "（";
    // Only a down change shows its words; an up change shows just when it came back.
    if (!change.up && !change.words.empty()) {
      text += change.words;
      text += "，";
    }
    text += "自 ";
    text += LocalTime(change.sinceMs, "%m-%d %H:%M:%S");
    text += "）";
  }
  // Sites beyond those listed are summed in one closing line.
  if (digest.moreChanges > 0) {
    text += "\n…另有 ";
    text += std::to_string(digest.moreChanges);
    text += " 个网站";
  }
  return text;
}

}  // namespace qp
