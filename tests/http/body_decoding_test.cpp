/*
 * These tests cover how response bodies become the system's GB18030 text. A mode is either
 * requested or, given 0, detected from a byte-order mark, a meta charset declaration, or a UTF-8
 * byte test, and it is reported back through an out-parameter. The table of cases runs each body
 * through both DecodeResponseBody and DecodeResponseBytes, so the two entry points must agree.
 * Bodies in gzip form are inflated first by GunzipBody, which keeps what it produced on truncation
 * or damage and stops at a cap. Gzip builds the compressed inputs with zlib, optionally split into
 * two blocks so a test can damage the second.
 */
#include "http/body_decoding.h"

#include <gtest/gtest.h>

#include <utility>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>

#include "text/literal.h"
#include "text/text_codec.h"

namespace qp {
namespace {

using namespace std::string_literals;

// The system's text (GB18030) of a UTF-8 literal.
std::string G(std::string_view utf8) { return LiteralText(utf8); }

// gzip of first + second. *blockStart (may be null) receives the offset at which the deflate
// block holding `second` begins.
std::string Gzip(std::string_view first, std::string_view second = {},
                 size_t* blockStart = nullptr) {
  z_stream zs{};
  // windowBits of 16 + MAX_WBITS asks zlib for a gzip header and trailer instead of the zlib
  // wrapper.
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9,
                         Z_DEFAULT_STRATEGY),
            Z_OK);
  // deflateBound covers one deflate of the whole input; the 64 spare bytes leave room for the
  // extra block that the full flush adds, so Z_FINISH never runs out of output.
  std::string out(deflateBound(&zs, static_cast<uLong>(first.size() + second.size())) + 64,
                  '\0');
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(first.data()));
  zs.avail_in = static_cast<uInt>(first.size());
  if (!second.empty()) {
    // Z_FULL_FLUSH ends the current block on a byte boundary and resets the dictionary, so the
    // block starting at total_out refers to nothing before it; damaging that byte therefore loses
    // only `second`.
    EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
    if (blockStart) *blockStart = zs.total_out;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(second.data()));
    zs.avail_in = static_cast<uInt>(second.size());
  }
  // The output buffer holds the whole stream, so a single Z_FINISH must end it.
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

const std::string kUtf8Chinese = "\xE4\xB8\xAD\xE6\x96\x87";         // 中文
const std::string kUtf8Emoji = "\xF0\x9F\x98\x80";                   // U+1F600
const std::string kGbEmoji = "\x94\x39\xFC\x36";                     // the same in GB18030
const std::string kGbReplacement = "\x84\x31\xA4\x37";               // U+FFFD in GB18030
const std::string kUtf16LeChinese = "\x2D\x4E\x87\x65";              // 中文
const std::string kUtf16BeChinese = "\x4E\x2D\x65\x87";              // 中文
const std::string kBig5Chinese = "\xA4\xA4\xA4\xE5";                 // 中文
const std::string kHkscsOnly = "\x9D\xEF";                           // 嘅, absent from plain Big5

// One row of the table: the body, the mode asked for (0 detects), the expected output, and the
// mode that must be reported.
struct DecodeCase {
  const char* name;
  std::string body;
  int32_t requested;
  std::string expected;
  int32_t expectedMode;
};

TEST(DecodeResponseBody, DetectsAndConvertsBodies) {
  const std::string chineseUtf8Page = "<p>" + kUtf8Chinese + "</p>";
  const std::string headUtf8 = "<html><head><meta charset=\"utf-8\"></head><body>";
  const std::string emojiTail = kUtf8Chinese + kUtf8Emoji;  // fails the byte test on its own
  // The same tail in the system text, which is what a page detected as UTF-8 converts it to.
  const std::string gbEmojiTail = G("中文") + kGbEmoji;

  // Modes seen here are 1 as-is, 2 utf-8, 3 utf-16le, 4 utf-16be, 5 big5 and 6 big5-hkscs, and
  // values out of range fall back to 1. A requested utf-16 mode skips two bytes whether or not
  // they are a mark, so an unmarked 中文 keeps only 文.
  const DecodeCase cases[] = {
      {"empty body", "", 0, "", 1},
      {"ascii without declaration", "<p>hello</p>", 0, "<p>hello</p>", 1},
      {"gbk text that is not utf-8", "\xC4\xE3\xBA\xC3", 0, "\xC4\xE3\xBA\xC3", 1},
      {"utf-8 by the byte test", chineseUtf8Page, 0, "<p>" + G("中文") + "</p>", 2},
      {"four-byte sequence fails the byte test", emojiTail, 0, emojiTail, 1},
      {"utf-8 mark", "\xEF\xBB\xBF" + kUtf8Chinese, 0, G("中文"), 2},
      {"only the utf-8 mark", "\xEF\xBB\xBF", 0, "\xEF\xBB\xBF", 1},
      {"utf-16le mark", "\xFF\xFE" + kUtf16LeChinese, 0, G("中文"), 3},
      {"utf-16be mark", "\xFE\xFF" + kUtf16BeChinese, 0, G("中文"), 4},
      {"utf-16le requested skips two bytes unseen", kUtf16LeChinese, 3, G("文"), 3},
      {"utf-16be requested", "\xFE\xFF" + kUtf16BeChinese, 4, G("中文"), 4},
      {"utf-8 requested strips the mark", "\xEF\xBB\xBF" + kUtf8Chinese, 2, G("中文"), 2},
      {"utf-8 requested without a mark", kUtf8Chinese, 2, G("中文"), 2},
      {"as-is requested", kUtf8Chinese, 1, kUtf8Chinese, 1},
      {"mode out of range behaves as as-is", kUtf8Chinese, 9, kUtf8Chinese, 1},
      {"negative mode behaves as as-is", kUtf8Chinese, -3, kUtf8Chinese, 1},
      {"big5 requested", kBig5Chinese, 5, G("中文"), 5},
      {"big5-hkscs requested", kHkscsOnly, 6, G("嘅"), 6},
      {"declaration in head beats the byte test", headUtf8 + emojiTail,
       0, headUtf8 + gbEmojiTail, 2},
      {"content-type declaration, upper case",
       "<HEAD><META http-equiv=\"Content-Type\" content=\"text/html; CHARSET=UTF-8\"></HEAD>" +
           emojiTail,
       0,
       "<HEAD><META http-equiv=\"Content-Type\" content=\"text/html; CHARSET=UTF-8\"></HEAD>" +
           gbEmojiTail,
       2},
      {"single-quoted declaration", "<meta charset='utf-8'>" + emojiTail, 0,
       "<meta charset='utf-8'>" + gbEmojiTail, 2},
      {"declaration outside a head section is not seen",
       "<head><title>t</title></head><meta charset=utf-8>" + emojiTail, 0,
       "<head><title>t</title></head><meta charset=utf-8>" + emojiTail, 1},
      {"declaration seen when the page has no head",
       "<meta charset=utf-8>" + emojiTail, 0, "<meta charset=utf-8>" + gbEmojiTail, 2},
      {"empty head section searches the whole page",
       "<head></head><meta charset=utf-8>" + emojiTail, 0,
       "<head></head><meta charset=utf-8>" + gbEmojiTail, 2},
      {"an empty meta tag ends the walk", "<meta><meta charset=utf-8>" + emojiTail, 0,
       "<meta><meta charset=utf-8>" + emojiTail, 1},
      {"unquoted big5-hkscs is not taken for big5", "<meta charset=Big5-HKSCS>" + kHkscsOnly, 0,
       "<meta charset=Big5-HKSCS>" + G("嘅"), 6},
      {"double-quoted big5", "<meta charset=\"big5\">" + kBig5Chinese, 0,
       "<meta charset=\"big5\">" + G("中文"), 5},
      {"zero byte ends a raw body", "abc\0def"s, 0, "abc", 1},
      {"zero byte ends a converted body", "\xE4\xB8\xAD\0\xE6\x96\x87"s, 0, G("中"), 2},
      {"zero byte in utf-16 is no end", "\xFF\xFE" "a\0b\0"s, 0, "ab", 3},
      // A stray byte in a utf-8 page must not throw away the conversion of the whole page.
      {"invalid byte in a declared page", "<meta charset=utf-8>\xE4\xB8\xAD\xFF\xE6\x96\x87", 0,
       "<meta charset=utf-8>" + G("中") + kGbReplacement + G("文"), 2},
      {"page cut in a character", "\xEF\xBB\xBF" + kUtf8Chinese + "\xE6\x96", 0,
       G("中文") + kGbReplacement, 2},
      {"odd utf-16 length", "\xFF\xFE" + kUtf16LeChinese + "\x41", 0,
       G("中文") + kGbReplacement, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The values -99 and "stale" show that every case writes both outputs instead of leaving them
    // as they were.
    int32_t mode = -99;
    std::string decoded = "stale";
    // The name and the body text are empty, so only the body bytes are decoded.
    const std::string result = DecodeResponseBody("", c.requested, &mode, &decoded, c.body, "");
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(decoded, c.expected);
    EXPECT_EQ(mode, c.expectedMode);
    // Given the same bytes and mode, the bytes-only entry point must produce the same text.
    EXPECT_EQ(DecodeResponseBytes(c.body, c.requested), c.expected);
  }
}

TEST(DecodeResponseBody, BodyTextIsUsedOnlyWithoutBodyBytes) {
  int32_t mode = 0;
  // The decoded pointer may be null. With no bytes, the text is detected as UTF-8 (mode 2); once
  // any bytes are present, the text is ignored and the bytes come back as-is (mode 1).
  EXPECT_EQ(DecodeResponseBody("", 0, &mode, nullptr, "", kUtf8Chinese), G("中文"));
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(DecodeResponseBody("", 0, &mode, nullptr, "bytes", kUtf8Chinese), "bytes");
  EXPECT_EQ(mode, 1);
}

TEST(DecodeResponseBody, ReadsANamedFile) {
  const auto dir = std::filesystem::temp_directory_path();
  // The name is a system text; the file system sees it in UTF-8.
  const std::string gbName = (dir / "").string() + G("页面") + "-" + std::to_string(getpid());
  std::string utf8Name;
  // The file is written under the UTF-8 form of the name while the decoder gets the GB18030 form,
  // so the decoder must convert the name before opening it. The process id keeps parallel runs
  // apart.
  ASSERT_TRUE(TextToUtf8(gbName, &utf8Name));
  {
    std::ofstream out(utf8Name, std::ios::binary);
    // A file's content is inflated and detected like body bytes: gzip with a UTF-8 mark gives mode
    // 2.
    out << Gzip("\xEF\xBB\xBF" + kUtf8Chinese);
  }
  int32_t mode = -1;
  std::string decoded;
  // Once a file name is given, both the body bytes and the body text are ignored.
  EXPECT_EQ(DecodeResponseBody(gbName, 0, &mode, &decoded, "ignored", "ignored"), G("中文"));
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(decoded, G("中文"));
  std::filesystem::remove(utf8Name);

  // The file has been removed, so the same name now opens nothing: the result and decoded are
  // empty, and mode stays at 42.
  mode = 42;
  decoded = "stale";
  EXPECT_EQ(DecodeResponseBody(gbName, 0, &mode, &decoded, "ignored", ""), "");
  EXPECT_EQ(mode, 42) << "a missing file leaves the detected mode alone";
  EXPECT_EQ(decoded, "");
}

TEST(DecodeResponseBody, GzipDependsOnTheDecompressor) {
  const std::string page = "<meta charset=utf-8>" + kUtf8Chinese;
  const std::string compressed = Gzip(page);
  // Only decompressorPresent is set, and every other field keeps its default.
  const BodyDecoderSetup without{.decompressorPresent = false};

  int32_t mode = 0;
  EXPECT_EQ(DecodeResponseBody("", 0, &mode, nullptr, compressed, ""),
            "<meta charset=utf-8>" + G("中文"));
  EXPECT_EQ(mode, 2);

  // Without the decompressor the compressed bytes are taken as text, up to their first zero.
  const std::string raw = compressed.substr(0, compressed.find('\0'));
  EXPECT_EQ(DecodeResponseBody("", 0, &mode, nullptr, compressed, "", without), raw);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(DecodeResponseBytes(compressed, 0, without), raw);

  // Compressed empty content yields nothing, so the body stays as it came.
  const std::string empty = Gzip("");
  // The expected value is the compressed bytes up to their first zero, the same thing the decoder
  // gives for a body it did not inflate.
  EXPECT_EQ(DecodeResponseBytes(empty, 0), empty.substr(0, empty.find('\0')));

  // Inflating is keyed on the first two bytes only, never on the declared mode.
  const std::string big5 = Gzip(kBig5Chinese);
  // The requested Big5 mode is applied to the inflated bytes.
  EXPECT_EQ(DecodeResponseBytes(big5, 5), G("中文"));
}

TEST(GunzipBody, EndsWithWhatWasProduced) {
  std::string plain;
  // About 200000 bytes of numbered lines compress well, so half of the compressed stream still
  // inflates to a real prefix.
  for (int i = 0; plain.size() < 200000; ++i) plain += "line " + std::to_string(i) + "\n";
  const std::string compressed = Gzip(plain);
  ASSERT_LT(compressed.size(), plain.size());

  EXPECT_EQ(GunzipBody(compressed), plain);
  // The output is not bounded by the length of the input, since one byte inflates from a longer
  // gzip stream.
  EXPECT_EQ(GunzipBody(Gzip("a")), "a") << "shorter than its compressed form";

  // Truncated: a real prefix of the page comes back.
  const std::string truncated = GunzipBody(compressed.substr(0, compressed.size() / 2));
  EXPECT_GT(truncated.size(), 0u);
  EXPECT_LT(truncated.size(), plain.size());
  // A compare result of 0 means `truncated` is exactly the first truncated.size() bytes of plain.
  EXPECT_EQ(plain.compare(0, truncated.size(), truncated), 0);

  // Corrupt in the middle (an invalid block type where the second half begins): the first
  // half comes back, and the loop does not spin on the damage.
  const std::string firstHalf = plain.substr(0, plain.size() / 2);
  size_t blockStart = 0;
  std::string corrupt = Gzip(firstHalf, plain.substr(plain.size() / 2), &blockStart);
  // Undamaged, the two-block stream must inflate in full, so the next check isolates the damage.
  ASSERT_EQ(GunzipBody(corrupt), plain);
  // 0xFF puts the reserved block type 3 in the block header, which inflate rejects as a data
  // error.
  corrupt[blockStart] = '\xFF';
  EXPECT_EQ(GunzipBody(corrupt), firstHalf);

  // Only a header, or garbage after the magic bytes: nothing.
  EXPECT_EQ(GunzipBody(compressed.substr(0, 10)), "");
  EXPECT_EQ(GunzipBody("\x1F\x8B garbage that is no deflate stream"), "");
  EXPECT_EQ(GunzipBody(""), "");

  // A truncated body through the decoder still decodes what arrived.
  EXPECT_EQ(DecodeResponseBytes(compressed.substr(0, compressed.size() / 2), 0), truncated);
}

TEST(GunzipBody, StopsAGzipBombAtTheCap) {
  // 8 MiB of 'a' beyond the cap compresses to under 100000 bytes, so the output must be limited by
  // the cap and not by the size of the input.
  const std::string bomb = Gzip(std::string(kMaxDecompressedBytes + (8u << 20), 'a'));
  ASSERT_LT(bomb.size(), 100000u);
  const std::string out = GunzipBody(bomb);
  // Output stops at exactly the cap, and everything past it is dropped.
  EXPECT_EQ(out.size(), kMaxDecompressedBytes);
  EXPECT_EQ(out.find_first_not_of('a'), std::string::npos);

  // The second argument lowers the cap: a 4-byte limit keeps "0123" of the ten bytes.
  EXPECT_EQ(GunzipBody(Gzip("0123456789"), 4), "0123");
  // The decoder applies the same cap.
  EXPECT_EQ(DecodeResponseBytes(bomb, 0).size(), kMaxDecompressedBytes);
}

// From the cases: empty and pure ASCII fail, and at least one two- or three-byte sequence is
// needed. Overlong forms are not rejected, while a four-byte lead, a stray continuation,
// truncation or a broken continuation fails.
TEST(LooksLikeUtf8, FollowsTheByteTest) {
  const struct {
    std::string bytes;
    bool expected;
  } cases[] = {
      {"", false},
      {"plain ascii", false},
      {kUtf8Chinese, true},
      {"a\xC3\xA9", true},                     // two-byte sequence
      {"\xC0\x80", true},                      // overlong forms pass
      {kUtf8Emoji, false},                     // four-byte sequences fail
      {kUtf8Chinese + kUtf8Emoji, false},
      {"\x80", false},                         // stray continuation byte
      {"\xE4\xB8", false},                     // truncated three-byte sequence
      {"\xC3", false},                         // truncated two-byte sequence
      {"\xE4\x41\xAD", false},                 // broken continuation
      {"\xC4\xE3", false},                     // GBK 你
  };
  // PrintToString shows the bytes escaped when a case fails.
  for (const auto& c : cases) {
    EXPECT_EQ(LooksLikeUtf8(c.bytes), c.expected) << testing::PrintToString(c.bytes);
  }
}

// The list values are 1 utf-8, 2 big5-hkscs and 3 big5. Only the inside of a closed, non-empty
// head is searched; an empty or unclosed head means the whole page. "charset=" must be followed by
// the value with no blanks, and upper case is matched.
TEST(FindDeclaredCharset, WalksTheMetaTags) {
  const struct {
    std::string text;
    int32_t list;  // 0: nothing found
  } cases[] = {
      {"", 0},
      {"<meta charset=utf-8>", 1},
      {"<meta charset=\"UTF-8\">", 1},
      {"<meta charset=big5-hkscs>", 2},
      {"<meta charset='Big5-HKSCS'>", 2},
      {"<meta charset=\"Big5\">", 3},
      {"<meta name=a><meta charset=big5>", 3},
      {"charset=utf-8 outside any tag", 0},
      {"<meta charset=utf-8", 0},                              // no closing ">"
      {"<meta><meta charset=utf-8>", 0},                       // empty tag ends the walk
      {"<meta charset = utf-8>", 0},                           // blanks are not skipped
      {"<head><meta charset=big5></head><meta charset=utf-8>", 3},
      {"<head>x</head><meta charset=utf-8>", 0},
      {"<meta charset=utf-8><head></head>", 1},                // empty head: whole page
      {"<head><meta charset=utf-8>", 1},                       // unclosed head: whole page
      {"<HEAD><Meta Content=\"text/html; Charset=UTF-8\"></HEAD>", 1},
  };
  for (const auto& c : cases) {
    int32_t list = 0;
    // The return value must be true exactly when a list was set.
    EXPECT_EQ(FindDeclaredCharset(c.text, &list), c.list != 0) << c.text;
    EXPECT_EQ(list, c.list) << c.text;
  }
}

// The pattern splits at "[fg]" into alternatives that are matched without regard to case ("ABC"
// holds "b"), with '' read as a double quote; empty alternatives never match.
TEST(ContainsAnyOf, SplitsAtTheMarkerAndUnquotes) {
  EXPECT_TRUE(ContainsAnyOf("x charset=\"utf-8\" y", "a[fg]charset=''UTF-8''"));
  EXPECT_TRUE(ContainsAnyOf("ABC", "zz[fg]b"));
  EXPECT_FALSE(ContainsAnyOf("abc", "zz[fg]yy"));
  EXPECT_FALSE(ContainsAnyOf("abc", ""));
  EXPECT_FALSE(ContainsAnyOf("abc", "[fg][fg]"));
  // Read as a double quote, the pattern "''" is not in "a''b".
  EXPECT_FALSE(ContainsAnyOf("a''b", "''")) << "'' stands for a double quote";
}

// A page's euro sign is the byte the window gives a typed one, so a phrase with it is found.
TEST(DecodeResponseBody, TheEuroSignIsTheDesktopByteAsInTypedPhrases) {
  std::string phrase;
  // The euro sign typed in a phrase becomes the single byte 0x80 of the system text.
  ASSERT_TRUE(Utf8ToText("5€", &phrase));
  EXPECT_EQ(phrase, "5\x80");
  // A UTF-8 page and a detected UTF-16LE page (mark, then "5" and the euro as AC 20) must both
  // give the same byte. The explicit length of 6 keeps the zero after "5", where a plain literal
  // would stop.
  for (const auto& [bytes, mode] : {std::pair<std::string, int32_t>{"price 5\xE2\x82\xAC", kModeUtf8},
                                    {std::string("\xFF\xFE" "5\0\xAC\x20", 6), kModeDetect}}) {
    const std::string text = DecodeResponseBytes(bytes, mode);
    EXPECT_NE(text.find(phrase), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace qp
