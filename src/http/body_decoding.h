// Turns the raw body of an HTTP response into the system's text (GB18030 bytes): undoes gzip
// when the decompressor is available, works out the character set (the caller's choice, a
// byte-order mark, a <meta> declaration, a byte-level UTF-8 test) and converts from it.
//
// Every function is stateless and thread-safe; many site checks decode at once. Nothing throws;
// a failure yields the empty value. What the decoding makes (an inflated body, the converted
// text) takes its bytes from the process-wide body budget (http/body_budget.h) while it is made;
// when the budget is spent it stops and keeps what it has. The text returned is the caller's and
// no longer counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

class BodyLease;

// Encoding modes: what the caller asks for and what the decoder reports it used. A requested
// mode outside 0..6 behaves as kModeAsIs.
inline constexpr int32_t kModeDetect = 0;     // asked: detect; reported: detection found nothing
inline constexpr int32_t kModeAsIs = 1;       // bytes are already the system's text
inline constexpr int32_t kModeUtf8 = 2;
inline constexpr int32_t kModeUtf16Le = 3;
inline constexpr int32_t kModeUtf16Be = 4;
inline constexpr int32_t kModeBig5 = 5;
inline constexpr int32_t kModeBig5Hkscs = 6;

// A gzip body may expand without bound (a "gzip bomb"), and hundreds of checks decode at once:
// decompression stops at this many bytes and keeps what it produced.
inline constexpr size_t kMaxDecompressedBytes = size_t{32} << 20;

// How the decoder is equipped. The decompressor stands for an optional system component: when
// it is absent a gzip body is not inflated and is decoded as if it were text.
struct BodyDecoderSetup {
  bool decompressorPresent = true;
};

// Decodes a response body. The body is the content of `fileName` when that is not empty (a
// GB18030 text, converted for the file system), else `bodyBytes`, else `bodyText` up to its
// first zero byte. *detectedMode (may be null) receives the mode used, or is left unchanged
// when the file cannot be read. *decodedText (may be null) receives the result as well. The
// result is a text: it ends before the first zero byte. A file that cannot be read gives "".
// *textLease (may be null) receives the budget's share that covers the returned text, for the
// caller to hold as long as it holds the text; without it the text is no longer counted.
std::string DecodeResponseBody(std::string_view fileName, int32_t requestedMode,
                               int32_t* detectedMode, std::string* decodedText,
                               std::string_view bodyBytes, std::string_view bodyText,
                               const BodyDecoderSetup& setup = {}, BodyLease* textLease = nullptr);

// The common call: decodes `bodyBytes` with `requestedMode`, dropping the detected mode.
std::string DecodeResponseBytes(std::string_view bodyBytes, int32_t requestedMode,
                                const BodyDecoderSetup& setup = {});

// The UTF-8 declaration test, on response headers: true when `text` holds charset=utf-8, with
// the value bare, in double or in single quotes, letter case ignored. Both fetch paths ask it.
bool DeclaresUtf8(std::string_view text);

// The helpers below are the decoder's steps, exposed for their own tests.

// Inflates a gzip stream (RFC 1952, first member). A truncated or corrupt stream ends with what
// was produced until then; output stops at `maxBytes`.
// With `lease`, the output is counted in the body budget and ends where the budget is spent.
std::string GunzipBody(std::string_view compressed, size_t maxBytes = kMaxDecompressedBytes,
                       BodyLease* lease = nullptr);

// Looks for a charset declaration in the <meta> tags of the page (inside <head>...</head> when
// the page has a non-empty head section, else anywhere). Returns true and sets *list (may be
// null) to 1 for UTF-8, 2 for Big5-HKSCS, 3 for Big5 when one is found.
bool FindDeclaredCharset(std::string_view text, int32_t* list);

// True when any entry of the "[fg]"-separated `list` occurs in `text`, letter case ignored.
bool ContainsAnyOf(std::string_view text, std::string_view list);

// The decoder's UTF-8 byte test: passes when the bytes are one- to three-byte UTF-8 sequences
// and not all of them ASCII. Four-byte sequences fail; overlong forms pass.
bool LooksLikeUtf8(std::string_view bytes);

// Converts `bytes` from character set `fromSet` to the system's text. Unlike a strict
// conversion, a sequence that is not valid in `fromSet` (a page cut in the middle of a
// character, a stray byte) becomes U+FFFD and the rest is still converted.
// With `lease`, the output is counted in the body budget and ends where the budget is spent.
std::string ConvertToText(std::string_view bytes, std::string_view fromSet,
                          BodyLease* lease = nullptr);

}  // namespace qp
