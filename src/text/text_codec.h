// Conversion between the system's texts and other character sets.
//
// Every text the engine shows, stores or compares is a byte string in GB18030, the superset of
// GBK: a GBK text is the same bytes in GB18030, so all byte rules written for GBK hold unchanged,
// while characters outside GBK (the euro sign, emoji, Hong Kong characters) survive instead of
// being lost. UTF-8 is used only at the edges: the window, the terminal and file names.
//
// All functions are thread-safe and never throw.
#pragma once

#include <string>
#include <string_view>

namespace qp {

// Converts `in` from character set `from` to `to` (iconv names such as "UTF-8", "GB18030",
// "UTF-16LE", "BIG5-HKSCS"). Fails, leaving *out empty, when `in` holds a sequence that is not
// valid in `from` or a character that `to` cannot hold: nothing is dropped or replaced silently.
bool ConvertCharset(std::string_view from, std::string_view to, std::string_view in,
                    std::string* out);

// As ConvertCharset, but an invalid or unconvertible sequence ends the conversion instead of
// failing it: *out receives everything converted before it. Returns true when all of `in`
// was converted.
bool ConvertCharsetPrefix(std::string_view from, std::string_view to, std::string_view in,
                          std::string* out);

// GB18030 text <-> UTF-8, lossless both ways for every valid input. The euro sign is the
// desktop's single byte 0x80 in the system's text (see UseDesktopEuro); GB18030's own A2 E3 reads
// as the same character.
bool TextToUtf8(std::string_view text, std::string* utf8);
bool Utf8ToText(std::string_view utf8, std::string* text);

// The system's texts hold the euro sign as the desktop's code page (GBK, 936) does: as the
// single byte 0x80. This turns GB18030's form of it (A2 E3, where a character starts) into that
// byte, so that a phrase typed in the window and a page converted from another character set
// agree. Every conversion into the system's text applies it.
void UseDesktopEuro(std::string* text);

// For showing a text that may hold broken bytes (a page cut in the middle of a character):
// each byte that does not start a valid GB18030 character becomes U+FFFD, visibly.
std::string TextToUtf8ForDisplay(std::string_view text);

// Keeps the converters between GB18030 and UTF-8, UTF-16 and Big5 loaded for the life of the
// process (glibc would load and unload them again and again). Every conversion here calls it;
// code that calls iconv_open itself calls it first.
void KeepConvertersLoaded();

// True when `bytes` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

}  // namespace qp
