/*
 * Holds the settings content in one string and exposes 1-based positions. Every position goes
 * through Index, which clips it to [0, size], so no call reaches past the end. Searches add 1 back
 * to what they find and give -1 when nothing matches.
 */
#include "settings/byte_buffer.h"

#include <algorithm>
#include <utility>

#include "settings/settings_file_system.h"

namespace qp {

namespace {

// A 1-based position as a 0-based index within [0, size].
size_t Index(int64_t position, size_t size) {
  // Positions 0 and below clip to the start; e.g. Index(7, 5) gives 5, the end.
  if (position < 1) return 0;
  return std::min(static_cast<size_t>(position - 1), size);
}

}  // namespace

std::string_view ByteBuffer::Bytes(int64_t position, int64_t count) const {
  std::string_view all = bytes_;
  size_t start = Index(position, all.size());
  // substr also clips a count that runs past the end.
  if (count < 0) return all.substr(start);
  return all.substr(start, static_cast<size_t>(count));
}

void ByteBuffer::Insert(int64_t position, std::string_view bytes) {
  bytes_.insert(Index(position, bytes_.size()), bytes);
}

void ByteBuffer::Remove(int64_t position, int64_t count) {
  // erase clips too: Remove(4, 100) on 5 bytes erases the last 2.
  if (count <= 0) return;
  size_t start = Index(position, bytes_.size());
  bytes_.erase(start, static_cast<size_t>(count));
}

int64_t ByteBuffer::Find(std::string_view bytes, int64_t from) const {
  size_t start = Index(from, bytes_.size());
  size_t found = std::string_view(bytes_).find(bytes, start);
  return found == std::string_view::npos ? -1 : static_cast<int64_t>(found) + 1;
}

int64_t ByteBuffer::FindBackward(std::string_view bytes, int64_t at) const {
  if (bytes.size() > bytes_.size()) return -1;
  size_t lastStart = bytes_.size() - bytes.size();
  if (at >= 1) {
    // The match must end at `at` or earlier.
    if (static_cast<size_t>(at) < bytes.size()) return -1;
    // e.g. "abcab", "ab", at 4: lastStart becomes min(3, 2) = 2, so rfind skips the match at 3 and
    // returns 1.
    lastStart = std::min(lastStart, static_cast<size_t>(at) - bytes.size());
  }
  size_t found = std::string_view(bytes_).rfind(bytes, lastStart);
  return found == std::string_view::npos ? -1 : static_cast<int64_t>(found) + 1;
}

bool ByteBuffer::LoadFile(SettingsFileSystem& fileSystem, const std::string& path) {
  std::string bytes;
  if (!fileSystem.ReadWholeFile(path, &bytes)) return false;
  // The content is replaced only after a full read, so a failed load leaves it unchanged.
  bytes_ = std::move(bytes);
  return true;
}

}  // namespace qp
