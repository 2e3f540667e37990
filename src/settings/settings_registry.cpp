/*
 * Keeps registry-style string values in a per-user settings file. Each call builds its own
 * SettingsStore on path_ and drops it on return, so nothing stays open between calls. Reads load
 * the file into memory only, while writes create the parent folder, open the file exclusively and
 * write at once.
 */
#include "settings/settings_registry.h"

#include <cstdlib>

#include "settings/settings_store.h"
#include "text/text_codec.h"

namespace qp {

UserFileRegistry::UserFileRegistry(SettingsFileSystem& fileSystem, std::string path)
    : fileSystem_(fileSystem), path_(std::move(path)) {}

bool UserFileRegistry::ReadString(std::string_view keyPath, std::string_view name,
                                  std::string* value) {
  if (path_.empty()) return false;
  SettingsStore store(StoreServices{&fileSystem_, nullptr, nullptr, nullptr});
  store.OpenFile(path_, /*inMemory=*/true);
  return store.FindValue(keyPath, name, value);
}

bool UserFileRegistry::WriteString(std::string_view keyPath, std::string_view name,
                                   std::string_view value) {
  if (path_.empty()) return false;
  // slash > 0 skips making a folder for a file that sits directly under "/".
  size_t slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0 &&
      !fileSystem_.CreateFolder(path_.substr(0, slash))) {
    return false;
  }
  SettingsStore store(StoreServices{&fileSystem_, nullptr, nullptr, nullptr});
  // Without the exclusive open the change would reach memory only, so the write fails instead.
  if (!store.OpenFile(path_)) return false;
  // Immediate bypasses the queue, so the result is only 0 or -1.
  return store.WriteValue(keyPath, name, value, /*immediate=*/true) == kChangeDone;
}

std::string UserRegistryPath() {
  std::string folder;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (config != nullptr && config[0] == '/') {
    folder = config;
  } else if (home != nullptr && home[0] == '/') {
    folder = std::string(home) + "/.config";
  } else {
    return {};
  }
  std::string path;
  // An empty path makes both methods return false.
  if (!Utf8ToText(folder + "/qilvan-pelorin/registry.ini", &path)) return {};
  return path;
}

}  // namespace qp
