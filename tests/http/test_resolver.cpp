#include "test_resolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <map>
#include <mutex>
#include <string_view>

namespace {

std::mutex namesMutex;
std::map<std::string, int> namesAsked;  // guarded by namesMutex

bool IsTestName(std::string_view name) {
  // The length must exceed 5, so a bare ".test" is left to the real resolver.
  return name.size() > 5 && name.substr(name.size() - 5) == ".test";
}

// Names under "nx.test" have no address, as a name nobody registered.
bool IsMissingName(std::string_view name) {
  return name == "nx.test" || (name.size() > 8 && name.substr(name.size() - 8) == ".nx.test");
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node == nullptr || !IsTestName(node)) return real(node, service, hints, result);
  {
    std::lock_guard<std::mutex> lock(namesMutex);
    ++namesAsked[node];
  }
  if (IsMissingName(node)) return EAI_NONAME;
  return real("127.0.0.1", service, hints, result);
}

namespace qp::test {

int TimesLookedUp(const std::string& name) {
  std::lock_guard<std::mutex> lock(namesMutex);
  auto it = namesAsked.find(name);
  return it == namesAsked.end() ? 0 : it->second;
}

}  // namespace qp::test
