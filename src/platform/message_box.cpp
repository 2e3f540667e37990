/*
 * Writes a message box as a single stderr line.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <string>

#include "text/text_codec.h"

namespace qp {

void StderrMessageBox::Show(std::string_view text, std::string_view title) {
  std::string line = TextToUtf8ForDisplay(title);
  // With an empty title the line is only the text, with no ": " prefix.
  if (!line.empty()) line += ": ";
  line += TextToUtf8ForDisplay(text);
  line += '\n';
  // A single fwrite call keeps the whole line together.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace qp
