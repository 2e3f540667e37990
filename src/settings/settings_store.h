// The settings store: sections of key=value lines in one file, held whole in memory and changed
// in the open file at every write, so the file always equals the memory copy and nothing needs
// saving at exit.
//
// File format (bytes as stored, never converted: texts are the system's GB18030 bytes):
//   - lines are separated by CR LF; the store writes no line break after its last line;
//   - a header is "[" name "]" and counts only where its "[" is the first byte of the content or
//     directly follows CR LF;
//   - an entry is found only as CR LF key "=", so a line before the first line break is never an
//     entry; its value runs to the next CR LF or the end of the content;
//   - an entry belongs to the nearest header before it unless a complete header line
//     (CR LF "[" ... "]" CR LF without CR LF inside) stands between them; only the first header of
//     a name and the first occurrence of a key in it are used;
//   - a new section is appended at the end, a new key is inserted right after its section's "]".
//
// Threads: the user-interface thread only. Searches let the user interface handle pending events
// (through the EventPump given), so a handler may call the store while one of its operations is
// half done; changes therefore go one after another through a queue, and a change asked for
// while another runs only queues (result 3) and is performed when that one has finished.
//
// Failures are results: -1, false, 0 or the empty text; nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/byte_buffer.h"
#include "settings/settings_file_system.h"
#include "settings/settings_registry.h"
#include "settings/typed_value_forms.h"
#include "settings/window_component.h"

namespace qp {

class EventPump;
class MessageBox;

// What the store reaches outside itself. Every pointer may be null: the disk, no messages, no
// event handling, the per-user registry stand-in. The objects must outlive the store.
struct StoreServices {
  SettingsFileSystem* fileSystem = nullptr;
  MessageBox* messages = nullptr;
  EventPump* pump = nullptr;
  SettingsRegistry* registry = nullptr;
};

// A change waiting in the queue.
// What a queued change does; the numbers are the kinds' own.
enum class ChangeKind : int32_t { kWriteValue = 0, kDeleteEntry = 1, kRenameSection = 2, kRenameKey = 3 };

struct PendingOperation {
  ChangeKind OperationKind = ChangeKind::kWriteValue;
  std::vector<std::string> OperationArguments;
};

enum StorageModes { kFileMode = 0, kMemoryMode = 1, kRegistryMode = 2 };

// Results of the changing operations.
enum ChangeResults {
  kChangeDone = 0,
  kChangeFailed = -1,
  kSectionNotFound = 1,
  kKeyNotFound = 2,
  kChangeQueued = 3,
};

class SettingsStore {
 public:
  explicit SettingsStore(StoreServices services = {});
  // Closes the file.
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // ---- store and file

  // A new store with copies of the content, texts and queue. The copy holds no file: two
  // objects writing one file from two diverging memory copies would corrupt it, so the copy's
  // changes stay in its memory until it opens a file of its own.
  std::unique_ptr<SettingsStore> Copy() const;

  // Closes the file if one is open, then empties the content.
  void Close();

  // Reads the whole file at `path` (empty content when it cannot be read) and opens it: in
  // memory (`inMemory`) or on disk, created when missing, never truncated, other writers kept
  // out. True when a file is open afterwards. When another holder keeps the disk file, the
  // content is still read but the file stays closed and untouched; changes then reach memory only.
  bool OpenFile(std::string_view path, bool inMemory = false);

  // Fills the content again from the file last opened; the content stays when it cannot be read.
  void Reload();

  // Performs the queued changes, oldest first. Returns the result of the first one, -1 when the
  // queue was empty, or 3 when called while a change runs (that call performs the queue).
  int RunQueue();

  // Sets the raw value of `key` in `section`, creating both as needed. Not immediate: queues
  // the change and runs the queue (3 when another change is running). Immediate: the change
  // itself; 0 done, -1 when the section could not be made (after showing two messages).
  int WriteValue(std::string_view section, std::string_view key, std::string_view value,
                 bool immediate = false);

  // The raw value, or `defaultValue` when the section or key is missing (or the value is empty
  // and `emptyAsDefault`).
  std::string ReadValue(std::string_view section, std::string_view key,
                        std::string_view defaultValue, bool emptyAsDefault = false);

  // The position of the "[" of the first complete header line (CR LF "[" ... "]" CR LF with no
  // CR LF inside the brackets) whose CR LF "[" starts at `from` or later and before `to`, and
  // whose "]" is not after `to`; -1 when there is none. Positions count from 1.
  int64_t FindHeaderBetween(int64_t from, int64_t to);

  // ---- editing and listing

  // Sections holding `key`, in content order; returns their number.
  int SectionsWithKey(std::string_view key, std::vector<std::string>* result);
  // Keys whose value is `value` (empty: keys with an empty value), limited to `section` when
  // it is not empty.
  int KeysByValue(std::string_view value, std::vector<std::string>* result,
                  std::string_view section = {});
  // Writes the content as the file at `path` (the open file's path when empty). Fails for the
  // file this store holds open in file mode.
  bool SaveAs(std::string_view path = {});
  // Section names of the open file's header lines, filtered by substrings of the line.
  int ListSections(std::vector<std::string>* result, std::string_view include = {},
                   std::string_view exclude = {});
  // Keys of the open file's entry lines. With `sectionSwitch` not empty, only those of the first
  // section whose header line passes the section filters (substrings of the line).
  int ListKeys(std::vector<std::string>* result, std::string_view include = {},
               std::string_view exclude = {}, std::string_view sectionSwitch = {},
               std::string_view sectionInclude = {}, std::string_view sectionExclude = {});
  // Removes an entry, or the whole section when `key` is empty. 0, 1, 2 or 3 (queued).
  int DeleteEntry(std::string_view section, std::string_view key = {}, bool immediate = false);
  // Renames the first section of that name. 0, 1 or 3.
  int RenameSection(std::string_view oldName, std::string_view newName, bool immediate = false);
  // Renames a key within its section. 0, 1, 2 or 3.
  int RenameKey(std::string_view section, std::string_view oldKey, std::string_view newKey,
                bool immediate = false);
  std::string ContentText() const;
  // Replaces (or with `append`, extends) the content and the open file by `text`.
  void SetContent(std::string_view text, bool append = false);
  void SetReservedFlag();

  // ---- window state

  // Saves (mode 0) or restores (any other mode) the components of `window`, or of
  // `components` when given, in `section` (the current one when empty). A component takes part
  // when its name begins with a kind word (按钮 编辑框 选择框 单选框 组合框 列表框 选择列表框
  // 颜色选择器) and it really is of that kind; names in `skipNames` and the tag "禁止保存" keep it
  // out, the tag "字节集方式" puts a button's or edit box's value in a side file.
  void SaveRestoreWindow(WindowComponent& window, int mode = 0, std::string_view section = {},
                         const std::vector<WindowComponent*>* components = nullptr,
                         const std::vector<std::string>& skipNames = {},
                         bool withComboItems = false, bool withComboText = false);

  // ---- typed values

  // Opens the store at `path`: file mode (0), memory mode (1) or registry mode (2, opens
  // nothing). The result is whether a file is open (always true in registry mode).
  bool OpenStore(std::string_view path, int mode = kFileMode);

  // Sets the section of the typed operations; returns the registry key path for it.
  std::string SetSection(std::string_view section);
  // Side file "<folder of the store>/inibin/<section>-<key>.ibn". A missing or empty side file
  // reads as `defaultBytes`. Section or key holding "/" never leaves the folder: refused.
  std::string ReadBytes(std::string_view key, std::string_view defaultBytes);
  bool WriteBytes(std::string_view key, std::string_view bytes);
  // Texts travel with each CR LF written as "┊*┊". A write is true when the value is in the
  // file on return (false when it was only queued or failed).
  bool WriteText(std::string_view key, std::string_view text);
  std::string ReadText(std::string_view key, std::string_view defaultText);
  // Numbers as "%.13g"; reading takes the leading decimal number, 0 when there is none.
  bool WriteNumber(std::string_view key, double number);
  double ReadNumber(std::string_view key, double defaultNumber);
  // "真" and "假". ReadBool is true only for "真"; ReadBoolUnlessFalse false only for "假".
  bool WriteBool(std::string_view key, bool value);
  bool ReadBool(std::string_view key, bool defaultValue);
  bool ReadBoolUnlessFalse(std::string_view key, bool defaultValue);
  // "2016年8月31日9时5分". A text that names no date-time reads as the default.
  bool WriteDateTime(std::string_view key, const DateTime& value);
  DateTime ReadDateTime(std::string_view key, const DateTime& defaultValue);

  // ---- component handlers (the current section; the name is the key)

  void SaveMenuItem(WindowComponent& item);
  void RestoreMenuItem(WindowComponent& item);
  void SaveCheckBox(WindowComponent& box);
  void RestoreCheckBox(WindowComponent& box);
  void SaveEditBox(WindowComponent& box, bool bytesMode = false);
  void RestoreEditBox(WindowComponent& box, bool bytesMode = false);
  void SaveCheckListBox(WindowComponent& box, bool withSelection = true);
  void RestoreCheckListBox(WindowComponent& box, bool withSelection = true);
  void SaveComboItems(WindowComponent& box);
  void RestoreComboItems(WindowComponent& box);
  void SaveListBox(WindowComponent& box, bool withSelection = true);
  void RestoreListBox(WindowComponent& box, bool withSelection = true);
  void SaveComboSelection(WindowComponent& box);
  void RestoreComboSelection(WindowComponent& box);
  void SaveComboText(WindowComponent& box);
  void RestoreComboText(WindowComponent& box);
  void SaveButtonTag(WindowComponent& button, bool bytesMode = false);
  void RestoreButtonTag(WindowComponent& button, bool bytesMode = false);
  void SaveColourPicker(WindowComponent& picker);
  void RestoreColourPicker(WindowComponent& picker);
  void SaveRadioButton(WindowComponent& button);
  void RestoreRadioButton(WindowComponent& button);
  // In section `section` (or "主界面" when empty) + ".尺寸", which stays the current section.
  void SaveWindowGeometry(WindowComponent& window, std::string_view section = {});
  void RestoreWindowGeometry(WindowComponent& window, std::string_view section = {});

  // The path given to OpenStore.
  std::string GetPath() const;

  // For tests and diagnostics.
  const ByteBuffer& Content() const { return ContentBuffer; }
  bool HasOpenFile() const { return FileHandle != nullptr; }
  int Mode() const { return StorageMode; }
  bool QueueIsBusy() const { return QueueBusy != 0; }

 private:
  friend class UserFileRegistry;

  // The value of an existing entry; false when the section or key is missing.
  bool FindValue(std::string_view section, std::string_view key, std::string* value);
  int64_t FindHeader(std::string_view section, bool handleEventsEachStep);
  bool IsLineStart(int64_t position) const;
  int64_t FindKey(int64_t headerClose, std::string_view key);
  int64_t LineEnd(int64_t position) const;
  void Splice(int64_t position, int64_t removeCount, std::string_view bytes);
  int Enqueue(ChangeKind kind, std::vector<std::string> arguments);
  int PerformNow(const PendingOperation& operation);
  int WriteNow(std::string_view section, std::string_view key, std::string_view value);
  int DeleteNow(std::string_view section, std::string_view key);
  int RenameSectionNow(std::string_view oldName, std::string_view newName);
  int RenameKeyNow(std::string_view section, std::string_view oldKey, std::string_view newKey);
  void HandlePendingEvents();
  bool ReadOpenFileLines(std::vector<std::string>* lines) const;
  bool WriteTypedText(std::string_view key, std::string_view storedText);
  std::string ReadTypedText(std::string_view key, std::string_view storedDefault);
  std::string SideFilePath(std::string_view key) const;
  SettingsRegistry& Registry();
  void SaveOrRestore(WindowComponent& component, bool save, bool withComboItems,
                     bool withComboText);

  StoreServices services_;
  std::unique_ptr<SettingsRegistry> ownRegistry_;
  // False after a change reached memory but not the open file: the next change rewrites the
  // whole file instead of splicing at offsets that no longer match.
  bool fileInStep_ = true;

  // The fields of the class, in their order.
  ByteBuffer ContentBuffer;
  std::unique_ptr<SettingsFile> FileHandle;
  std::string OpenFilePath;
  int QueueBusy = 0;
  std::vector<PendingOperation> PendingQueue;
  int ReservedFlag = 0;
  std::string StorePath;
  std::string CurrentSection;
  int StorageMode = kFileMode;
  std::string RegistryKeyPath;
};

}  // namespace qp
