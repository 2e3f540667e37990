// The window shows UTF-8 and the system keeps GB18030: the conversion happens here, at the edge,
// and nowhere else in the window code.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace qp {

// A system text for showing; bytes that are no valid character show as U+FFFD.
QString ToQt(std::string_view text);

// What the user typed, as the system's text. Every character has a GB18030 form, so nothing is
// lost.
std::string FromQt(const QString& text);

// The dynamic property that stands for a control's tag (its free text).
inline constexpr const char* kTagProperty = "tag";

}  // namespace qp
