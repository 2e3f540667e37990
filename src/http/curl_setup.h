// What every libcurl handle of the program starts from, whichever fetch path makes it.
#pragma once

#include <curl/curl.h>

#include <string_view>

namespace qp {

// libcurl's process-wide set-up, done once. Call it before the first handle; any thread. The
// program calls it at start-up, before any other thread can touch libcurl.
void EnsureCurlInitialised();

// Gives `handle` the request's address (as RequestUrl makes it) and the options every request
// carries: no signals; a hung name lookup not waited for at clean-up; http and https only, for
// redirects too; HTTP/1.1; at most kMaxRedirects redirects; a connection and a name lookup of its
// own; the trusted CA file. False when the address is no URL or libcurl refuses an option.
bool SetCommonOptions(CURL* handle, std::string_view address);

inline constexpr long kMaxRedirects = 10;

}  // namespace qp
