// A digest as the channels send it: JSON for programs, plain Chinese text for people.
#pragma once

#include <string>

#include "notify/change_watch.h"

namespace qp {

// {"kind":"changes"|"storm"|"storm-over","time":"2026-12-13T08:01:02+08:00","checked":N,
//  "abnormal":N,"turned_abnormal":N,"more_changes":N,
//  "changes":[{"address":…,"state":"down"|"up","reason":…,"words":…,"since":…}]}
// Times are local, ISO 8601 with the offset.
std::string DigestJson(const Digest& digest);

// The message for people, UTF-8, a line per site:
//   网站状态变化（2 个）
//   不正常：http://a.example/（连接被拒绝，自 12-13 08:00:31）
//   已恢复：http://b.example/（自 12-13 08:00:40）
std::string DigestText(const Digest& digest);

// The first line of DigestText: a title for balloons and chat cards.
std::string DigestTitle(const Digest& digest);

}  // namespace qp
