// The window program: start-up, the main window and the end of the program.
#pragma once

#include <string>

#include "engine/site_client.h"

namespace qp {

// The window's command line: --history FILE, --no-history.
struct WindowOptions {
  std::string historyPath;  // empty: from the settings, else beside the settings file
  bool noHistory = false;
};

// Creates the application, opens the settings file ("Qilvan·Pelorin.ini" beside the executable,
// or in the per-user configuration folder when that folder is not writable), shows the main
// window and runs until the program ends; returns the exit code. `clientFactory` makes the HTTP
// client of each check; empty for the real one over libcurl.
int RunWindowApp(int argc, char** argv, const WindowOptions& options = {},
                 SiteClientFactory clientFactory = {});

}  // namespace qp
