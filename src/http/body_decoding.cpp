#include "http/body_decoding.h"

#include <iconv.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "http/body_budget.h"
#include "text/ascii.h"
#include "text/keyword_search.h"
#include "text/text_codec.h"

namespace qp {
namespace {

constexpr std::string_view kGzipMagic = "\x1F\x8B";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// gzip.dll worked through the body in windows of this size; kept so a body is never handed to
// zlib in one piece larger than the window it fills.
constexpr size_t kGunzipWindow = 8192;

// U+FFFD in GB18030: what an undecodable sequence of the page becomes.
constexpr std::string_view kReplacementText = "\x84\x31\xA4\x37";

// The declaration lists, tried in this order; '' stands for a double quote.
struct DeclaredList {
  std::string_view entries;
  int32_t mode;
};
constexpr DeclaredList kDeclaredLists[] = {
    {"charset=UTF-8[fg]charset=''UTF-8''[fg]charset='UTF-8'", kModeUtf8},
    {"charset=Big5-HKSCS[fg]charset=''Big5-HKSCS''[fg]charset='Big5-HKSCS'", kModeBig5Hkscs},
    {"charset=Big5[fg]charset=''Big5''[fg]charset='Big5'", kModeBig5},
};

// Bytes taken as text end at their first zero byte.
std::string_view AsText(std::string_view bytes) {
  return bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));
}

// The markers looked for in a page are ASCII and the page may be in any character set, so the
// searches here are plain byte searches (FindIgnoringCase), with no two-byte character rule.

std::string_view SetOfMode(int32_t mode) {
  switch (mode) {
    case kModeUtf8: return "UTF-8";
    case kModeUtf16Le: return "UTF-16LE";
    case kModeUtf16Be: return "UTF-16BE";
    case kModeBig5: return "BIG5";
    case kModeBig5Hkscs: return "BIG5-HKSCS";
    default: return {};
  }
}

bool ReadWholeFile(std::string_view gbName, std::string* out) {
  std::string path;
  if (!TextToUtf8(gbName, &path)) path.assign(gbName);
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

std::string GunzipBody(std::string_view compressed, size_t maxBytes, BodyLease* lease) {
  std::string out;
  z_stream zs{};
  // 16 + MAX_WBITS: expect the gzip wrapper, not a bare zlib stream.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return out;
  unsigned char window[kGunzipWindow];
  size_t offset = 0;
  while (out.size() < maxBytes) {
    const size_t slice = std::min(kGunzipWindow, compressed.size() - offset);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + offset));
    zs.avail_in = static_cast<uInt>(slice);
    zs.next_out = window;
    zs.avail_out = sizeof window;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = sizeof window - zs.avail_out;
    const size_t consumed = slice - zs.avail_in;
    const std::string_view piece(reinterpret_cast<const char*>(window),
                                 std::min(produced, maxBytes - out.size()));
    if (lease == nullptr) {
      out.append(piece);
    } else if (!AppendCounted(&out, piece, maxBytes, lease)) {
      break;  // the body budget is spent: keep what was produced
    }
    offset += consumed;
    // End of stream, a corrupt stream, or a truncated one (no input left, nothing produced)
    // all end here with what was produced so far.
    if (rc != Z_OK || (produced == 0 && consumed == 0)) break;
  }
  inflateEnd(&zs);
  return out;
}

bool ContainsAnyOf(std::string_view text, std::string_view list) {
  std::string entries;
  entries.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == '\'' && i + 1 < list.size() && list[i + 1] == '\'') {
      entries += '"';
      ++i;
    } else {
      entries += list[i];
    }
  }
  constexpr std::string_view kSeparator = "[fg]";
  std::string_view rest = entries;
  for (;;) {
    const size_t end = rest.find(kSeparator);
    const std::string_view entry = rest.substr(0, end);
    if (!entry.empty() && FindIgnoringCase(text, entry) != std::string_view::npos) return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + kSeparator.size());
  }
}

bool FindDeclaredCharset(std::string_view text, int32_t* list) {
  std::string_view search = text;
  const size_t headOpen = FindIgnoringCase(text, "<head>");
  if (headOpen != std::string_view::npos) {
    const size_t inner = headOpen + 6;
    const size_t headClose = FindIgnoringCase(text, "</head>", inner);
    if (headClose != std::string_view::npos && headClose > inner) {
      search = text.substr(inner, headClose - inner);
    }
  }
  size_t cursor = 0;
  for (;;) {
    const size_t tag = FindIgnoringCase(search, "<meta", cursor);
    if (tag == std::string_view::npos) return false;
    const size_t close = FindIgnoringCase(search, ">", tag + 5);
    if (close == std::string_view::npos) return false;
    const std::string_view inner = search.substr(tag + 5, close - tag - 5);
    if (inner.empty()) return false;
    cursor = close + 1;
    for (size_t i = 0; i < std::size(kDeclaredLists); ++i) {
      if (ContainsAnyOf(inner, kDeclaredLists[i].entries)) {
        if (list) *list = static_cast<int32_t>(i + 1);
        return true;
      }
    }
  }
}

bool DeclaresUtf8(std::string_view text) {
  return SearchKeywords(text, "charset=utf-8|charset=\"utf-8\"|charset='utf-8'");
}

bool LooksLikeUtf8(std::string_view bytes) {
  const size_t n = bytes.size();
  size_t ascii = 0;
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      ++ascii;
      i += 1;
    } else if (n - i >= 2 && (c & 0xE0) == 0xC0 && (at(i + 1) & 0xC0) == 0x80) {
      i += 2;
    } else if (n - i >= 3 && (c & 0xF0) == 0xE0 && (at(i + 1) & 0xC0) == 0x80 &&
               (at(i + 2) & 0xC0) == 0x80) {
      i += 3;
    } else {
      return false;
    }
  }
  return ascii < n;
}

std::string ConvertToText(std::string_view bytes, std::string_view fromSet, BodyLease* lease) {
  std::string out;
  bool room = true;
  auto put = [&out, &room, lease](std::string_view piece) {
    if (lease == nullptr) {
      out.append(piece);
    } else if (room) {
      room = AppendCounted(&out, piece, out.max_size(), lease);
    }
  };
  KeepConvertersLoaded();
  const iconv_t cd = iconv_open("GB18030", std::string(fromSet).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  // A bad UTF-16 unit is two bytes wide; skipping one would shift every later character.
  const size_t unit = fromSet.starts_with("UTF-16") ? 2 : 1;
  char* src = const_cast<char*>(bytes.data());
  size_t srcLeft = bytes.size();
  char buf[4096];
  while (srcLeft > 0 && room) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    put(std::string_view(buf, static_cast<size_t>(dst - buf)));
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // A sequence cut off at the end is one lost character; an invalid one (EILSEQ) is skipped
    // unit by unit so the rest of the page still converts.
    put(kReplacementText);
    if (errno == EINVAL) break;
    const size_t skip = std::min(unit, srcLeft);
    src += skip;
    srcLeft -= skip;
  }
  char* dst = buf;
  size_t dstLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);  // flush a pending shift state
  put(std::string_view(buf, static_cast<size_t>(dst - buf)));
  iconv_close(cd);
  UseDesktopEuro(&out);
  return out;
}

std::string DecodeResponseBody(std::string_view fileName, int32_t requestedMode,
                               int32_t* detectedMode, std::string* decodedText,
                               std::string_view bodyBytes, std::string_view bodyText,
                               const BodyDecoderSetup& setup, BodyLease* textLease) {
  // The body is read where the caller holds it; only a file's content and an inflated body are
  // held here. What this decoding makes takes its bytes from the body budget, and gives them
  // back when it returns.
  std::string owned;
  std::string_view body;
  if (!fileName.empty()) {
    if (!ReadWholeFile(AsText(fileName), &owned)) {
      if (decodedText) decodedText->clear();
      return {};
    }
    body = owned;
  } else if (!bodyBytes.empty()) {
    body = bodyBytes;
  } else {
    body = AsText(bodyText);
  }
  BodyLease inflatedLease, lease;  // the inflated body's share, the text's

  if (setup.decompressorPresent && body.starts_with(kGzipMagic)) {
    std::string inflated = GunzipBody(body, kMaxDecompressedBytes, &inflatedLease);
    if (!inflated.empty()) {
      owned = std::move(inflated);
      body = owned;
    }
  }

  int32_t mode = requestedMode;
  size_t position = 0;
  const std::string_view view = body;
  switch (requestedMode) {
    case kModeUtf16Le:
    case kModeUtf16Be:
      // The caller vouches for a mark; the two bytes are skipped unseen.
      position = std::min<size_t>(2, view.size());
      break;
    case kModeUtf8:
      if (view.starts_with(kUtf8Mark)) position = kUtf8Mark.size();
      break;
    case kModeDetect:
      if (view.starts_with(kUtf8Mark)) {
        mode = kModeUtf8;
        position = kUtf8Mark.size();
      } else if (view.starts_with(kUtf16LeMark)) {
        mode = kModeUtf16Le;
        position = kUtf16LeMark.size();
      } else if (view.starts_with(kUtf16BeMark)) {
        mode = kModeUtf16Be;
        position = kUtf16BeMark.size();
      } else {
        int32_t list = 0;
        if (FindDeclaredCharset(AsText(view), &list)) mode = kDeclaredLists[list - 1].mode;
      }
      break;
    default:
      break;
  }

  const std::string_view remainder = view.substr(position);
  if (mode == kModeDetect && LooksLikeUtf8(remainder)) mode = kModeUtf8;

  std::string text;
  if (mode >= kModeUtf8 && mode <= kModeBig5Hkscs && !remainder.empty()) {
    text = ConvertToText(remainder, SetOfMode(mode), &lease);
    text.resize(AsText(text).size());
  }
  if (text.empty()) {
    if (!owned.empty() && view.data() == owned.data()) {
      owned.resize(AsText(owned).size());  // the text is the inflated body itself: no copy
      text = std::move(owned);
      lease = std::move(inflatedLease);
    } else {
      // A copy of the body as it came, as far as the budget lets it go; a small page whole.
      const std::string_view source = AsText(view);
      size_t granted = lease.GrowUpTo(source.size());
      const size_t small = std::min(source.size(), kBodyAllowance);
      if (granted < small) {
        lease.Take(small - granted);
        granted = small;
      }
      text.assign(source.substr(0, granted));
    }
    mode = kModeAsIs;
  }
  if (textLease != nullptr) {
    lease.ShrinkTo(text.capacity());
    *textLease = std::move(lease);
  }

  if (detectedMode) *detectedMode = mode;
  if (decodedText) *decodedText = text;
  return text;
}

std::string DecodeResponseBytes(std::string_view bodyBytes, int32_t requestedMode,
                                const BodyDecoderSetup& setup) {
  return DecodeResponseBody({}, requestedMode, nullptr, nullptr, bodyBytes, {}, setup);
}

}  // namespace qp
