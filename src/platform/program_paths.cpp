/*
 * Chooses where the settings and history files live. The preferred place is beside the executable,
 * unless that is a system program folder or is not writable. The fallback is the XDG per-user
 * folders under HOME.
 */
#include "platform/program_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <filesystem>
#include <system_error>

namespace qp {
namespace {

constexpr const char* kProgramName = "Qilvan·Pelorin";

}  // namespace

std::string ProgramDirectory() {
  std::error_code ec;
  // /proc/self/exe is Linux's link to the running executable. Any failure gives an empty result,
  // and callers then skip the executable's folder.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

std::string UserConfigDirectory() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return (base / kProgramName).string();
}

bool IsSystemProgramFolder(const std::string& dir) {
  // Normalization is lexical only: "/usr/./bin" becomes "/usr/bin", but symbolic links are not
  // resolved.
  const std::string normal = std::filesystem::path(dir).lexically_normal().string();
  for (const char* top : {"/usr", "/bin", "/sbin"}) {
    const std::string_view t = top;
    // Requiring a '/' after the prefix keeps a folder such as "/usrlocal" from matching. Indexing
    // is within bounds because the string is longer than the prefix whenever it is not equal to
    // it.
    if (normal == t || (normal.starts_with(t) && normal[t.size()] == '/')) return true;
  }
  return false;
}

std::string SettingsFilePath() {
  const std::string fileName = std::string(kProgramName) + ".ini";
  std::string dir = ProgramDirectory();
  if (!dir.empty() && !IsSystemProgramFolder(dir) && access(dir.c_str(), W_OK) == 0) {
    return (std::filesystem::path(dir) / fileName).string();
  }
  dir = UserConfigDirectory();
  if (dir.empty()) return {};
  std::error_code ec;
  // A failure to create the folder is ignored, and the path is returned anyway.
  std::filesystem::create_directories(dir, ec);
  return (std::filesystem::path(dir) / fileName).string();
}

std::string HistoryFilePath(const std::string& settingsPath) {
  const std::filesystem::path beside = std::filesystem::path(settingsPath).parent_path();
  // A settings path with no folder part means the current directory.
  const std::string dir = beside.empty() ? std::string(".") : beside.string();
  // An empty settings path always falls through to the per-user data folder.
  if (!settingsPath.empty() && access(dir.c_str(), W_OK) == 0) {
    return (std::filesystem::path(dir) / (std::string(kProgramName) + "-history.db")).string();
  }
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return {};
  }
  // The data folder uses this lowercase ASCII name, not kProgramName.
  const std::filesystem::path folder = base / "qilvan-pelorin";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return (folder / "history.db").string();
}

}  // namespace qp
