// Where the main window's report lists, the strip between them and the status bar go at a given
// size. Every other control keeps the form's place at every size.
//
// The form's client area is 850 x 719. The status bar lies below it, so at the default size every
// control of the form is where the form puts it. Above the default size the two report lists
// take the extra width and height; the height is split between them by `split`, the all-sites
// list's share of the lists' height (the form's 309 of 493 unless the user drags the strip
// between them). Below the default size nothing shrinks.
#pragma once

#include <QRect>
#include <QSize>

namespace qp {

inline constexpr int kFormWidth = 850;
inline constexpr int kFormHeight = 719;
inline constexpr int kStatusBarHeight = 22;
inline constexpr int kHeaderWidth = 1000;  // the strip of pictures along the top, in the form
// The window's default client size: the form and the status bar below it.
inline constexpr QSize kDefaultClientSize{kFormWidth, kFormHeight + kStatusBarHeight};

struct WindowLayout {
  QRect allSites;
  QRect abnormal;
  QRect copyAll;    // the 复制全部 button, on the abnormal list's header
  QRect splitter;   // the strip between the lists, dragged to move the split
  QRect statusBar;
};

// What the window keeps of its own between runs of the program (a section of our own in the
// settings file): its client size and the split, in thousandths. 0: not kept yet.
struct WindowPlacement {
  int width = 0;
  int height = 0;
  int splitPermille = 0;
};

// The split that puts the strip between the lists at `strip top` in a client of `client` size.
double SplitForStripTop(QSize client, int stripTop);

// The form's own split: 309 of the lists' 493 pixels go to the all-sites list.
double FormSplit();

// The split kept within bounds that leave each list a header and a few rows.
double ClampSplit(double split, int listsHeight);

WindowLayout LayoutFor(QSize client, double split);

}  // namespace qp
