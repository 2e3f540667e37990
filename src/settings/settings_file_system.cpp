// The disk file under the settings store changes in place: every change moves the bytes behind
// it. Rewriting that tail is not atomic, so a process killed half way (or a power failure) would
// leave old bytes behind a shorter value or lose the tail. Each change is therefore first written
// as a redo record to a journal beside the file ("<file>.journal") and synced; then the tail is
// written and the file synced; then the journal is emptied. Opening the file replays a complete
// record (one whose checksum holds) and drops a torn one, so every change is either wholly there
// or wholly absent. The record carries the new tail, the new length and a hash of the untouched
// bytes in front of the change: replaying twice gives the same file, and a record is ignored if
// that prefix has been changed since by someone else. It also holds the bytes behind the change
// as they were, which binds it to the file it was written for: a journal left beside a file that
// was since replaced by another one (a copy, an editor's save, a restore from a backup), even one
// with the same leading bytes, is dropped with a line on stderr instead of being written into the
// new file. The file's identity (device, inode) would not do: a reboot after a power failure
// may number a disk or a mounted share anew.
#include "settings/settings_file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text/text_codec.h"

namespace qp {

namespace {

class MemoryFile final : public SettingsFile {
 public:
  explicit MemoryFile(std::string_view bytes) : bytes_(bytes) {}

  bool Splice(uint64_t offset, uint64_t removeCount, std::string_view bytes) override {
    size_t start = static_cast<size_t>(std::min<uint64_t>(offset, bytes_.size()));
    size_t count = static_cast<size_t>(std::min<uint64_t>(removeCount, bytes_.size() - start));
    bytes_.replace(start, count, bytes);
    return true;
  }

  bool ReadAll(std::string* bytes) const override {
    *bytes = bytes_;
    return true;
  }

 private:
  std::string bytes_;
};

// ---- small POSIX helpers; every one retries on EINTR and reports failure as false.

bool NativePath(const std::string& path, std::string* native) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  return TextToUtf8(path, native);
}

std::string FolderOf(const std::string& nativePath) {
  size_t slash = nativePath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return nativePath.substr(0, slash);
}

bool WriteAt(int fd, std::string_view bytes, uint64_t offset) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool ReadFd(int fd, std::string* bytes) {
  std::string out;
  char chunk[65536];
  uint64_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  *bytes = std::move(out);
  return true;
}

bool Truncate(int fd, uint64_t length) {
  for (;;) {
    if (::ftruncate(fd, static_cast<off_t>(length)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool SyncData(int fd) {
  for (;;) {
    if (::fdatasync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void SyncFolder(const std::string& nativeFolder) {
  int fd = ::open(nativeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int OpenForWriting(const std::string& nativePath) {
  for (;;) {
    int fd = ::open(nativePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Advisory, so it keeps out our own other instances (and other careful programs), which is
// what the settings file needs; the lock goes with the descriptor.
bool TryLock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// ---- the journal record

constexpr char kJournalMagic[4] = {'Q', 'P', 'J', '2'};

uint64_t Fnv1a(std::string_view bytes, uint64_t hash = 14695981039346656037ULL) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

void PutU64(std::string* out, uint64_t value) {
  char bytes[8];
  std::memcpy(bytes, &value, 8);
  out->append(bytes, 8);
}

bool GetU64(std::string_view* in, uint64_t* value) {
  if (in->size() < 8) return false;
  std::memcpy(value, in->data(), 8);
  in->remove_prefix(8);
  return true;
}

struct RedoRecord {
  uint64_t offset = 0;
  uint64_t prefixHash = 0;
  std::string_view oldTail;  // the bytes from `offset` to the end before the change
  std::string_view tail;     // and after it
};

std::string EncodeRecord(uint64_t offset, uint64_t prefixHash, std::string_view oldTail,
                         std::string_view tail) {
  std::string record(kJournalMagic, 4);
  PutU64(&record, offset);
  PutU64(&record, prefixHash);
  PutU64(&record, oldTail.size());
  record.append(oldTail);
  PutU64(&record, tail.size());
  record.append(tail);
  PutU64(&record, Fnv1a(record));
  return record;
}

bool GetBytes(std::string_view* in, std::string_view* bytes) {
  uint64_t length = 0;
  if (!GetU64(in, &length) || length > in->size()) return false;
  *bytes = in->substr(0, static_cast<size_t>(length));
  in->remove_prefix(static_cast<size_t>(length));
  return true;
}

// False for an empty, torn or foreign journal.
bool DecodeRecord(std::string_view journal, RedoRecord* record) {
  if (journal.size() < 4 + 5 * 8 || journal.substr(0, 4) != std::string_view(kJournalMagic, 4)) {
    return false;
  }
  std::string_view body = journal.substr(0, journal.size() - 8);
  std::string_view trailer = journal.substr(journal.size() - 8);
  uint64_t checksum = 0;
  if (!GetU64(&trailer, &checksum) || checksum != Fnv1a(body)) return false;
  std::string_view in = body.substr(4);
  return GetU64(&in, &record->offset) && GetU64(&in, &record->prefixHash) &&
         GetBytes(&in, &record->oldTail) && GetBytes(&in, &record->tail) && in.empty();
}

// True when `content` is the file the record was written for, before the change, after it, or
// anywhere on the way: the bytes in front of the change unchanged, a length between the lengths
// before and after, and every byte behind the change either the one it had or the one it gets
// (a power failure may leave any mix of written and unwritten blocks). A journal left beside
// another file, such as a copy or a restore put in its place with the same leading bytes, fails
// this and is not written into it.
bool IsFileOf(std::string_view content, const RedoRecord& record) {
  if (record.offset > content.size() ||
      Fnv1a(content.substr(0, static_cast<size_t>(record.offset))) != record.prefixHash) {
    return false;
  }
  const std::string_view tail = content.substr(static_cast<size_t>(record.offset));
  if (tail.size() < std::min(record.oldTail.size(), record.tail.size()) ||
      tail.size() > std::max(record.oldTail.size(), record.tail.size())) {
    return false;
  }
  for (size_t i = 0; i < tail.size(); ++i) {
    const bool old = i < record.oldTail.size() && tail[i] == record.oldTail[i];
    const bool fresh = i < record.tail.size() && tail[i] == record.tail[i];
    if (!old && !fresh) return false;
  }
  return true;
}

class DiskFile final : public SettingsFile {
 public:
  DiskFile(int fd, int journalFd, std::string journalPath, std::string content)
      : fd_(fd),
        journalFd_(journalFd),
        journalPath_(std::move(journalPath)),
        content_(std::move(content)) {}

  ~DiskFile() override {
    if (journalFd_ >= 0) {
      // The journal goes while the lock still keeps others out, unless it holds a change that
      // could not be written: the next open finishes that one.
      if (!recordPending_) ::unlink(journalPath_.c_str());
      ::close(journalFd_);
    }
    ::close(fd_);  // releases the lock
  }

  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  bool Splice(uint64_t offset, uint64_t removeCount, std::string_view bytes) override {
    offset = std::min<uint64_t>(offset, content_.size());
    removeCount = std::min<uint64_t>(removeCount, content_.size() - offset);
    std::string tail(bytes);
    tail.append(content_, static_cast<size_t>(offset + removeCount));

    if (journalFd_ >= 0) {
      const std::string_view content = content_;
      std::string record = EncodeRecord(
          offset, Fnv1a(content.substr(0, static_cast<size_t>(offset))),
          content.substr(static_cast<size_t>(offset)), tail);
      if (!Truncate(journalFd_, 0) || !WriteAt(journalFd_, record, 0) || !SyncData(journalFd_)) {
        Truncate(journalFd_, 0);
        return false;  // the file itself is untouched
      }
    }
    recordPending_ = journalFd_ >= 0;
    bool written = ApplyTail(offset, tail);
    // Emptying needs no sync: until the next record replaces it, replaying this one is harmless.
    if (written && journalFd_ >= 0) recordPending_ = !Truncate(journalFd_, 0);
    if (written) {
      content_.resize(static_cast<size_t>(offset));
      content_.append(tail);
    } else {
      // The journal still holds the record; the next open finishes the change. Keep the mirror
      // true to what the disk holds now as far as it can be read.
      ReadFd(fd_, &content_);
    }
    return written;
  }

  bool ReadAll(std::string* bytes) const override {
    *bytes = content_;
    return true;
  }

  // Finishes a change that a killed process left in the journal.
  void Recover() {
    if (journalFd_ < 0) return;
    std::string journal;
    RedoRecord record;
    if (ReadFd(journalFd_, &journal) && DecodeRecord(journal, &record)) {
      if (IsFileOf(content_, record)) {
        if (ApplyTail(record.offset, record.tail)) {
          content_.resize(static_cast<size_t>(record.offset));
          content_.append(record.tail);
        }
      } else {
        std::fprintf(stderr,
                     "qilvan-pelorin: dropped the settings journal %s: it was written for "
                     "another file than the one there now\n",
                     journalPath_.c_str());
      }
    }
    Truncate(journalFd_, 0);
    SyncData(journalFd_);
  }

 private:
  bool ApplyTail(uint64_t offset, std::string_view tail) {
    return WriteAt(fd_, tail, offset) && Truncate(fd_, offset + tail.size()) && SyncData(fd_);
  }

  int fd_;
  int journalFd_;  // -1 when the folder does not allow one: changes are then unprotected
  std::string journalPath_;
  bool recordPending_ = false;  // the journal holds a change not yet wholly in the file
  std::string content_;         // what the disk file holds
};

class PosixFileSystem final : public SettingsFileSystem {
 public:
  bool ReadWholeFile(const std::string& path, std::string* bytes) override {
    std::string native;
    if (!NativePath(path, &native)) return false;
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ReadFd(fd, bytes);
    ::close(fd);
    return ok;
  }

  bool WriteWholeFile(const std::string& path, std::string_view bytes) override {
    std::string native;
    if (!NativePath(path, &native)) return false;
    // Holding the target's lock keeps us from replacing a file a store holds open.
    int target = OpenForWriting(native);
    if (target < 0) return false;
    if (!TryLock(target)) {
      ::close(target);
      return false;
    }
    // A whole new content makes any journal left beside the file meaningless.
    ::unlink((native + ".journal").c_str());
    std::string temp = native + ".tmp-XXXXXX";
    int fd = ::mkstemp(temp.data());
    bool ok = fd >= 0;
    if (ok) {
      ::fchmod(fd, 0644);
      ok = WriteAt(fd, bytes, 0) && SyncData(fd);
      ::close(fd);
      ok = ok && ::rename(temp.c_str(), native.c_str()) == 0;
      if (!ok) ::unlink(temp.c_str());
    }
    if (ok) SyncFolder(FolderOf(native));
    ::close(target);
    return ok;
  }

  bool CreateFolder(const std::string& path) override {
    std::string native;
    if (!NativePath(path, &native)) return false;
    for (size_t i = 1; i <= native.size(); ++i) {
      if (i < native.size() && native[i] != '/') continue;
      std::string part = native.substr(0, i);
      if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat info;
    return ::stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  std::unique_ptr<SettingsFile> OpenExclusive(const std::string& path) override {
    std::string native;
    if (!NativePath(path, &native)) return nullptr;
    int fd = OpenForWriting(native);
    if (fd < 0) return nullptr;
    struct stat info;
    std::string content;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !TryLock(fd) ||
        !ReadFd(fd, &content)) {
      ::close(fd);
      return nullptr;
    }
    std::string journalPath = native + ".journal";
    int journalFd = OpenForWriting(journalPath);
    if (journalFd >= 0) SyncFolder(FolderOf(native));
    auto file =
        std::make_unique<DiskFile>(fd, journalFd, std::move(journalPath), std::move(content));
    file->Recover();
    return file;
  }
};

}  // namespace

std::unique_ptr<SettingsFile> MakeMemoryFile(std::string_view bytes) {
  return std::make_unique<MemoryFile>(bytes);
}

SettingsFileSystem& DiskFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

}  // namespace qp
