#include "text/address.h"

#include "text/ascii.h"

namespace qp {

bool HasWebScheme(std::string_view address) {
  return StartsWithIgnoringCase(address, "http://") || StartsWithIgnoringCase(address, "https://");
}

std::string CompleteAddress(std::string_view address) {
  std::string completed;
  if (!HasWebScheme(address)) completed = "http://";
  completed += address.substr(0, address.find('#'));
  return completed;
}

}  // namespace qp
