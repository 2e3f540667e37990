#include "text/text_codec.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>

namespace qp {
namespace {

constexpr size_t kChunk = 4096;

}  // namespace

// glibc loads a character set's converter on the first iconv_open and unloads it again when no
// descriptor uses it. With conversions on many threads at once the converters of every page
// would be loaded and unloaded again and again, each time under the dynamic loader's lock (whose
// bookkeeping ThreadSanitizer cannot see, and so reports as races). The converters the program
// uses all the time stay loaded instead: one descriptor each, opened once and never closed.
namespace {
constexpr const char* kKeptSets[] = {"UTF-8", "UTF-16LE", "UTF-16BE", "BIG5", "BIG5-HKSCS"};
}  // namespace

// The descriptors, held for the life of the process. Not in an unnamed namespace: the compiler
// then keeps the stores, and the leak checker finds the descriptors reachable.
extern std::array<iconv_t, 2 * std::size(kKeptSets)> gKeptConverters;
std::array<iconv_t, 2 * std::size(kKeptSets)> gKeptConverters{};

void KeepConvertersLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (size_t i = 0; i < std::size(kKeptSets); ++i) {
      gKeptConverters[2 * i] = iconv_open("GB18030", kKeptSets[i]);
      gKeptConverters[2 * i + 1] = iconv_open(kKeptSets[i], "GB18030");
    }
  });
}

namespace {

// Owns one iconv descriptor for the length of a conversion.
class Iconv {
 public:
  Iconv(std::string_view from, std::string_view to)
      : cd_((KeepConvertersLoaded(),
             iconv_open(std::string(to).c_str(), std::string(from).c_str()))) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of `in` as it can, appending to *out. Returns the number of bytes of `in`
  // that were consumed; stops at the first invalid, incomplete or unconvertible sequence.
  size_t Run(std::string_view in, std::string* out) {
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[kChunk];
    for (;;) {
      char* dst = buf;
      size_t dstLeft = sizeof buf;
      size_t rc = iconv(cd_, srcLeft ? &src : nullptr, &srcLeft, &dst, &dstLeft);
      out->append(buf, static_cast<size_t>(dst - buf));
      if (rc != static_cast<size_t>(-1)) {
        if (srcLeft == 0) {
          // Flush any shift state.
          dst = buf;
          dstLeft = sizeof buf;
          iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
          out->append(buf, static_cast<size_t>(dst - buf));
          break;
        }
        continue;
      }
      if (errno == E2BIG) continue;
      break;  // EILSEQ or EINVAL
    }
    return in.size() - srcLeft;
  }

 private:
  iconv_t cd_;
};

}  // namespace

bool ConvertCharsetPrefix(std::string_view from, std::string_view to, std::string_view in,
                          std::string* out) {
  out->clear();
  Iconv cv(from, to);
  if (!cv.ok()) return false;
  return cv.Run(in, out) == in.size();
}

bool ConvertCharset(std::string_view from, std::string_view to, std::string_view in,
                    std::string* out) {
  if (ConvertCharsetPrefix(from, to, in, out)) return true;
  out->clear();
  return false;
}

// The desktop's GBK (code page 936) has one single byte above ASCII: 0x80 is the euro sign.
// GB18030 has no such byte (its euro is A2 E3), so a 0x80 that a user typed or a settings file
// holds would not survive a trip through a window control. It is read as "€" wherever a
// character starts, and "€" is written back as 0x80. As a second byte of a pair, 0x80 is part of
// that character and stays so: iconv only stops at it where a character starts.
constexpr char kDesktopEuro = '\x80';
constexpr std::string_view kEuroUtf8 = "\xE2\x82\xAC";

bool TextToUtf8(std::string_view text, std::string* utf8) {
  utf8->clear();
  Iconv cv("GB18030", "UTF-8");
  if (!cv.ok()) return false;
  while (!text.empty()) {
    text.remove_prefix(cv.Run(text, utf8));
    if (text.empty()) break;
    if (text.front() != kDesktopEuro) {
      utf8->clear();
      return false;
    }
    utf8->append(kEuroUtf8);
    text.remove_prefix(1);
  }
  return true;
}

bool Utf8ToText(std::string_view utf8, std::string* text) {
  if (!ConvertCharset("UTF-8", "GB18030", utf8, text)) return false;
  UseDesktopEuro(text);
  return true;
}

void UseDesktopEuro(std::string* text) {
  std::string& t = *text;
  size_t out = 0;
  for (size_t i = 0; i < t.size();) {
    const auto c = static_cast<unsigned char>(t[i]);
    size_t length = 1;
    if (c >= 0x81 && c <= 0xFE && i + 1 < t.size()) {
      const auto next = static_cast<unsigned char>(t[i + 1]);
      length = next >= 0x30 && next <= 0x39 ? 4 : 2;  // a four-byte character has a digit second
      length = std::min(length, t.size() - i);
    }
    if (length == 2 && c == 0xA2 && static_cast<unsigned char>(t[i + 1]) == 0xE3) {
      t[out++] = kDesktopEuro;
    } else {
      for (size_t k = 0; k < length; ++k) t[out++] = t[i + k];
    }
    i += length;
  }
  t.resize(out);
}

std::string TextToUtf8ForDisplay(std::string_view text) {
  std::string out;
  Iconv cv("GB18030", "UTF-8");
  if (!cv.ok()) return out;
  while (!text.empty()) {
    size_t used = cv.Run(text, &out);
    text.remove_prefix(used);
    if (!text.empty()) {
      out += text.front() == kDesktopEuro ? kEuroUtf8 : std::string_view("\xEF\xBF\xBD");
      text.remove_prefix(1);
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned min;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace qp
