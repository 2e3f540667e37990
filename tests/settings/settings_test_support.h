// Fakes and helpers shared by the settings tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_pump.h"
#include "platform/message_box.h"
#include "settings/settings_file_system.h"
#include "settings/window_component.h"
#include "test_support.h"
#include "text/text_codec.h"

namespace qp::test {

// Files in a map; records every splice made to an open file so tests can see that a change touched
// only the bytes it should.
class FakeFileSystem final : public SettingsFileSystem {
 public:
  // One recorded call to Splice; the defaulted comparison lets a test check path, offset, count
  // and bytes in one expectation.
  struct SpliceCall {
    std::string path;
    uint64_t offset;
    uint64_t removeCount;
    std::string bytes;
    bool operator==(const SpliceCall&) const = default;
  };

  std::map<std::string, std::string> files;
  std::set<std::string> folders;
  // Paths in this set refuse both OpenExclusive and WriteWholeFile, whether they were put here by
  // a test or by an open File.
  std::set<std::string> held;  // paths open exclusively
  std::vector<SpliceCall> splices;
  // Counted down by each failing splice, which still lands in `splices`.
  int failSplices = 0;  // this many next splices fail and change nothing

  // A missing path reads as failure and leaves `bytes` untouched.
  bool ReadWholeFile(const std::string& path, std::string* bytes) override {
    auto it = files.find(path);
    if (it == files.end()) return false;
    *bytes = it->second;
    return true;
  }
  // A held path cannot be replaced whole, so a store that failed to lock the file cannot save over
  // it.
  bool WriteWholeFile(const std::string& path, std::string_view bytes) override {
    if (held.count(path) != 0) return false;
    files[path] = std::string(bytes);
    return true;
  }
  bool CreateFolder(const std::string& path) override {
    folders.insert(path);
    return true;
  }
  // `files[path]` adds an empty entry when none exists, so opening a missing path creates it
  // empty.
  std::unique_ptr<SettingsFile> OpenExclusive(const std::string& path) override {
    if (held.count(path) != 0) return nullptr;
    held.insert(path);
    files[path];
    return std::make_unique<File>(this, path);
  }

 private:
  class File final : public SettingsFile {
   public:
    File(FakeFileSystem* fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    // Releasing the hold here is what lets a second store open the path once the first File is
    // destroyed.
    ~File() override { fs_->held.erase(path_); }
    // The call is recorded before the failure check, so failed splices show up in `splices` too.
    bool Splice(uint64_t offset, uint64_t removeCount, std::string_view bytes) override {
      fs_->splices.push_back({path_, offset, removeCount, std::string(bytes)});
      if (fs_->failSplices > 0) {
        --fs_->failSplices;
        return false;
      }
      std::string& content = fs_->files[path_];
      // An offset equal to the size appends. Any larger offset fails without a change.
      if (offset > content.size()) return false;
      // std::string::replace clamps the count to what remains, so offset 0 with UINT64_MAX removed
      // replaces the whole content.
      content.replace(offset, removeCount, bytes);
      return true;
    }
    bool ReadAll(std::string* bytes) const override {
      *bytes = fs_->files[path_];
      return true;
    }

   private:
    FakeFileSystem* fs_;
    std::string path_;
  };
};

// Runs a handler at every ProcessPending, as a window event arriving mid-operation would.
class HandlerPump final : public EventPump {
 public:
  std::function<void()> handler;
  int calls = 0;
  // The handler runs inside the store's own call, so it may re-enter the store while a change is
  // under way.
  void ProcessPending() override {
    ++calls;
    if (handler) handler();
  }
  // Waiting, waking and sleeping do nothing, so nothing in a test ever blocks.
  void WaitForWake(uint32_t) override {}
  void Wake() override {}
  void SleepFor(uint32_t) override {}
};

class RecordingMessageBox final : public MessageBox {
 public:
  std::vector<std::pair<std::string, std::string>> shown;  // text, title
  void Show(std::string_view text, std::string_view title) override {
    shown.emplace_back(text, title);
  }
};

// A component with every property, as plain data.
class FakeComponent final : public WindowComponent {
 public:
  FakeComponent(std::string nameUtf8, ComponentKind kind) : name(T(nameUtf8)), kind(kind) {}

  std::string name;
  ComponentKind kind;
  std::string tag;
  std::string text;
  bool checked = false;
  std::vector<std::string> items;
  int current = -1;
  std::vector<int> selected;
  std::vector<int> ticked;
  int64_t colour = 0;
  WindowGeometry geometry;
  std::vector<FakeComponent*> children;

  std::string Name() const override { return name; }
  ComponentKind Kind() const override { return kind; }
  std::string Tag() const override { return tag; }
  void SetTag(std::string_view t) override { tag = t; }
  std::string Text() const override { return text; }
  void SetText(std::string_view t) override { text = t; }
  bool Checked() const override { return checked; }
  void SetChecked(bool c) override { checked = c; }
  std::vector<std::string> Items() const override { return items; }
  // Old selections and ticks are dropped because their indexes may not fit the new items.
  void SetItems(const std::vector<std::string>& i) override {
    items = i;
    selected.clear();
    ticked.clear();
  }
  int CurrentIndex() const override { return current; }
  void SetCurrentIndex(int i) override { current = i; }
  std::vector<int> SelectedIndexes() const override { return selected; }
  // Out-of-range indexes are ignored. Repeating an index appends it again.
  void SelectItem(int i) override {
    if (i >= 0 && i < static_cast<int>(items.size())) selected.push_back(i);
  }
  std::vector<int> TickedIndexes() const override { return ticked; }
  void TickItem(int i) override {
    if (i >= 0 && i < static_cast<int>(items.size())) ticked.push_back(i);
  }
  int64_t Colour() const override { return colour; }
  void SetColour(int64_t c) override { colour = c; }
  WindowGeometry Geometry() const override { return geometry; }
  void SetGeometry(const WindowGeometry& g) override { geometry = g; }
  // Walks depth-first, visiting each child before its own children. The component itself is never
  // visited.
  void ForEachComponent(const std::function<void(WindowComponent&)>& visit) override {
    for (FakeComponent* child : children) {
      visit(*child);
      child->ForEachComponent(visit);
    }
  }
};

}  // namespace qp::test
