// The address a request goes out to, made from the user's text the way a browser makes it.
//
// Site lists are GBK text, and users paste addresses with Chinese paths and queries, blanks and
// Chinese host names. A browser sends such an address as the WHATWG URL Standard says: the text
// as UTF-8, the bytes that a URL may not hold in its path and query percent-escaped, and a
// non-ASCII host in its IDNA (punycode) form. Sending the GBK bytes instead misses the page the
// site serves, or fails outright. Both fetch paths call this at the one place where an address
// becomes a request; everywhere else (lists, settings, copies, comparisons) the address stays
// the user's own text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qp {

// `address` is a completed address (scheme, "://", host, then path and query) in the system's
// text (GB18030). Returns what libcurl is given, pure ASCII:
//  - the text converted to UTF-8; tabs and line breaks dropped, as a browser drops them;
//  - path and query bytes outside what a URL allows escaped as %XX with upper-case hex (a blank
//    is %20); an escape already there stays as written; "\" in the path becomes "/";
//  - the user name and password escaped likewise;
//  - a host with non-ASCII characters mapped by UTS #46 (libidn2) to its xn-- form;
//  - the "#" part cut off.
// Returns nothing for an address that cannot be a URL: text that is not valid GB18030, no
// scheme, an empty host or one holding a blank or another character no host may hold, a host
// that IDNA refuses, a port that is not a number up to 65535.
std::optional<std::string> RequestUrl(std::string_view address);

}  // namespace qp
