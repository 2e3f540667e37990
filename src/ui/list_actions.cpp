#include "ui/list_actions.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

#include "text/address.h"
#include "ui/qt_text.h"

namespace qp {
namespace {

// "name:" at the start, with a name as URL schemes are written, and not followed by a port
// number: such an entry names another scheme (mailto:x, c:\path, myapp:open) and completing it
// with "http://" would only disguise it.
bool HasForeignScheme(std::string_view entry) {
  size_t i = 0;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (entry.empty() || !letter(entry[0])) return false;
  while (i < entry.size() && (letter(entry[i]) || digit(entry[i]) || entry[i] == '+' ||
                              entry[i] == '-' || entry[i] == '.')) {
    ++i;
  }
  if (i >= entry.size() || entry[i] != ':') return false;
  size_t digits = i + 1;
  while (digits < entry.size() && digit(entry[digits])) ++digits;
  const bool port = digits > i + 1 && (digits == entry.size() || entry[digits] == '/' ||
                                       entry[digits] == '?' || entry[digits] == '#');
  return !port;
}

}  // namespace

QUrl BrowserAddress(std::string_view entry) {
  if (entry.empty()) return {};
  if (!HasWebScheme(entry) && HasForeignScheme(entry)) return {};
  const std::string address = CompleteAddress(entry);
  const QUrl url(ToQt(address), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
    return {};
  }
  return url;
}

UrlOpener DesktopUrlOpener() {
  return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

bool OpenAddress(std::string_view entry, const UrlOpener& opener) {
  const QUrl url = BrowserAddress(entry);
  if (url.isEmpty() || !opener) return false;
  opener(url);
  return true;
}

std::string AbnormalAddressesText(const SiteLists& lists) {
  std::string text;
  for (int row = 0; row < lists.RowCount(ListId::kAbnormal); ++row) {
    // A row removed since the count was read reads empty; addresses never are.
    const std::string address = lists.Text(ListId::kAbnormal, row, kColAddress);
    if (address.empty()) continue;
    text += address;
    text += "\r\n";
  }
  return text;
}

void CopyText(std::string_view text) { QGuiApplication::clipboard()->setText(ToQt(text)); }

}  // namespace qp
