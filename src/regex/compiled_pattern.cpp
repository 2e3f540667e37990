#include "regex/compiled_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "regex/subject_text.h"
#include "text/text_codec.h"

namespace qp::regex_detail {
namespace {

// Bounds on one search, so that catastrophic backtracking ends in "no match" instead of a hang
// or memory exhaustion. The matcher keeps its backtracking frames on the heap, not the stack,
// so these bound all it can take: the step limit is PCRE2's own default (about a tenth of a
// second of backtracking); a repeated group such as (?:a|b)* takes two levels of depth and a
// few hundred bytes per character it repeats over, so the depth and memory limits let it walk
// some hundred thousand characters.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 400'000;
constexpr uint32_t kHeapLimitKib = 128 * 1024;

// Options that bring PCRE2 close to the ECMAScript-like dialect: \uXXXX (and \u{...}) escapes,
// a back reference to a group that took no part matches the empty text, [] and [^] are
// classes, and "$" without multi-line matches only at the very end. \C is refused because it
// would match half a character.
constexpr uint32_t kBaseOptions = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF |
                                  PCRE2_ALLOW_EMPTY_CLASS | PCRE2_DOLLAR_ENDONLY |
                                  PCRE2_NEVER_BACKSLASH_C;

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using CompileContext =
    std::unique_ptr<pcre2_compile_context, Deleter<pcre2_compile_context, pcre2_compile_context_free>>;
using MatchContext =
    std::unique_ptr<pcre2_match_context, Deleter<pcre2_match_context, pcre2_match_context_free>>;
using MatchData =
    std::unique_ptr<pcre2_match_data, Deleter<pcre2_match_data, pcre2_match_data_free>>;

// How far to move on after an empty match at `pos`: one character, or the line break CR LF as
// a whole, so that "^" in multi-line mode never matches between its two halves.
size_t StepOver(const std::string& s, size_t pos) {
  const unsigned char lead = static_cast<unsigned char>(s[pos]);
  if (lead == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n') return 2;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

}  // namespace

struct CompiledPattern::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

CompiledPattern::CompiledPattern(std::string source, bool global, std::unique_ptr<Code> code,
                                 size_t groups)
    : source_(std::move(source)), global_(global), code_(std::move(code)), groupCount_(groups) {}

CompiledPattern::~CompiledPattern() = default;

std::unique_ptr<const CompiledPattern> CompiledPattern::Create(std::string_view pattern,
                                                               bool ignoreCase, bool multiLine,
                                                               bool global) {
  std::string utf8;
  if (!TextToUtf8(pattern, &utf8)) return nullptr;
  CompileContext context(pcre2_compile_context_create(nullptr));
  if (!context) return nullptr;
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
  pcre2_set_compile_extra_options(context.get(), PCRE2_EXTRA_ALT_BSUX);
  uint32_t options = kBaseOptions;
  if (ignoreCase) options |= PCRE2_CASELESS;
  if (multiLine) options |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  auto code = std::make_unique<Code>();
  code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), options,
                             &error, &errorOffset, context.get());
  if (!code->code) return nullptr;
  uint32_t groups = 0;
  if (pcre2_pattern_info(code->code, PCRE2_INFO_CAPTURECOUNT, &groups) != 0) return nullptr;
  return std::unique_ptr<const CompiledPattern>(
      new CompiledPattern(std::string(pattern), global, std::move(code), groups));
}

MatchList CompiledPattern::FindMatches(std::string_view subject) const {
  MatchList list;
  list.groupCount = groupCount_;
  SubjectText text;
  if (!text.Assign(subject)) return list;
  MatchData data(pcre2_match_data_create_from_pattern(code_->code, nullptr));
  MatchContext context(pcre2_match_context_create(nullptr));
  if (!data || !context) return list;
  pcre2_set_match_limit(context.get(), kMatchLimit);
  pcre2_set_depth_limit(context.get(), kDepthLimit);
  pcre2_set_heap_limit(context.get(), kHeapLimitKib);

  const std::string& s = text.Utf8();
  const auto* bytes = reinterpret_cast<PCRE2_SPTR>(s.data());
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
  size_t start = 0;
  while (start <= s.size()) {
    const int rc = pcre2_match(code_->code, bytes, s.size(), start, PCRE2_NO_UTF_CHECK,
                               data.get(), context.get());
    // No match, a limit reached or any other failure: nothing more matches.
    if (rc <= 0) break;
    // \K can move a match's start; a match that does not lie ahead of the search is not one.
    if (ov[0] < start || ov[1] < ov[0]) break;
    for (size_t g = 0; g <= groupCount_; ++g) {
      Span span;
      if (g < static_cast<size_t>(rc) && ov[2 * g] != PCRE2_UNSET) {
        span.begin = text.TextOffset(ov[2 * g]);
        span.end = text.TextOffset(ov[2 * g + 1]);
      }
      list.spans.push_back(span);
    }
    list.offsets.push_back(static_cast<int32_t>(text.CharIndex(ov[0])));
    if (!global_) break;
    // As in ECMAScript, the next search starts where this match ended, one character further
    // after an empty match.
    start = ov[1];
    if (ov[1] == ov[0]) {
      if (start >= s.size()) break;
      start += StepOver(s, start);
    }
  }
  return list;
}

}  // namespace qp::regex_detail
