/*
 * Tests the text entry window opened through OpenTextEntry, along with PromptHeight's count of
 * prompt lines. It covers the result handed back on OK, the discard question when closing after an
 * edit, and the display-only form. It also covers the geometry from margin and prompt height, the
 * restore, clear, paste and import buttons, and the refusal of a second window. Each fixture test
 * queues an action with WhenModal, then calls OpenTextEntry, which blocks until the window closes;
 * the action drives widgets found by object name. FakePrompter answers for the user and records
 * each question.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTemporaryDir>

#include "text/literal.h"
#include "ui/text_entry_window.h"
#include "ui_harness.h"

namespace qp::test {
namespace {

TEST(PromptHeightTest, CountsBytesPerLineAndLines) {
  // The cases fit 12 pixels a line and width / 6 bytes a line, with at least one. 70 bytes at 390
  // is 65 a line, so 2 lines and 24. A width of 3 or below zero gives one byte a line, so "abc"
  // takes 36.
  struct Case {
    std::string text;
    int width;
    int height;
  } cases[] = {
      {"", 400, 0},
      {std::string(70, 'x'), 390, 24},  // 65 a line: 2 lines
      {std::string(65, 'x'), 390, 12},
      {"a\r\n\r\nb", 390, 36},          // an empty piece is one line
      {"a\r\n", 390, 12},               // a final CR LF adds no piece
      {"abc", 3, 36},                   // narrower than a character: one a line
      {"abc", -10, 36},
      {FromQt(Q("中文")), 12, 24},      // 4 bytes, 2 a line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " @" + std::to_string(c.width));
    EXPECT_EQ(PromptHeight(c.text, c.width), c.height);
  }
}

class TextEntryTest : public ::testing::Test {
 protected:
  // Opens the window, lets `act` work on it, and returns OpenTextEntry's result.
  bool Open(const TextEntryArgs& args, std::string* result,
            std::function<void(TextEntryWindow*)> act) {
    // WhenModal must come first. OpenTextEntry returns only after act has closed the window, so an
    // action queued afterwards would never run.
    WhenModal([act = std::move(act)](QWidget* modal) {
      // qobject_cast gives null if the active modal widget is not a TextEntryWindow.
      act(qobject_cast<TextEntryWindow*>(modal));
    });
    return OpenTextEntry(args, result, prompter_, chooser_);
  }
  static QPlainTextEdit* Body(QWidget* w) { return Find<QPlainTextEdit>(w, "编辑框正文"); }
  static void Click(QWidget* w, const char* name) { Find<QPushButton>(w, name)->click(); }

  FakePrompter prompter_;
  FileChooser chooser_;
};

TEST_F(TextEntryTest, OkWithoutChangesGivesBackTheInitialTextExactly) {
  TextEntryArgs args;
  args.initialText = "a\r\nb\nc\r\n";  // a lone LF survives untouched
  std::string result = "old";
  EXPECT_TRUE(Open(args, &result, [](TextEntryWindow* w) { Click(w, "按钮确定"); }));
  // Exact equality shows that no CR LF conversion happens when the body was not edited.
  EXPECT_EQ(result, args.initialText);
}

TEST_F(TextEntryTest, CloseBoxAfterAnEditAsksAndNoKeepsTheWindowOpen) {
  TextEntryArgs args;
  args.initialText = "x";
  std::string result = "old";
  // No refuses the first close. act switches the answer to yes before the second close.
  prompter_.answer = false;
  bool stillOpen = false;
  const bool accepted = Open(args, &result, [&](TextEntryWindow* w) {
    Body(w)->setPlainText("edited");
    w->close();
    // Checked right after the refused close: the window is still visible and the edit is intact.
    stillOpen = w->isVisible() && Body(w)->toPlainText() == "edited";
    prompter_.answer = true;
    w->close();
  });
  EXPECT_TRUE(stillOpen);
  EXPECT_FALSE(accepted);
  // Closing by the box, even after yes, returns false and leaves result untouched.
  EXPECT_EQ(result, "old");
  // One question per close, since the body was still edited both times.
  ASSERT_EQ(prompter_.asked.size(), 2u);
  EXPECT_EQ(prompter_.asked[0].text, QP_T("内容已被改动，是否要放弃？"));
  EXPECT_EQ(prompter_.asked[0].title, QP_T("Qilvan："));
  EXPECT_EQ(prompter_.asked[0].buttons, Prompter::Buttons::kYesNo);
}

TEST_F(TextEntryTest, DisplayModeHidesOkAndTheStripAndNeverReturnsTrue) {
  TextEntryArgs args;
  args.initialText = "help";
  args.prompt = "";
  // With no result pointer and an empty prompt, the window only shows the text.
  EXPECT_FALSE(Open(args, nullptr, [](TextEntryWindow* w) {
    EXPECT_FALSE(Find<QPushButton>(w, "按钮确定")->isVisible());
    EXPECT_FALSE(Find<QFrame>(w, "外形框")->isVisible());
    EXPECT_TRUE(Body(w)->isReadOnly());
    EXPECT_EQ(Find<QTextEdit>(w, "编辑框提示")->toPlainText(), Q("以下为信息详情："));
    EXPECT_EQ(w->windowTitle(), Q("Qilvan："));
    w->close();  // unchanged display: no question
  }));
  // Closing an unedited window asks nothing.
  EXPECT_TRUE(prompter_.asked.empty());
}

TEST_F(TextEntryTest, LayoutFollowsTheMarginAndThePromptHeight) {
  TextEntryArgs args;
  args.initialText = "x";
  args.bodyWidth = 390;
  args.margin = 0;  // means 5
  std::string result;
  Open(args, &result, [](TextEntryWindow* w) {
    // 400 = the 390 body plus the 5 margin on each side.
    EXPECT_EQ(w->width(), 400);
    auto* prompt = Find<QTextEdit>(w, "编辑框提示");
    EXPECT_EQ(prompt->height(), 0);  // no prompt given
    auto* body = Body(w);
    // y 10 = margin 5 + prompt height 0 + margin 5.
    EXPECT_EQ(body->geometry().topLeft(), QPoint(5, 10));
    EXPECT_EQ(body->width(), 390);
    auto* strip = Find<QFrame>(w, "外形框");
    EXPECT_EQ(strip->y() + strip->height(), w->height());
    auto* ok = Find<QPushButton>(w, "按钮确定");
    auto* cancel = Find<QPushButton>(w, "按钮取消");
    // Cancel sits one margin from the right edge, with OK directly to its left, and is centred
    // vertically in the strip.
    EXPECT_EQ(cancel->x() + cancel->width(), w->width() - 5);
    EXPECT_EQ(ok->x() + ok->width(), cancel->x());
    EXPECT_EQ(cancel->y(), strip->y() + strip->height() / 2 - cancel->height() / 2);
    Click(w, "按钮取消");
  });

  args.prompt = std::string(70, 'p');
  Open(args, &result, [](TextEntryWindow* w) {
    // 70 bytes at width 390 make 2 lines of 12, as in the PromptHeight case.
    EXPECT_EQ(Find<QTextEdit>(w, "编辑框提示")->height(), 24);
    EXPECT_EQ(Body(w)->y(), 5 + 24 + 5);
    Click(w, "按钮取消");
  });
}

TEST_F(TextEntryTest, ButtonsRestoreClearPasteAndImport) {
  QTemporaryDir dir;
  const QString one = dir.path() + "/1.txt";
  const QString two = dir.path() + "/2.txt";
  {
    QFile f(one);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("first\r\nline", 11));
    QFile g(two);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    // The length is given because the literal holds a zero byte; without it QByteArray would stop
    // at "se".
    g.write(QByteArray("se\0cond", 7));  // text ends at the zero byte
  }
  chooser_ = [&](const QString& title, const QString&) {
    EXPECT_TRUE(title.startsWith(Q("选择多个文件，将导入其")));
    // The third path does not exist, yet it still adds a line break to the result.
    return QStringList{one, two, dir.path() + "/missing.txt"};
  };
  TextEntryArgs args;
  args.initialText = "start";
  // Any importButtons above zero shows the file button; 0 hides it, as the second half checks.
  args.importButtons = 3;
  std::string result;
  EXPECT_TRUE(Open(args, &result, [](TextEntryWindow* w) {
    Click(w, "按钮清空");
    EXPECT_EQ(Body(w)->toPlainText(), QString());
    Click(w, "按钮恢复");
    EXPECT_EQ(Body(w)->toPlainText(), Q("start"));
    QApplication::clipboard()->setText("pasted");
    Click(w, "按钮粘贴");
    EXPECT_EQ(Body(w)->toPlainText(), Q("pasted"));
    Click(w, "按钮文件");
    Click(w, "按钮确定");
  }));
  // Pasting replaces the body. Each chosen file is then appended followed by CR LF: the first
  // whole, the second up to its zero byte, and the missing one as an empty piece.
  EXPECT_EQ(result, "pasted" "first\r\nline\r\n" "se\r\n" "\r\n");

  // Without an initial text the restore button says so and leaves the body alone.
  args.initialText.clear();
  args.importButtons = 0;
  Open(args, &result, [](TextEntryWindow* w) {
    EXPECT_FALSE(Find<QPushButton>(w, "按钮文件")->isVisible());
    Body(w)->setPlainText("kept");
    Click(w, "按钮恢复");
    EXPECT_EQ(Body(w)->toPlainText(), Q("kept"));
    Click(w, "按钮取消");
  });
  // One question in all, from the restore with no initial text; cancelling after the edit asked
  // nothing.
  ASSERT_EQ(prompter_.asked.size(), 1u);
  EXPECT_EQ(prompter_.asked[0].text, QP_T("启动值为空！"));
}

TEST_F(TextEntryTest, ASecondWindowIsRefusedWhileOneIsOpen) {
  TextEntryArgs args;
  args.initialText = "x";
  bool second = true;
  Open(args, nullptr, [&](TextEntryWindow* w) {
    std::string inner = "same";
    // Opened from inside the first window's action, it returns false at once and leaves inner as
    // it was.
    second = OpenTextEntry(args, &inner, prompter_);
    EXPECT_EQ(inner, "same");
    w->close();
  });
  EXPECT_FALSE(second);
}

}  // namespace
}  // namespace qp::test
