// The growable byte string that holds the settings file's content. Positions count from 1, as
// the store's file format is described; a failed search gives -1. Out-of-range positions and
// counts are clipped, never undefined.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

class SettingsFileSystem;

class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::string_view bytes) : bytes_(bytes) {}

  int64_t Length() const { return static_cast<int64_t>(bytes_.size()); }
  void Clear() { bytes_.clear(); }

  // `count` bytes from `position` (all to the end when count < 0).
  std::string_view Bytes(int64_t position, int64_t count = -1) const;
  std::string_view All() const { return bytes_; }

  void Append(std::string_view bytes) { bytes_.append(bytes); }
  // Inserts before `position` (Length() + 1 appends).
  void Insert(int64_t position, std::string_view bytes);
  void Remove(int64_t position, int64_t count);

  // The first match starting at `from` or later (from < 1: the whole buffer).
  int64_t Find(std::string_view bytes, int64_t from = 1) const;
  // The last match ending at `at` or earlier (at < 1: the whole buffer).
  int64_t FindBackward(std::string_view bytes, int64_t at = 0) const;

  // Replaces the content by the whole file; false (content unchanged) when it cannot be read.
  bool LoadFile(SettingsFileSystem& fileSystem, const std::string& path);

 private:
  std::string bytes_;
};

}  // namespace qp
