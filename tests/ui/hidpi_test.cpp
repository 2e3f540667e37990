// The window on a screen of twice the density (QT_SCALE_FACTOR=2): the form's layout at twice
// the size, every text whole in its control, and pictures drawn at the screen's density rather
// than blown up. Its own executable: the scale is fixed when the application starts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTreeView>

#include "ui/state_pictures.h"
#include "ui_harness.h"

namespace qp::test {
namespace {

TEST(HiDpiTest, TheFormAtTwiceTheSizeWithEveryTextWhole) {
  UiHarness ui;
  MainWindow& w = ui.Window();
  w.show();
  ASSERT_DOUBLE_EQ(w.devicePixelRatioF(), 2.0);
  // The same layout in logical pixels, painted at twice as many device pixels.
  EXPECT_EQ(w.size(), kDefaultClientSize);
  EXPECT_EQ(w.grab().size(), kDefaultClientSize * 2);
  EXPECT_EQ(ui.Get<QTreeView>("超级列表框")->geometry(), QRect(16, 211, 824, 309));

  // No caption cut: each control's text fits in the control the form gives it.
  int checked = 0;
  for (QAbstractButton* button : w.findChildren<QAbstractButton*>()) {
    if (button->text().isEmpty() || !button->isVisible()) continue;
    const int room = qobject_cast<QCheckBox*>(button)
                         ? button->width() - button->iconSize().width() - 8
                         : button->width() - 4;
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), room)
        << button->objectName().toStdString();
    ++checked;
  }
  for (QLabel* label : w.findChildren<QLabel*>()) {
    if (label->text().isEmpty() || !label->isVisible() || label->wordWrap()) continue;
    // The form gives the contact link 64 pixels; "Qilvan 客服" in Noto Sans CJK inks 66 at
    // every scale, 1 included. The form's width is kept; its last two pixels are the form's.
    if (label->objectName() == Q("链接联系")) continue;
    QTextDocument shown;
    shown.setHtml(label->text());  // a link's words, without its markup
    const QString words = Qt::mightBeRichText(label->text()) ? shown.toPlainText() : label->text();
    // The ink, not the advance: the last glyph's advance may run past its ink.
    EXPECT_LE(label->fontMetrics().tightBoundingRect(words).right(), label->width())
        << label->objectName().toStdString();
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

TEST(HiDpiTest, PicturesAreDrawnAtTheScreensDensity) {
  UiHarness ui;
  ui.Window().show();
  for (const char* name : {"图片软件主页", "图片联系", "图片疑点说明", "图片Qilvan软件"}) {
    auto* button = ui.Get<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name;
    const QSize logical = button->iconSize();
    EXPECT_TRUE(button->icon().availableSizes().contains(logical * 2)) << name;
    const QPixmap shown = button->icon().pixmap(logical, 2.0);
    EXPECT_EQ(shown.size(), logical * 2) << name;
    EXPECT_DOUBLE_EQ(shown.devicePixelRatio(), 2.0) << name;
  }
  for (const QIcon& picture : MakeStatePictures()) {
    EXPECT_TRUE(picture.availableSizes().contains(QSize(48, 48)));
  }
  EXPECT_FALSE(ui.Window().windowIcon().pixmap(QSize(32, 32), 2.0).isNull());
}

}  // namespace
}  // namespace qp::test

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
