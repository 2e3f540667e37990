// The store and its file: opening, the header and key searches, reading and writing one raw
// value, and the queue that performs changes one after another.
#include "settings/settings_store.h"

#include <string>
#include <utility>

#include "platform/event_pump.h"
#include "platform/message_box.h"
#include "text/literal.h"

namespace qp {

namespace {

constexpr std::string_view kLineBreak = "\r\n";

// A section may be looked for again after each appended header; more appends than this in one
// write mean the header can never be found (an event handler keeps changing the content).
constexpr int kMaxHeaderAppends = 11;

std::string HeaderBytes(std::string_view section) {
  std::string header = "[";
  header.append(section);
  header += ']';
  return header;
}

std::string EntryStart(std::string_view key) {
  std::string entry(kLineBreak);
  entry.append(key);
  entry += '=';
  return entry;
}

}  // namespace

SettingsStore::SettingsStore(StoreServices services) : services_(services) {
  if (services_.fileSystem == nullptr) services_.fileSystem = &DiskFileSystem();
}

SettingsStore::~SettingsStore() { Close(); }

std::unique_ptr<SettingsStore> SettingsStore::Copy() const {
  auto copy = std::make_unique<SettingsStore>(services_);
  copy->ContentBuffer = ContentBuffer;
  copy->OpenFilePath = OpenFilePath;
  copy->PendingQueue = PendingQueue;
  copy->ReservedFlag = ReservedFlag;
  copy->StorePath = StorePath;
  copy->CurrentSection = CurrentSection;
  copy->StorageMode = StorageMode;
  copy->RegistryKeyPath = RegistryKeyPath;
  return copy;
}

void SettingsStore::Close() {
  FileHandle.reset();
  fileInStep_ = true;
  ContentBuffer.Clear();
}

bool SettingsStore::OpenFile(std::string_view path, bool inMemory) {
  Close();
  OpenFilePath = std::string(path);
  SettingsFileSystem& fileSystem = *services_.fileSystem;
  if (inMemory) {
    ContentBuffer.LoadFile(fileSystem, OpenFilePath);
    FileHandle = MakeMemoryFile(ContentBuffer.All());
  } else {
    // Opened before reading: opening finishes a change that a killed run left half done.
    FileHandle = fileSystem.OpenExclusive(OpenFilePath);
    std::string content;
    if (FileHandle != nullptr && FileHandle->ReadAll(&content)) {
      ContentBuffer = ByteBuffer(content);
    } else {
      ContentBuffer.LoadFile(fileSystem, OpenFilePath);
    }
  }
  return FileHandle != nullptr;
}

void SettingsStore::Reload() { ContentBuffer.LoadFile(*services_.fileSystem, OpenFilePath); }

int SettingsStore::RunQueue() {
  if (PendingQueue.empty()) return kChangeFailed;
  // Called again from an event handler while a change runs: the running call performs the
  // queue; performing its head twice here would also drop a later change.
  if (QueueBusy != 0) return kChangeQueued;
  int first = kChangeFailed;
  bool isFirst = true;
  while (!PendingQueue.empty()) {
    QueueBusy = 1;
    PendingOperation operation = PendingQueue.front();
    int result = PerformNow(operation);
    PendingQueue.erase(PendingQueue.begin());
    QueueBusy = 0;
    if (isFirst) first = result;
    isFirst = false;
  }
  return first;
}

int SettingsStore::Enqueue(ChangeKind kind, std::vector<std::string> arguments) {
  PendingQueue.push_back(PendingOperation{kind, std::move(arguments)});
  if (QueueBusy != 0) return kChangeQueued;
  return RunQueue();
}

int SettingsStore::PerformNow(const PendingOperation& operation) {
  const std::vector<std::string>& a = operation.OperationArguments;
  auto arg = [&a](size_t i) -> std::string_view {
    if (i < a.size()) return a[i];
    return {};
  };
  switch (operation.OperationKind) {
    case ChangeKind::kWriteValue:
      return WriteNow(arg(0), arg(1), arg(2));
    case ChangeKind::kDeleteEntry:
      return DeleteNow(arg(0), arg(1));
    case ChangeKind::kRenameSection:
      return RenameSectionNow(arg(0), arg(1));
    case ChangeKind::kRenameKey:
      return RenameKeyNow(arg(0), arg(1), arg(2));
  }
  return kChangeFailed;
}

int SettingsStore::WriteValue(std::string_view section, std::string_view key,
                              std::string_view value, bool immediate) {
  if (!immediate) {
    return Enqueue(ChangeKind::kWriteValue,
                   {std::string(section), std::string(key), std::string(value)});
  }
  return WriteNow(section, key, value);
}

int SettingsStore::WriteNow(std::string_view section, std::string_view key,
                            std::string_view value) {
  const std::string header = HeaderBytes(section);
  int64_t searchStart = 1;
  int appends = 0;
  for (;;) {
    HandlePendingEvents();
    int64_t found = ContentBuffer.Find(header, searchStart);
    if (found > 0 && !IsLineStart(found)) {
      searchStart = found + 1;
      continue;
    }
    if (found < 0) {
      int64_t oldLength = ContentBuffer.Length();
      std::string bytes = oldLength == 0 ? header : std::string(kLineBreak) + header;
      Splice(oldLength + 1, 0, bytes);
      searchStart = oldLength == 0 ? 1 : oldLength;
      if (++appends == kMaxHeaderAppends) {
        if (services_.messages != nullptr) {
          services_.messages->Show(
              QP_T("配置模块出现意外，可能导致无法正常保存！详情请咨询Qilvan。"), QP_T("Qilvan："));
          services_.messages->Show(ContentText(), "");
        }
        return kChangeFailed;
      }
      continue;
    }
    int64_t close = found + static_cast<int64_t>(header.size()) - 1;
    int64_t entry = FindKey(close, key);
    if (entry < 0) {
      // The new line goes in with its value in one change: a line with an empty value would
      // be a value nobody wrote if the process died in between.
      // It goes behind the whole header line, not right after "]": bytes after the bracket (a
      // note, a blank) would otherwise end up in the new value. A header line that ends in a
      // bare LF (a file whose line ends were converted) gets a CR before that LF, so the new
      // line ends in CR LF and its value ends where it should.
      std::string line = EntryStart(key);
      line.append(value);
      const int64_t lineEnd = ContentBuffer.Find("\n", close + 1);
      if (lineEnd < 0) {
        Splice(ContentBuffer.Length() + 1, 0, line);
      } else if (lineEnd > close + 1 && ContentBuffer.Bytes(lineEnd - 1, 1) == "\r") {
        Splice(lineEnd - 1, 0, line);
      } else {
        line += '\r';
        Splice(lineEnd, 0, line);
      }
      return kChangeDone;
    }
    int64_t valueStart = entry + static_cast<int64_t>(key.size()) + 3;
    Splice(valueStart, LineEnd(valueStart) - valueStart, value);
    return kChangeDone;
  }
}

std::string SettingsStore::ReadValue(std::string_view section, std::string_view key,
                                     std::string_view defaultValue, bool emptyAsDefault) {
  HandlePendingEvents();
  std::string value;
  if (!FindValue(section, key, &value) || (value.empty() && emptyAsDefault)) {
    return std::string(defaultValue);
  }
  return value;
}

bool SettingsStore::FindValue(std::string_view section, std::string_view key, std::string* value) {
  int64_t found = FindHeader(section, false);
  if (found < 0) return false;
  int64_t entry = FindKey(found + static_cast<int64_t>(section.size()) + 1, key);
  if (entry < 0) return false;
  int64_t valueStart = entry + static_cast<int64_t>(key.size()) + 3;
  *value = std::string(ContentBuffer.Bytes(valueStart, LineEnd(valueStart) - valueStart));
  return true;
}

int64_t SettingsStore::FindHeaderBetween(int64_t from, int64_t to) {
  static constexpr std::string_view kHeaderStart = "\r\n[";
  static constexpr std::string_view kHeaderEnd = "]\r\n";
  int64_t searchFrom = from;
  for (;;) {
    int64_t start = ContentBuffer.Find(kHeaderStart, searchFrom);
    if (start < 0 || start >= to) return -1;
    int64_t open = start + 2;
    int64_t close = ContentBuffer.Find(kHeaderEnd, open);
    if (close > to) return -1;
    if (close > 0 &&
        ContentBuffer.Bytes(open, close - open).find(kLineBreak) == std::string_view::npos) {
      return open;
    }
    searchFrom = open;
  }
}

int64_t SettingsStore::FindHeader(std::string_view section, bool handleEventsEachStep) {
  const std::string header = HeaderBytes(section);
  int64_t searchStart = 1;
  for (;;) {
    if (handleEventsEachStep) HandlePendingEvents();
    int64_t found = ContentBuffer.Find(header, searchStart);
    if (found < 0 || IsLineStart(found)) return found;
    searchStart = found + 1;
  }
}

bool SettingsStore::IsLineStart(int64_t position) const {
  return position == 1 || (position >= 3 && ContentBuffer.Bytes(position - 2, 2) == kLineBreak);
}

// The position of the CR in front of the key's line, or -1. Only the first occurrence after
// the header counts, and not when a complete header line lies between: it belongs to a later
// section then.
int64_t SettingsStore::FindKey(int64_t headerClose, std::string_view key) {
  int64_t entry = ContentBuffer.Find(EntryStart(key), headerClose);
  if (entry < 0) return -1;
  if (FindHeaderBetween(headerClose + 1, entry + 1) >= 0) return -1;
  return entry;
}

// The position just behind the line that holds `position`: its CR LF, or the end plus one.
int64_t SettingsStore::LineEnd(int64_t position) const {
  int64_t end = ContentBuffer.Find(kLineBreak, position);
  return end < 0 ? ContentBuffer.Length() + 1 : end;
}

void SettingsStore::Splice(int64_t position, int64_t removeCount, std::string_view bytes) {
  // Rewriting a value with the same bytes changes nothing; skipping it spares the file the
  // synced journal round of a change (a save rewrites every value, most of them unchanged).
  if (static_cast<size_t>(removeCount) == bytes.size() &&
      ContentBuffer.Bytes(position, removeCount) == bytes && fileInStep_) {
    return;
  }
  ContentBuffer.Remove(position, removeCount);
  ContentBuffer.Insert(position, bytes);
  if (FileHandle == nullptr) return;
  if (!fileInStep_) {
    fileInStep_ = FileHandle->Splice(0, UINT64_MAX, ContentBuffer.All());
    return;
  }
  fileInStep_ = FileHandle->Splice(static_cast<uint64_t>(position - 1),
                                   static_cast<uint64_t>(removeCount), bytes);
}

void SettingsStore::HandlePendingEvents() {
  if (services_.pump != nullptr) services_.pump->ProcessPending();
}

bool SettingsStore::OpenStore(std::string_view path, int mode) {
  StorePath = std::string(path);
  StorageMode = mode;
  if (mode == kRegistryMode) return true;
  return OpenFile(path, mode == kMemoryMode);
}

std::string SettingsStore::GetPath() const { return StorePath; }

}  // namespace qp
