// A stand-in for the DNS in a test executable: every name under ".test" is the loopback address,
// except those under "nx.test", which do not resolve; no real name server is ever asked. Compile test_resolver.cpp into the executable itself
// (not a library): its getaddrinfo then comes before the C library's, for libcurl too.
#pragma once

#include <string>

namespace qp::test {

// How often `name` was looked up since the start.
int TimesLookedUp(const std::string& name);

}  // namespace qp::test
