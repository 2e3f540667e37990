// The usage text that the help shows.
#pragma once

#include <string>

namespace qp {

// The help as a system text, lines ended by CR LF.
const std::string& HelpText();

}  // namespace qp
