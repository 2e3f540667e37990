#include "ui/text_entry_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <cstring>

#include "text/literal.h"
#include "ui/prompter.h"
#include "ui/qt_text.h"

namespace qp {
namespace {

// The design's client area (its 495 x 393 frame without the frame) and button strip.
constexpr int kClientWidth = 479;
constexpr int kClientHeight = 355;
constexpr int kStripWidth = 336;
constexpr int kStripHeight = 34;
constexpr int kButtonWidth = 64;
constexpr int kButtonHeight = 24;

// Only one window may be open; this is it while it is.
TextEntryWindow* openWindow = nullptr;

// The body holds lines ended by "\n": a text box's own paragraph rule would turn both bytes of
// CR LF into line ends.
QString ToBody(std::string_view text) {
  QString shown = ToQt(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

std::string FromBody(QString shown) {
  shown.replace(QChar('\n'), QStringLiteral("\r\n"));
  return FromQt(shown);
}

void Ask(Prompter& prompter, std::string_view text, Prompter::Buttons buttons, bool* yes) {
  const bool answer = prompter.Ask(text, QP_T("Qilvan："), buttons, /*systemModal=*/true);
  if (yes) *yes = answer;
}

QPushButton* StripButton(QWidget* parent, const char* name, std::string_view caption, int left,
                         int width) {
  auto* button = new QPushButton(ToQt(caption), parent);
  button->setObjectName(QString::fromUtf8(name));
  button->setGeometry(left, 5, width, kButtonHeight);
  button->setAutoDefault(false);
  return button;
}

QStringList SystemFileChooser(QWidget* parent, const QString& title, const QString& filter) {
  return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
}

}  // namespace

int32_t PromptHeight(std::string_view text, int32_t width) {
  // A box narrower than one character still holds one a line.
  const int64_t perLine = std::max<int64_t>(1, width / 6);
  int64_t lines = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const int64_t length = static_cast<int64_t>(end - start);
    lines += std::max<int64_t>(1, (length + perLine - 1) / perLine);
    start = end == text.size() ? end : end + 2;
  }
  return static_cast<int32_t>(std::min<int64_t>(lines * 12, INT32_MAX));
}

TextEntryWindow::TextEntryWindow(const TextEntryArgs& args, bool displayMode, Prompter& prompter,
                                 FileChooser chooser)
    : QDialog(args.owner),
      args_(args),
      displayMode_(displayMode),
      prompter_(prompter),
      chooser_(std::move(chooser)) {
  setObjectName(QStringLiteral("窗口文本输入"));
  resize(kClientWidth, kClientHeight);
  BuildPrompt();
  body_ = new QPlainTextEdit(this);
  body_->setObjectName(QStringLiteral("编辑框正文"));
  body_->setGeometry(5, 56, 411, 168);
  BuildButtons(args.importButtons);
  ShowArguments(args, displayMode);
  PlaceWindow(args);
  body_->setFocus();
  LayOut();
}

// The prompt above the body: read-only, frameless, on the window's colour, in a font that fits
// the 12 pixels a line the layout gives it.
void TextEntryWindow::BuildPrompt() {
  prompt_ = new QTextEdit(this);
  prompt_->setObjectName(QStringLiteral("编辑框提示"));
  prompt_->setGeometry(13, 8, 395, 33);
  prompt_->setReadOnly(true);
  prompt_->setFrameShape(QFrame::NoFrame);
  prompt_->setFocusPolicy(Qt::NoFocus);
  prompt_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  prompt_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  prompt_->document()->setDocumentMargin(0);
  prompt_->setAcceptRichText(false);
  {
    // The layout gives the prompt 12 pixels a line; a font that fits them keeps it legible.
    QFont small = prompt_->font();
    small.setPixelSize(11);
    prompt_->setFont(small);
  }
  {
    QPalette palette = prompt_->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    prompt_->setPalette(palette);
  }

}

// The strip of import buttons and OK and Cancel, with what each does.
void TextEntryWindow::BuildButtons(int32_t importButtons) {
  strip_ = new QFrame(this);
  strip_->setObjectName(QStringLiteral("外形框"));
  strip_->setGeometry(8, 320, kStripWidth, kStripHeight);
  auto* restore = StripButton(strip_, "按钮恢复", QP_T("恢复"), 0, 51);
  auto* clear = StripButton(strip_, "按钮清空", QP_T("清空"), 54, 51);
  auto* paste = StripButton(strip_, "按钮粘贴", QP_T("粘贴"), 107, 85);
  auto* contents = StripButton(strip_, "按钮文件", QP_T("内容"), 208, 51);
  auto* names = StripButton(strip_, "按钮文件名", QP_T("文件名"), 259, 69);

  ok_ = new QPushButton(ToQt(QP_T("确定")), this);
  ok_->setObjectName(QStringLiteral("按钮确定"));
  ok_->setGeometry(351, 328, kButtonWidth, kButtonHeight);
  ok_->setAutoDefault(false);
  cancel_ = new QPushButton(ToQt(QP_T("取消")), this);
  cancel_->setObjectName(QStringLiteral("按钮取消"));
  cancel_->setGeometry(414, 328, kButtonWidth, kButtonHeight);
  cancel_->setAutoDefault(false);

  connect(restore, &QPushButton::clicked, this, &TextEntryWindow::Restore);
  connect(clear, &QPushButton::clicked, body_, &QPlainTextEdit::clear);
  connect(paste, &QPushButton::clicked, this, &TextEntryWindow::Paste);
  connect(contents, &QPushButton::clicked, this, [this] { Import(true); });
  connect(names, &QPushButton::clicked, this, [this] { Import(false); });
  connect(ok_, &QPushButton::clicked, this, &TextEntryWindow::Accept);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    cancelling_ = true;
    reject();
  });

  // Created, in the order of the design's handler.
  contents->setVisible(importButtons == 1 || importButtons == 3);
  names->setVisible(importButtons == 2 || importButtons == 3);

}

// The texts, the title and the look the arguments ask for.
void TextEntryWindow::ShowArguments(const TextEntryArgs& args, bool displayMode) {
  std::string promptText;
  if (args.prompt) {
    promptText = !args.prompt->empty() ? *args.prompt
                 : displayMode          ? QP_T("以下为信息详情：")
                                        : QP_T("请输入数据：");
  }
  prompt_->setProperty("systemText", QByteArray::fromStdString(promptText));
  prompt_->setPlainText(ToBody(promptText));
  {
    QTextCursor all(prompt_->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat lines;
    lines.setLineHeight(12, QTextBlockFormat::FixedHeight);
    all.mergeBlockFormat(lines);
  }
  setWindowTitle(ToQt(args.title.empty() ? QP_T("Qilvan：") : args.title));
  body_->setPlainText(ToBody(args.initialText));
  body_->setReadOnly(args.inputStyle == 1);

  if (displayMode) {
    ok_->hide();
    strip_->hide();
    QPalette palette = body_->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    body_->setPalette(palette);
    body_->setReadOnly(true);
    QFont bold = prompt_->font();
    bold.setBold(true);
    prompt_->setFont(bold);
    cancel_->setText(ToQt(QP_T("关闭(&G)")));
    cancel_->setDefault(true);
  }

  if (args.scrollBars) {
    body_->setLineWrapMode(QPlainTextEdit::NoWrap);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    body_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  } else {
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }

}

// Size from the arguments, centred on the owner's screen, maximised when asked.
void TextEntryWindow::PlaceWindow(const TextEntryArgs& args) {
  margin_ = args.margin > 0 ? args.margin : 5;
  // Both sizes are client sizes here: the frame is the window manager's.
  if (args.bodyWidth != 0) resize(args.bodyWidth + 2 * margin_, height());
  if (args.bodyHeight != 0) {
    resize(width(), prompt_->height() + 2 * margin_ + args.bodyHeight + 3 * margin_ +
                        ok_->height());
  }

  if (const QScreen* screen = args.owner ? args.owner->screen() : QApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.width() / 2 - width() / 2, (area.height() - 30) / 2 - height() / 2);
  }
  if (args.maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

std::string TextEntryWindow::BodyText() const { return FromBody(body_->toPlainText()); }

bool TextEntryWindow::Changed() const {
  return body_->toPlainText() != ToBody(args_.initialText);
}

void TextEntryWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayOut();
}

void TextEntryWindow::LayOut() {
  const int w = width();
  const int h = height();
  const int m = margin_;
  const std::string promptText = prompt_->property("systemText").toByteArray().toStdString();
  const int promptHeight = PromptHeight(promptText, w - 2 * m);
  prompt_->setGeometry(m, m, w - 2 * m, promptHeight);
  const int bodyTop = m + promptHeight + m;
  body_->setGeometry(m, bodyTop, w - 2 * m, h - bodyTop - strip_->height());
  strip_->move(m, body_->y() + body_->height());
  cancel_->move(w - m - cancel_->width(), 0);
  ok_->move(cancel_->x() - ok_->width(), 0);
  const int top = strip_->y() + strip_->height() / 2 - cancel_->height() / 2;
  cancel_->move(cancel_->x(), top);
  ok_->move(ok_->x(), top);
}

void TextEntryWindow::Restore() {
  if (args_.initialText.empty()) {
    Ask(prompter_, QP_T("启动值为空！"), Prompter::Buttons::kOk, nullptr);
    return;
  }
  body_->setPlainText(ToBody(args_.initialText));
}

void TextEntryWindow::Paste() { body_->setPlainText(QApplication::clipboard()->text()); }

void TextEntryWindow::Import(bool contents) {
  const QString title =
      ToQt(QP_T("选择多个文件，将导入其") + (contents ? QP_T("文件内容") : QP_T("文件路径")));
  const QString filter = ToQt(QP_T("文本文本 (*.txt *.text *.ini *.htn *.html);;全部文件 (*)"));
  const QStringList files =
      chooser_ ? chooser_(title, filter) : SystemFileChooser(this, title, filter);
  for (const QString& path : files) {
    QString piece;
    if (contents) {
      QFile file(path);
      QByteArray bytes;
      if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
      // Taken as text, the bytes end at the first zero byte.
      const std::string text(bytes.constData(), strnlen(bytes.constData(), bytes.size()));
      piece = ToBody(text);
    } else {
      piece = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    }
    QTextCursor end = body_->textCursor();
    end.movePosition(QTextCursor::End);
    end.insertText(piece + QChar('\n'));
    // The form lets pending window events run after each file, so a long import shows its
    // progress and the window stays responsive between files.
    QApplication::processEvents();
  }
}

void TextEntryWindow::Accept() {
  // Unchanged, the initial text goes back byte for byte, whatever the box made of its breaks.
  acceptedText_ = Changed() ? BodyText() : args_.initialText;
  accepted_ = true;
  cancelling_ = true;
  QDialog::accept();
}

void TextEntryWindow::reject() {
  if (!cancelling_ && !displayMode_ && Changed()) {
    bool drop = false;
    Ask(prompter_, QP_T("内容已被改动，是否要放弃？"), Prompter::Buttons::kYesNo, &drop);
    if (!drop) return;
  }
  cancelling_ = false;
  QDialog::reject();
}

bool OpenTextEntry(const TextEntryArgs& args, std::string* result, Prompter& prompter,
                   FileChooser chooser) {
  if (openWindow) return false;
  TextEntryWindow window(args, result == nullptr, prompter, std::move(chooser));
  openWindow = &window;
  window.exec();
  openWindow = nullptr;
  if (window.Accepted() && result) *result = window.AcceptedText();
  return window.Accepted() && result;
}

}  // namespace qp
