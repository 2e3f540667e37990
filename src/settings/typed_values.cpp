// The typed operations of the store: texts, numbers, logical values and date-times as raw values
// of the current section (or registry values in registry mode), and byte values in side files.
#include <string>

#include "settings/settings_store.h"
#include "text/literal.h"

namespace qp {

std::string SettingsStore::SetSection(std::string_view section) {
  CurrentSection = std::string(section);
  // The store name: the last component of the path without its extension.
  std::string_view name = StorePath;
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  RegistryKeyPath = QP_T("Qilvan软件\\");
  RegistryKeyPath.append(name);
  RegistryKeyPath += '\\';
  RegistryKeyPath.append(section);
  RegistryKeyPath += '\\';
  return RegistryKeyPath;
}

// "<folder of the store>/inibin/<section>-<key>.ibn"; a store path without a folder keeps its
// side files beside it in the working folder. Empty (refused) when the section or key would
// lead out of that folder.
std::string SettingsStore::SideFilePath(std::string_view key) const {
  // A section or key holding "/" or a zero byte would change which folder or file is reached, so
  // either yields an empty path, which ReadBytes and WriteBytes take as refusal.
  auto unsafe = [](std::string_view part) {
    return part.find('/') != std::string_view::npos || part.find('\0') != std::string_view::npos;
  };
  if (unsafe(CurrentSection) || unsafe(key)) return {};
  std::string path;
  size_t slash = StorePath.rfind('/');
  // StorePath "/data/app.ini" with section "Main" and key "icon" gives
  // "/data/inibin/Main-icon.ibn"; "app.ini" alone gives the relative "inibin/Main-icon.ibn".
  if (slash != std::string::npos) path = StorePath.substr(0, slash + 1);
  path += "inibin/";
  path += CurrentSection;
  path += '-';
  path.append(key);
  path += ".ibn";
  return path;
}

std::string SettingsStore::ReadBytes(std::string_view key, std::string_view defaultBytes) {
  std::string path = SideFilePath(key);
  std::string bytes;
  // An empty side file counts as missing, so zero bytes are never read back; the default comes
  // instead.
  if (path.empty() || !services_.fileSystem->ReadWholeFile(path, &bytes) || bytes.empty()) {
    return std::string(defaultBytes);
  }
  return bytes;
}

bool SettingsStore::WriteBytes(std::string_view key, std::string_view bytes) {
  std::string path = SideFilePath(key);
  if (path.empty()) return false;
  // The path always contains the "/" of "inibin/", so slash is valid and the folder is created
  // before each write.
  size_t slash = path.rfind('/');
  if (!services_.fileSystem->CreateFolder(path.substr(0, slash))) return false;
  return services_.fileSystem->WriteWholeFile(path, bytes);
}

SettingsRegistry& SettingsStore::Registry() {
  if (services_.registry != nullptr) return *services_.registry;
  // Without an injected registry, one file-backed registry is made on first use and kept by the
  // store, so later calls reuse it.
  if (ownRegistry_ == nullptr) {
    ownRegistry_ = std::make_unique<UserFileRegistry>(*services_.fileSystem, UserRegistryPath());
  }
  return *ownRegistry_;
}

bool SettingsStore::WriteTypedText(std::string_view key, std::string_view storedText) {
  if (StorageMode == kRegistryMode) return Registry().WriteString(RegistryKeyPath, key, storedText);
  return WriteValue(CurrentSection, key, storedText) == kChangeDone;
}

std::string SettingsStore::ReadTypedText(std::string_view key, std::string_view storedDefault) {
  if (StorageMode == kRegistryMode) {
    std::string value;
    if (!Registry().ReadString(RegistryKeyPath, key, &value)) return std::string(storedDefault);
    return value;
  }
  return ReadValue(CurrentSection, key, storedDefault);
}

bool SettingsStore::WriteText(std::string_view key, std::string_view text) {
  return WriteTypedText(key, EscapeLineBreaks(text));
}

std::string SettingsStore::ReadText(std::string_view key, std::string_view defaultText) {
  // The default is escaped before and unescaped after, so a default holding CR LF comes back as it
  // was passed.
  return UnescapeLineBreaks(ReadTypedText(key, EscapeLineBreaks(defaultText)));
}

bool SettingsStore::WriteNumber(std::string_view key, double number) {
  return WriteTypedText(key, StoredNumber(number));
}

double SettingsStore::ReadNumber(std::string_view key, double defaultNumber) {
  // The default also goes through the 13-digit stored form, so a returned default of
  // 0.12345678901234567 reads as 0.1234567890123; a stored text that is no number gives 0, not the
  // default.
  return ParseStoredNumber(ReadTypedText(key, StoredNumber(defaultNumber)));
}

bool SettingsStore::WriteBool(std::string_view key, bool value) {
  return WriteTypedText(key, StoredBool(value));
}

bool SettingsStore::ReadBool(std::string_view key, bool defaultValue) {
  // Only the exact true word gives true, the opposite choice to ReadBoolUnlessFalse: a stored "1"
  // reads false here and true there.
  return ReadTypedText(key, StoredBool(defaultValue)) == StoredBool(true);
}

bool SettingsStore::ReadBoolUnlessFalse(std::string_view key, bool defaultValue) {
  return ReadTypedText(key, StoredBool(defaultValue)) != StoredBool(false);
}

bool SettingsStore::WriteDateTime(std::string_view key, const DateTime& value) {
  return WriteTypedText(key, StoredDateTime(value));
}

DateTime SettingsStore::ReadDateTime(std::string_view key, const DateTime& defaultValue) {
  DateTime value = defaultValue;
  // A failed parse leaves value at defaultValue, so an unreadable stored text or an invalid
  // default both return defaultValue.
  ParseStoredDateTime(ReadTypedText(key, StoredDateTime(defaultValue)), &value);
  return value;
}

}  // namespace qp
