// The store's registry mode keeps string values under a key path ("Qilvan软件\<store>\<section>\")
// by value name. There is no registry here; its stand-in is a per-user file in the store's own
// format: one section per key path, one entry per value name.
#pragma once

#include <string>
#include <string_view>

namespace qp {

class SettingsFileSystem;

class SettingsRegistry {
 public:
  virtual ~SettingsRegistry() = default;
  // False (and *value untouched) when the value is missing or cannot be read.
  virtual bool ReadString(std::string_view keyPath, std::string_view name, std::string* value) = 0;
  virtual bool WriteString(std::string_view keyPath, std::string_view name,
                           std::string_view value) = 0;
};

// Keeps the values in the settings file at `path` (created with its folder on the first write).
// Each call opens, changes and closes the file, as registry calls hold nothing open; a call made
// while another process holds the file fails.
class UserFileRegistry final : public SettingsRegistry {
 public:
  UserFileRegistry(SettingsFileSystem& fileSystem, std::string path);
  bool ReadString(std::string_view keyPath, std::string_view name, std::string* value) override;
  bool WriteString(std::string_view keyPath, std::string_view name,
                   std::string_view value) override;

 private:
  SettingsFileSystem& fileSystem_;
  std::string path_;
};

// "$XDG_CONFIG_HOME/qilvan-pelorin/registry.ini", with "$HOME/.config" when XDG_CONFIG_HOME is
// unset or relative; empty when neither is known. As a system text (GB18030).
std::string UserRegistryPath();

}  // namespace qp
