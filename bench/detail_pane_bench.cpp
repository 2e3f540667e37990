// How long the detail pane takes to fill for a site with 30 days of checks every 60 s, among
// 1,000 such sites (history_bench size makes the file): the history read and the widgets'
// filling, as the window does it on a pick, for each of the plot's ranges. Runs offscreen:
//
//   build/bench/history_bench size 1000 30 60 /tmp/pane.db
//   QT_QPA_PLATFORM=offscreen build/bench/detail_pane_bench /tmp/pane.db
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/site_detail_pane.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: detail_pane_bench HISTORY_FILE\n");
    return 2;
  }
  qp::SiteDetailPane pane(argv[1]);
  pane.show();
  const char* names[] = {"24 hours", "7 days", "30 days"};
  for (int range = 0; range < 3; ++range) {
    pane.ChooseRange(range);
    std::vector<double> fills;
    for (int n = 0; n < 7; ++n) {
      // A different site each time, so no figure is read from the pane's own memory.
      pane.ShowSite("https://www.site" + std::to_string(range * 100 + n * 7) + ".example.cn/");
      fills.push_back(pane.LastFillMs());
      QApplication::processEvents();
    }
    std::sort(fills.begin(), fills.end());
    std::printf("detail pane fill, plot over %s: median %.1f ms, slowest %.1f ms (%zu sites)\n",
                names[range], fills[fills.size() / 2], fills.back(), fills.size());
  }
  return 0;
}
