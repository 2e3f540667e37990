// The files under the settings store, behind a narrow interface so tests can count, fail or
// fake them. Paths are the system's texts (GB18030) with "/" between folders; the disk
// implementation converts them to the file system's UTF-8 and fails a path it cannot convert.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qp {

// One open settings file: the disk file held with other writers kept out, or a file in memory.
class SettingsFile {
 public:
  virtual ~SettingsFile() = default;

  // Replaces the `removeCount` bytes at `offset` (0 = first byte; clipped to the end of the
  // file) by `bytes`, moving everything behind them. The disk file makes this one change atomic:
  // if the process dies at any moment, the next open finds the file as it was before the change
  // or as it is after it. Returns false when the change could not be made.
  virtual bool Splice(uint64_t offset, uint64_t removeCount, std::string_view bytes) = 0;

  // The whole content as it is now.
  virtual bool ReadAll(std::string* bytes) const = 0;
};

class SettingsFileSystem {
 public:
  virtual ~SettingsFileSystem() = default;

  // Fills *bytes with the whole file; false (and *bytes untouched) when it cannot be read.
  virtual bool ReadWholeFile(const std::string& path, std::string* bytes) = 0;

  // Makes the file hold exactly `bytes`, creating it when missing. Fails when another holder
  // keeps writers out of it (the settings store itself included).
  virtual bool WriteWholeFile(const std::string& path, std::string_view bytes) = 0;

  // Creates the folder and its missing parents; true when it exists afterwards.
  virtual bool CreateFolder(const std::string& path) = 0;

  // Opens the file for reading and writing, creating it when missing and never truncating it,
  // and keeps other writers out until the returned object is destroyed. Null when the file
  // cannot be opened or another holder keeps it; the file is then left exactly as it is.
  virtual std::unique_ptr<SettingsFile> OpenExclusive(const std::string& path) = 0;
};

// A file that lives in memory only, starting with `bytes`.
std::unique_ptr<SettingsFile> MakeMemoryFile(std::string_view bytes);

// The real file system. Stateless, shared by every store; thread-safe.
SettingsFileSystem& DiskFileSystem();

}  // namespace qp
