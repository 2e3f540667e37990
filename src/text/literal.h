// The system's own texts (captions, messages, table rows) are written once, in UTF-8, in the
// source; QP_T("...") yields them as the system's GB18030 bytes. Each call site converts its
// literal once, on first use, and keeps the result for the life of the process.
#pragma once

#include <string>
#include <string_view>

namespace qp {

// The GB18030 bytes of a UTF-8 literal. A literal that cannot be converted (never the case for
// valid UTF-8) yields the empty text.
std::string LiteralText(std::string_view utf8);

}  // namespace qp

#define QP_T(utf8)                                                   \
  ([]() -> const std::string& {                                      \
    static const std::string qpLiteral = ::qp::LiteralText(utf8);    \
    return qpLiteral;                                                \
  }())
