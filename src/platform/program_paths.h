// Where the program keeps its settings file. Paths are UTF-8 (the file system's encoding).
#pragma once

#include <string>

namespace qp {

// The folder of the running executable; empty when it cannot be found.
std::string ProgramDirectory();

// The per-user configuration folder of the program: $XDG_CONFIG_HOME/Qilvan·Pelorin, or
// ~/.config/Qilvan·Pelorin. Not created here.
std::string UserConfigDirectory();

// "Qilvan·Pelorin.ini" beside the executable when that folder is writable and not a folder the
// system's programs share; otherwise in the per-user configuration folder, which is created
// when missing.
std::string SettingsFilePath();

// Whether `dir` (absolute) holds installed programs of the whole system: /usr and everything
// under it, /bin and /sbin. An installed copy keeps its settings per user there, even when run
// as root, who could write beside it: a file in /usr/bin is no place for one user's settings,
// and the package manager would never remove it.
bool IsSystemProgramFolder(const std::string& dir);

// The history file: "Qilvan·Pelorin-history.db" beside the settings file at `settingsPath` when
// that folder is writable; otherwise $XDG_DATA_HOME/qilvan-pelorin/history.db (or
// ~/.local/share/…), whose folder is created when missing. Empty when neither can be had.
std::string HistoryFilePath(const std::string& settingsPath);

}  // namespace qp
