// How an address from a site list is completed, the same for a check and for opening it.
#pragma once

#include <string>
#include <string_view>

namespace qp {

// True when `address` starts with "http://" or "https://", letter case ignored.
bool HasWebScheme(std::string_view address);

// "http://" in front unless the address has a web scheme, and cut at its first "#". Nothing else
// changes: a leading blank stays (and the request then fails, as it should).
std::string CompleteAddress(std::string_view address);

}  // namespace qp
