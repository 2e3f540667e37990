// What the user does with the addresses in the report lists: open one in the browser, copy one,
// copy all abnormal ones.
#pragma once

#include <QUrl>
#include <functional>
#include <string>
#include <string_view>

#include "engine/site_lists.h"

namespace qp {

// The web address a list entry stands for, completed as the HTTP client completes what it
// requests ("http://" in front unless it starts with http:// or https://, any letter case; cut
// at the first "#"). Anything that is not then a plain http or https address with a host gives
// an empty QUrl: a list entry must never make the desktop open a local file or start a program
// through another scheme (file:///etc/passwd, /etc/passwd, mailto:…, a custom handler).
QUrl BrowserAddress(std::string_view entry);

// Hands a web address to the desktop's browser; replaceable so tests can watch.
using UrlOpener = std::function<bool(const QUrl&)>;
UrlOpener DesktopUrlOpener();

// Opens `entry` when BrowserAddress accepts it; returns whether it was handed on.
bool OpenAddress(std::string_view entry, const UrlOpener& opener);

// Every address of the abnormal list, each followed by CR LF, in list order. Rows removed while
// this reads are passed over.
std::string AbnormalAddressesText(const SiteLists& lists);

// Puts a system text on the clipboard as plain text.
void CopyText(std::string_view text);

}  // namespace qp
