// Which certificate authorities HTTPS requests trust, for the whole process.
//
// By default a server's certificate must chain to the system's store. An operator whose sites
// use a private CA names its certificate file once at start-up (headless --ca-file); from then
// on both fetch paths trust that file besides the system's certificate folder. No certificate
// error is ever ignored because of it.
#pragma once

#include <string>

namespace qp {

// Any thread. An empty path goes back to the system store alone.
void SetTrustedCaFile(std::string path);
// The file set last, or "".
std::string TrustedCaFile();

}  // namespace qp
