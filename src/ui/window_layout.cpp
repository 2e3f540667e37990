/*
 * Computes the main window's list rectangles from the client size and the split, which is the
 * all-sites list's share of the lists' height. Sizes below the default are raised to it first, so
 * no list ever gets smaller than in the form. Extra width widens both lists, and extra height is
 * divided between them by the split. ClampSplit keeps each list at least 60 pixels tall, and
 * SplitForStripTop turns a dragged strip position back into a split.
 */
#include "ui/window_layout.h"

#include <algorithm>
#include <cmath>

namespace qp {
namespace {

constexpr int kListsLeft = 16;
constexpr int kListsTop = 211;
constexpr int kFormListsWidth = 824;
constexpr int kFormAllHeight = 309;
constexpr int kFormAbnormalHeight = 184;
constexpr int kGap = 8;          // between the lists
constexpr int kBottomMargin = 7;  // below the abnormal list, above the status bar
constexpr int kMinListHeight = 60;

}  // namespace

double FormSplit() {
  // 309 / (309 + 184) = 309 / 493, about 0.627.
  return static_cast<double>(kFormAllHeight) / (kFormAllHeight + kFormAbnormalHeight);
}

double ClampSplit(double split, int listsHeight) {
  if (!std::isfinite(split)) return FormSplit();
  // With 120 pixels or fewer, no split leaves both lists their 60, so the form's split is used.
  if (listsHeight <= 2 * kMinListHeight) return FormSplit();
  const double low = static_cast<double>(kMinListHeight) / listsHeight;
  return std::clamp(split, low, 1.0 - low);
}

double SplitForStripTop(QSize client, int stripTop) {
  const int height = std::max(client.height(), kDefaultClientSize.height());
  // At the default height of 741 this is 741 - 22 - 7 - 211 - 8 = 493, the form's lists.
  const int listsHeight = height - kStatusBarHeight - kBottomMargin - kListsTop - kGap;
  if (listsHeight <= 0) return FormSplit();
  return ClampSplit(static_cast<double>(stripTop - kListsTop) / listsHeight, listsHeight);
}

WindowLayout LayoutFor(QSize client, double split) {
  const int width = std::max(client.width(), kDefaultClientSize.width());
  const int height = std::max(client.height(), kDefaultClientSize.height());
  const int listsWidth = kFormListsWidth + (width - kFormWidth);
  const int listsHeight = height - kStatusBarHeight - kBottomMargin - kListsTop - kGap;
  // The form's split gives the form's 309 pixels at the default height.
  const int allHeight =
      static_cast<int>(std::lround(ClampSplit(split, listsHeight) * listsHeight));
  WindowLayout layout;
  layout.allSites = QRect(kListsLeft, kListsTop, listsWidth, allHeight);
  layout.splitter = QRect(kListsLeft, kListsTop + allHeight, listsWidth, kGap);
  layout.abnormal =
      QRect(kListsLeft, kListsTop + allHeight + kGap, listsWidth, listsHeight - allHeight);
  // Keeps a fixed x and size; only its top follows the abnormal list, one pixel below that list's
  // top.
  layout.copyAll = QRect(174, layout.abnormal.top() + 1, 83, 20);
  layout.statusBar = QRect(0, height - kStatusBarHeight, width, kStatusBarHeight);
  return layout;
}

}  // namespace qp
