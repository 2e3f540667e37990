// Removing and renaming entries and sections, listing them, and the content as a whole.
#include <string>

#include "settings/settings_store.h"

namespace qp {

namespace {

constexpr std::string_view kLineBreak = "\r\n";

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool IsHeaderLine(std::string_view line) {
  return !line.empty() && line.front() == '[' && line.back() == ']';
}

}  // namespace

int SettingsStore::SectionsWithKey(std::string_view key, std::vector<std::string>* result) {
  result->clear();
  std::string pattern(kLineBreak);
  pattern.append(key);
  pattern += '=';
  int64_t previous = 0;
  for (int64_t at = ContentBuffer.Find(pattern, 1); at > 0;
       at = ContentBuffer.Find(pattern, at + 1)) {
    HandlePendingEvents();
    // Walk back to the nearest "[" ... "]" pair on one line in front of the occurrence.
    int64_t close = ContentBuffer.FindBackward("]\r\n", at + 1);
    int64_t open = -1;
    // A "]" at byte 1 has nothing before it; a search for "[" up to 0 would mean the whole buffer.
    while (close > 1) {
      open = ContentBuffer.FindBackward("[", close - 1);
      if (open < 0) break;
      if (!Contains(ContentBuffer.Bytes(open, close - open), kLineBreak)) break;
      // Nothing stands before byte 1; a search up to 0 would mean the whole buffer again.
      close = open > 1 ? ContentBuffer.FindBackward("]\r\n", open - 1) : -1;
      open = -1;
    }
    bool counts = open > 0 && open > previous && IsLineStart(open);
    previous = at;
    if (counts) result->emplace_back(ContentBuffer.Bytes(open + 1, close - open - 1));
  }
  return static_cast<int>(result->size());
}

// Exact values only: the text after the line's first "=" must equal `value` up to the line's
// end, so "1" does not find a key whose value is "10", and an empty value on the last line
// (with no CR LF behind it) is found as well as any other.
int SettingsStore::KeysByValue(std::string_view value, std::vector<std::string>* result,
                               std::string_view section) {
  result->clear();
  std::string pattern = "=";
  pattern.append(value);
  for (int64_t at = ContentBuffer.Find(pattern, 1); at > 0;
       at = ContentBuffer.Find(pattern, at + 1)) {
    HandlePendingEvents();
    int64_t after = at + static_cast<int64_t>(pattern.size());
    if (after <= ContentBuffer.Length() && ContentBuffer.Bytes(after, 2) != kLineBreak) continue;
    int64_t lineBreak = ContentBuffer.FindBackward(kLineBreak, at - 1);
    int64_t lineStart = lineBreak < 0 ? 1 : lineBreak + 2;
    if (ContentBuffer.Find("=", lineStart) != at) continue;
    if (!section.empty()) {
      bool accepted = false;
      int64_t close = lineStart > 1 ? ContentBuffer.FindBackward("]\r\n", lineStart - 1) : -1;
      while (close > 1) {
        int64_t open = ContentBuffer.FindBackward("[", close - 1);
        if (open < 0) break;
        std::string_view name = ContentBuffer.Bytes(open + 1, close - open - 1);
        if (name == section) {
          accepted = true;
          break;
        }
        if (!Contains(name, kLineBreak)) break;
        close = open > 1 ? ContentBuffer.FindBackward("]\r\n", open - 1) : -1;
      }
      if (!accepted) continue;
    }
    result->emplace_back(ContentBuffer.Bytes(lineStart, at - lineStart));
  }
  return static_cast<int>(result->size());
}

bool SettingsStore::SaveAs(std::string_view path) {
  std::string target = path.empty() ? OpenFilePath : std::string(path);
  if (target.empty()) return false;
  // The file this store holds stays the store's own: replacing it underneath would cut the
  // open file off from its path.
  if (StorageMode == kFileMode && FileHandle != nullptr && target == OpenFilePath) return false;
  return services_.fileSystem->WriteWholeFile(target, ContentBuffer.All());
}

bool SettingsStore::ReadOpenFileLines(std::vector<std::string>* lines) const {
  lines->clear();
  std::string bytes;
  if (FileHandle == nullptr || !FileHandle->ReadAll(&bytes)) return false;
  // A line ends at LF; a CR in front of it belongs to the break. A bare CR stays in the line.
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    size_t next = end == std::string::npos ? bytes.size() : end + 1;
    if (end == std::string::npos) end = bytes.size();
    if (end > start && end < bytes.size() && bytes[end - 1] == '\r') --end;
    lines->push_back(bytes.substr(start, end - start));
    start = next;
  }
  return true;
}

int SettingsStore::ListSections(std::vector<std::string>* result, std::string_view include,
                                std::string_view exclude) {
  result->clear();
  std::vector<std::string> lines;
  ReadOpenFileLines(&lines);
  for (const std::string& line : lines) {
    HandlePendingEvents();
    if (!IsHeaderLine(line)) continue;
    if (!include.empty() && !Contains(line, include)) continue;
    if (!exclude.empty() && Contains(line, exclude)) continue;
    size_t close = line.find(']', 1);
    result->push_back(line.substr(1, close - 1));
  }
  return static_cast<int>(result->size());
}

// With a section switch, only the keys of the first section whose header line passes the section
// filters are listed, and reading stops at the header after it.
int SettingsStore::ListKeys(std::vector<std::string>* result, std::string_view include,
                            std::string_view exclude, std::string_view sectionSwitch,
                            std::string_view sectionInclude, std::string_view sectionExclude) {
  result->clear();
  std::vector<std::string> lines;
  ReadOpenFileLines(&lines);
  bool bySection = !sectionSwitch.empty();
  bool inSection = false;
  for (const std::string& line : lines) {
    HandlePendingEvents();
    if (IsHeaderLine(line)) {
      if (!bySection) continue;
      if (inSection) break;
      inSection = (sectionInclude.empty() || Contains(line, sectionInclude)) &&
                  (sectionExclude.empty() || !Contains(line, sectionExclude));
      continue;
    }
    if (bySection && !inSection) continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    std::string_view key = std::string_view(line).substr(0, equals);
    if (!include.empty() && !Contains(key, include)) continue;
    if (!exclude.empty() && Contains(key, exclude)) continue;
    result->emplace_back(key);
  }
  return static_cast<int>(result->size());
}

int SettingsStore::DeleteEntry(std::string_view section, std::string_view key, bool immediate) {
  if (!immediate) return Enqueue(ChangeKind::kDeleteEntry, {std::string(section), std::string(key)});
  return DeleteNow(section, key);
}

int SettingsStore::DeleteNow(std::string_view section, std::string_view key) {
  int64_t header = FindHeader(section, false);
  if (header < 0) return kSectionNotFound;
  int64_t next = FindHeaderBetween(header, ContentBuffer.Length());
  if (next < 0) {
    // A header on the last line has no CR LF behind it and so is no complete header line, but
    // it still begins the next section, which must not go with this one.
    int64_t lastBreak = ContentBuffer.FindBackward(kLineBreak);
    std::string_view lastLine = ContentBuffer.Bytes(lastBreak + 2);
    if (lastBreak > header && IsHeaderLine(lastLine)) next = lastBreak + 2;
  }
  int64_t sectionEnd = next > 0 ? next - 1 : ContentBuffer.Length();
  if (key.empty()) {
    Splice(header, sectionEnd - header + 1, "");
    return kChangeDone;
  }
  std::string pattern(kLineBreak);
  pattern.append(key);
  pattern += '=';
  int64_t entry = ContentBuffer.Find(pattern, header);
  if (entry < 0 || entry > sectionEnd) return kKeyNotFound;
  Splice(entry, LineEnd(entry + 2) - entry, "");
  return kChangeDone;
}

int SettingsStore::RenameSection(std::string_view oldName, std::string_view newName,
                                 bool immediate) {
  if (!immediate) return Enqueue(ChangeKind::kRenameSection, {std::string(oldName), std::string(newName)});
  return RenameSectionNow(oldName, newName);
}

int SettingsStore::RenameSectionNow(std::string_view oldName, std::string_view newName) {
  int64_t header = FindHeader(oldName, true);
  if (header < 0) return kSectionNotFound;
  Splice(header + 1, static_cast<int64_t>(oldName.size()), newName);
  return kChangeDone;
}

int SettingsStore::RenameKey(std::string_view section, std::string_view oldKey,
                             std::string_view newKey, bool immediate) {
  if (!immediate) {
    return Enqueue(ChangeKind::kRenameKey, {std::string(section), std::string(oldKey), std::string(newKey)});
  }
  return RenameKeyNow(section, oldKey, newKey);
}

int SettingsStore::RenameKeyNow(std::string_view section, std::string_view oldKey,
                                std::string_view newKey) {
  int64_t header = FindHeader(section, true);
  if (header < 0) return kSectionNotFound;
  int64_t entry = FindKey(header + static_cast<int64_t>(section.size()) + 1, oldKey);
  if (entry < 0) return kKeyNotFound;
  Splice(entry + 2, static_cast<int64_t>(oldKey.size()), newKey);
  return kChangeDone;
}

std::string SettingsStore::ContentText() const { return std::string(ContentBuffer.All()); }

void SettingsStore::SetContent(std::string_view text, bool append) {
  if (append) {
    Splice(ContentBuffer.Length() + 1, 0, text);
  } else {
    Splice(1, ContentBuffer.Length(), text);
  }
}

void SettingsStore::SetReservedFlag() { ReservedFlag = 1; }

}  // namespace qp
