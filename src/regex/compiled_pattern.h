// The PCRE2 engine behind RegexObject: one compiled pattern with its flags, and the search
// that yields the matches of a subject as byte spans of the GB18030 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qp::regex_detail {

struct Span {
  static constexpr size_t kUnset = std::numeric_limits<size_t>::max();
  size_t begin = kUnset;  // byte offsets into the subject text
  size_t end = kUnset;
  bool IsSet() const { return begin != kUnset; }
};

// The matches of one search, in subject order. Never changed once made, so copies of a
// RegexObject may share it.
struct MatchList {
  size_t groupCount = 0;
  std::vector<Span> spans;        // groupCount + 1 per match: the whole match, then each group
  std::vector<int32_t> offsets;   // per match, the characters before it

  size_t Count() const { return offsets.size(); }
  // The spans of match i (0-based, below Count()).
  const Span* Match(size_t i) const { return &spans[i * (groupCount + 1)]; }
};

class CompiledPattern {
 public:
  // Null when `pattern` is not valid GB18030 or does not compile.
  static std::unique_ptr<const CompiledPattern> Create(std::string_view pattern, bool ignoreCase,
                                                       bool multiLine, bool global);
  ~CompiledPattern();
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;

  const std::string& Source() const { return source_; }
  bool Global() const { return global_; }
  size_t GroupCount() const { return groupCount_; }

  // The matches in `subject`: all of them when global, else the first. A search that runs into
  // the engine's limits ends as if nothing more matched. Safe to call from several threads.
  MatchList FindMatches(std::string_view subject) const;

 private:
  struct Code;
  CompiledPattern(std::string source, bool global, std::unique_ptr<Code> code, size_t groups);

  std::string source_;
  bool global_;
  std::unique_ptr<Code> code_;
  size_t groupCount_;
};

}  // namespace qp::regex_detail
