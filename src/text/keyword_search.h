// The any-of-phrases search used by the content condition and the character-set tests.
#pragma once

#include <cstdint>
#include <string_view>

namespace qp {

// Looks for `phrase` in `text` from byte offset `from` (0-based), letters A-Z equal to a-z and
// every other byte compared exactly. A match never starts on the second byte of a two-byte
// character. Returns the 1-based offset of the match, or -1 (also for an empty phrase).
int32_t FindPhrase(std::string_view text, std::string_view phrase, size_t from = 0);

// True when any phrase of the "|"-separated list occurs in `text`. The phrase that decides is
// the first of the list, in list order, that occurs anywhere. *position (may be null) receives
// its 1-based byte offset; -1 when none is found; it is left alone when the list holds no
// phrase at all (only empty pieces).
bool SearchKeywords(std::string_view text, std::string_view phrases, int32_t* position = nullptr);

}  // namespace qp
