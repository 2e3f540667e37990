/*
 * Converts a UTF-8 literal to the system's text through Utf8ToText.
 */
#include "text/literal.h"

#include "text/text_codec.h"

namespace qp {

std::string LiteralText(std::string_view utf8) {
  std::string text;
  Utf8ToText(utf8, &text);
  return text;
}

}  // namespace qp
