// RegexObject: compiles a pattern, runs it over a text, keeps the matches for reading one by
// one, and replaces matches; plus four ways of turning plain text into a pattern.
//
// Patterns, subjects and replacements are the system's GB18030 texts. They are matched as
// characters, never as bytes: "." takes a whole Chinese character, and no match or group starts
// or ends inside one. Bytes that are not valid GB18030 in a subject count as one character each
// (any "." or negated class takes them) and come back unchanged in match texts and in Replace.
// The pattern language is PCRE2 set up to follow the ECMAScript-like dialect; docs/regex.md
// lists what still differs.
//
// Offsets are 0-based counts of characters before the match (a Chinese character counts one),
// not byte positions.
//
// Failures are values: an operation that cannot do its work yields the empty text, 0, or an
// offset of -1; nothing throws. Match and group numbers count from 1; a number out of range
// yields the empty text.
//
// One object is used by one thread at a time. Copies may live on other threads: what they share
// is never changed after it is made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qp {

namespace regex_detail {
class CompiledPattern;
struct MatchList;
}  // namespace regex_detail

class RegexObject {
 public:
  RegexObject();
  ~RegexObject();

  // A copy shares the compiled pattern and the match collection and has its own copy of the
  // subject; a later Compile or Execute on either side leaves the other alone.
  RegexObject(const RegexObject& other);
  RegexObject& operator=(const RegexObject& other);
  RegexObject(RegexObject&& other) noexcept;
  RegexObject& operator=(RegexObject&& other) noexcept;

  // Text-to-pattern operations. Each puts a backslash before every occurrence of the characters
  // of its set (backslashes first, so an added one is never doubled). Bytes of multi-byte
  // characters are never taken for set characters.
  //
  // "*" stands for any run of characters and "?" for at most one, "|" keeps separating
  // alternatives: backslash ^ $ + . { } [ ] = ( ) - " are escaped, then "*" becomes ".*" and
  // "?" becomes ".?".
  static std::string WildcardToPattern(std::string_view text);
  // Escapes backslash ^ $ + . { } [ ] = ( ) ? * | " : the text matches only itself.
  static std::string EscapeAll(std::string_view text);
  // As EscapeAll, but "|" stays an alternation.
  static std::string EscapeKeepAlternation(std::string_view text);
  // As EscapeKeepAlternation, but "(" and ")" stay groups.
  static std::string EscapeKeepGroups(std::string_view text);

  // Replaces the engine by one for `pattern` with the three flags (each true when not given).
  // The match collection of an earlier Execute stays until the next Execute. Returns true: the
  // engine object is always made and the pattern set on it. A pattern the engine rejects (it
  // does not compile, or is not a valid GB18030 text) is still what Pattern returns, while
  // Execute finds 0 matches and Replace yields the empty text, without any message, until the
  // next Compile.
  bool Compile(std::string_view pattern, bool ignoreCase = true, bool multiLine = true,
               bool global = true);

  // Runs the engine over `subject`: all matches when global, else the first. Keeps the matches
  // and a copy of the subject and returns Count(). A match that would take the engine beyond
  // its step or memory limits (catastrophic backtracking) counts as no match, and the search
  // ends there.
  int32_t Execute(std::string_view subject);

  // The pattern text given to the last Compile; empty before any.
  std::string Pattern() const;

  // `subject` with the matches (all when global, else the first) replaced. In `replacement`,
  // $1..$99 stand for a group (empty when the group took no part), $& for the match, $` for
  // the text before it, $' for the text after it and $$ for "$"; any other "$" is kept. Empty
  // without an engine. Does not touch the match collection.
  std::string Replace(std::string_view subject, std::string_view replacement) const;

  // Number of matches of the last Execute; 0 before any.
  int32_t Count() const;
  // Text of match i.
  std::string MatchText(int32_t i) const;
  // Text of group j of match i; empty when the group took no part in the match.
  std::string SubMatchText(int32_t i, int32_t j) const;
  // Number of groups of the pattern as seen in the first match; 0 without matches.
  int32_t SubMatchCount() const;
  // As MatchText; *offset (when given) receives the character offset of match i, -1 when
  // there is no match i.
  std::string MatchTextAt(int32_t i, int32_t* offset = nullptr) const;
  // As SubMatchText; *offset (when given) receives the offset of the whole match i (groups
  // have no offset of their own), -1 when there is no match i.
  std::string SubMatchTextAt(int32_t i, int32_t j, int32_t* offset = nullptr) const;

 private:
  std::string PartOfMatch(int32_t i, int32_t j, int32_t* offset) const;

  std::string pattern_;
  std::shared_ptr<const regex_detail::CompiledPattern> regex_;  // null for a rejected pattern
  std::shared_ptr<const regex_detail::MatchList> matches_;
  std::string subject_;  // the text the spans of matches_ point into
};

}  // namespace qp
