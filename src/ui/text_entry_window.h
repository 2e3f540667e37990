// The text entry window: a modal window with one large text box, in which the user edits a text
// (input mode) or reads one (display mode). Only one can be open at a time.
#pragma once

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QFrame;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;

namespace qp {

class Prompter;

// The window's arguments; every one but the initial text may be left as it is here.
struct TextEntryArgs {
  std::string initialText;
  // Left out: no prompt. Given but empty: "请输入数据：" in input mode, "以下为信息详情：" in
  // display mode.
  std::optional<std::string> prompt;
  std::string title;  // empty: "Qilvan："
  QWidget* owner = nullptr;
  int32_t inputStyle = 0;  // 1: the body is read-only
  bool maximized = false;
  int32_t bodyWidth = 0;   // not 0: the client area is this plus two margins wide
  int32_t bodyHeight = 0;  // not 0: the body gets about this height
  bool scrollBars = false;
  int32_t margin = 0;         // 0 or less: 5
  int32_t importButtons = 0;  // 1: 按钮文件, 2: 按钮文件名, 3: both
};

// Asks for files to import: (dialog title, filter) -> chosen paths, empty when cancelled.
using FileChooser = std::function<QStringList(const QString& title, const QString& filter)>;

// Opens the window modally and returns true only when the user pressed OK; *result (its
// presence selects input mode) then receives the text and is left alone otherwise. Returns
// false at once, showing nothing, when a text entry window is already open. The prompter asks
// the window's questions; the chooser defaults to the system's open-file dialog. UI thread.
bool OpenTextEntry(const TextEntryArgs& args, std::string* result, Prompter& prompter,
                   FileChooser chooser = {});

// The height of the prompt box for `text` in `width` pixels: 6 pixels a character, 12 a line,
// lines broken at CR LF and wrapped by byte count. An empty text gives 0.
int32_t PromptHeight(std::string_view text, int32_t width);

class TextEntryWindow final : public QDialog {
  Q_OBJECT

 public:
  TextEntryWindow(const TextEntryArgs& args, bool displayMode, Prompter& prompter,
                  FileChooser chooser);

  bool Accepted() const { return accepted_; }
  const std::string& AcceptedText() const { return acceptedText_; }
  int Margin() const { return margin_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 public slots:
  // The close box, the system's close command and Esc come here; 按钮取消 does not ask.
  void reject() override;

 private:
  void LayOut();
  // The constructor's parts, in its order.
  void BuildPrompt();
  void BuildButtons(int32_t importButtons);
  void ShowArguments(const TextEntryArgs& args, bool displayMode);
  void PlaceWindow(const TextEntryArgs& args);
  void Restore();
  void Paste();
  void Import(bool contents);
  void Accept();
  bool Changed() const;
  std::string BodyText() const;

  const TextEntryArgs args_;
  const bool displayMode_;
  Prompter& prompter_;
  FileChooser chooser_;
  int margin_ = 5;
  bool accepted_ = false;
  std::string acceptedText_;
  bool cancelling_ = false;

  QTextEdit* prompt_;
  QPlainTextEdit* body_;
  QFrame* strip_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace qp
