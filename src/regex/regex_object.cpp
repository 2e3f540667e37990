/*
 * RegexObject keeps the last pattern text, a shared compiled engine (null when rejected), the
 * shared MatchList of the last Execute, and its own copy of the subject whose bytes those spans
 * point into. Execute fills the match state that Count, MatchText, SubMatchText and their At forms
 * read. All the text readers go through PartOfMatch, which turns 1-based numbers into indices and
 * cuts the bytes out with SpanText. Replace runs its own search and leaves the stored matches as
 * they are.
 */
#include "regex/regex_object.h"

#include "regex/compiled_pattern.h"
#include "regex/replacement.h"

namespace qp {

using regex_detail::CompiledPattern;
using regex_detail::MatchList;
using regex_detail::Span;

namespace {

// A group that took no part has an unset span and yields the empty text, as does any span that
// does not fit inside the subject.
std::string SpanText(std::string_view subject, const Span& span) {
  if (!span.IsSet() || span.begin > span.end || span.end > subject.size()) return {};
  return std::string(subject.substr(span.begin, span.end - span.begin));
}

}  // namespace

RegexObject::RegexObject() = default;
RegexObject::~RegexObject() = default;
RegexObject::RegexObject(const RegexObject& other) = default;
RegexObject& RegexObject::operator=(const RegexObject& other) = default;
RegexObject::RegexObject(RegexObject&& other) noexcept = default;
RegexObject& RegexObject::operator=(RegexObject&& other) noexcept = default;

bool RegexObject::Compile(std::string_view pattern, bool ignoreCase, bool multiLine,
                          bool global) {
  // The engine object always exists, with the pattern set on it; a pattern the engine rejects
  // shows when it runs, as no match.
  pattern_.assign(pattern);
  regex_ = CompiledPattern::Create(pattern, ignoreCase, multiLine, global);
  return true;
}

int32_t RegexObject::Execute(std::string_view subject) {
  // The spans are byte offsets, so they must point into a copy that lives as long as the matches,
  // not into the caller's view.
  subject_.assign(subject);
  // Cleared first so that without an engine Count() gives 0 instead of the matches of an earlier
  // Execute.
  matches_.reset();
  if (regex_) matches_ = std::make_shared<const MatchList>(regex_->FindMatches(subject_));
  return Count();
}

std::string RegexObject::Pattern() const { return pattern_; }

std::string RegexObject::Replace(std::string_view subject, std::string_view replacement) const {
  if (!regex_) return {};
  const MatchList found = regex_->FindMatches(subject);
  std::string out;
  out.reserve(subject.size());
  size_t copied = 0;
  for (size_t i = 0; i < found.Count(); ++i) {
    const Span* match = found.Match(i);
    // Matches come in subject order, so this copies the gap since the previous match; e.g. "a1b2"
    // with \d and "#" appends "a", "#", "b", "#", then the empty rest.
    out.append(subject.substr(copied, match[0].begin - copied));
    regex_detail::AppendReplacement(replacement, subject, match, found.groupCount, &out);
    copied = match[0].end;
  }
  out.append(subject.substr(copied));
  return out;
}

int32_t RegexObject::Count() const {
  return matches_ ? static_cast<int32_t>(matches_->Count()) : 0;
}

std::string RegexObject::MatchText(int32_t i) const { return MatchTextAt(i, nullptr); }

std::string RegexObject::SubMatchText(int32_t i, int32_t j) const {
  return SubMatchTextAt(i, j, nullptr);
}

int32_t RegexObject::SubMatchCount() const {
  // Checking Count() first guarantees that matches_ is not null.
  return Count() > 0 ? static_cast<int32_t>(matches_->groupCount) : 0;
}

std::string RegexObject::MatchTextAt(int32_t i, int32_t* offset) const {
  return PartOfMatch(i, 0, offset);
}

std::string RegexObject::SubMatchTextAt(int32_t i, int32_t j, int32_t* offset) const {
  // Group numbers below 1 become -1 so that SubMatchText never returns the whole match.
  return PartOfMatch(i, j >= 1 ? j : -1, offset);
}

// Part j of match i: 0 is the whole match, above that a group, below it nothing.
std::string RegexObject::PartOfMatch(int32_t i, int32_t j, int32_t* offset) const {
  const bool haveMatch = i >= 1 && i <= Count();
  // The offset is written whenever match i exists, even if part j is out of range; match i reads
  // offsets[i - 1].
  if (offset) *offset = haveMatch ? matches_->offsets[static_cast<size_t>(i - 1)] : -1;
  if (!haveMatch || j < 0 || static_cast<size_t>(j) > matches_->groupCount) return {};
  return SpanText(subject_, matches_->Match(static_cast<size_t>(i - 1))[j]);
}

}  // namespace qp
