/*
 * Converts between a system text and a QString through UTF-8, using the text codec in both
 * directions.
 */
#include "ui/qt_text.h"

#include "text/text_codec.h"

namespace qp {

QString ToQt(std::string_view text) {
  const std::string utf8 = TextToUtf8ForDisplay(text);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string FromQt(const QString& text) {
  std::string out;
  Utf8ToText(text.toStdString(), &out);
  return out;
}

}  // namespace qp
