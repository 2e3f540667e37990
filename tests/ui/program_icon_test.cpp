// The window and its notification-area icon show the icon of dist/icons at every size it comes
// in, from the program's own resources: no installation, no SVG plugin.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>

#include "ui/program_icon.h"
#include "ui/tray_icon.h"
#include "ui_harness.h"

namespace qp::test {
namespace {

// The PNG the package installs for `size`, as a pixmap holds it (premultiplied, so a pixel of
// little alpha compares equal after the round trip through QPixmap).
QImage InstalledPng(int size) {
  const QString path =
      QStringLiteral(QP_DIST_ICONS "/%1x%1/apps/io.github.qilvan.pelorin.png").arg(size);
  return QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void ExpectOurIcon(const QIcon& icon) {
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  for (int size : kProgramIconSizes) {
    SCOPED_TRACE(testing::Message() << size << "x" << size);
    EXPECT_TRUE(sizes.contains(QSize(size, size)));
    const QImage expected = InstalledPng(size);
    ASSERT_FALSE(expected.isNull());
    const QPixmap shown = icon.pixmap(QSize(size, size));
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
  }
}

TEST(ProgramIconTest, TheIconHoldsEverySizeOfTheInstalledPngs) { ExpectOurIcon(ProgramIcon()); }

TEST(ProgramIconTest, TheWindowAndTheTrayShowTheProgramIcon) {
  UiHarness ui;
  MainWindow& w = ui.Window();
  ExpectOurIcon(w.windowIcon());
  ASSERT_FALSE(w.Tray().Installed());  // offscreen has no notification area
  ExpectOurIcon(w.Tray().Picture());
}

}  // namespace
}  // namespace qp::test
