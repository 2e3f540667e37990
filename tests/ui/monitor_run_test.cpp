// Runs from the start button against sites on loopback, as a user would.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>

#include "app/http_site_client.h"
#include "http/transfer_loop.h"
#include "test_server.h"
#include "text/literal.h"
#include "ui_harness.h"

namespace qp::test {
namespace {

// Calls `step` every 20 ms from inside whatever loop runs, until it returns true.
void Every20Ms(std::function<bool()> step) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, step = std::move(step)] {
    if (step()) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(20);
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(MonitorRunTest, StartButtonRunsChecksAgainstLoopbackSitesUntilStopped) {
  TransferLoop::Instance();  // libcurl is set up before a check thread can touch it
  TestServer server([](const ReceivedRequest& request) {
    const bool bad = request.target.find("bad") != std::string::npos;
    return Script().Send(HttpResponse(bad ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK", {},
                                      bad ? "gone" : "ok"));
  });
  QTemporaryDir dir;
  UiHarness ui((dir.path() + "/run.ini").toStdString(), MakeHttpSiteClient);
  MainWindow& w = ui.Window();
  w.show();
  std::string list;
  for (const char* path : {"/a", "/bad1", "/b", "/c", "/bad2", "/d"}) {
    list += server.Url(path) + "\r\n";
  }
  w.SetSiteList(list);

  QPushButton* start = ui.Get<QPushButton>("按钮开始监控");
  auto* all = ui.Get<QTreeView>("超级列表框")->model();
  auto* abnormal = ui.Get<QTreeView>("超级列表框2")->model();
  bool sawAllDone = false;
  bool savedAtStart = false;
  QString captionDuringRun;
  QString abnormalTitle;
  const auto begun = std::chrono::steady_clock::now();
  Every20Ms([&] {
    SiteLists& lists = ui.Engine().Lists();
    // Settings are saved before the run shows its caption and fills the list.
    if (captionDuringRun.isEmpty() && lists.RowCount(ListId::kAll) > 0) {
      captionDuringRun = start->text();
      savedAtStart = !ui.Store().ContentText().empty();
    }
    bool done = lists.RowCount(ListId::kAll) == 6;
    for (int row = 0; done && row < 6; ++row) {
      done = lists.State(row) == kStateNormal || lists.State(row) == kStateAbnormal;
    }
    // What the user sees: the views after the next flush.
    if (done && abnormal->rowCount() == 2 && all->rowCount() == 6) {
      sawAllDone = true;
      abnormalTitle = abnormal->headerData(0, Qt::Horizontal).toString();
    }
    if (sawAllDone || std::chrono::steady_clock::now() - begun > std::chrono::seconds(15)) {
      start->click();  // stop, from inside the run
      return true;
    }
    return false;
  });
  start->click();  // returns when the run has ended

  EXPECT_TRUE(sawAllDone);
  EXPECT_TRUE(savedAtStart);
  EXPECT_EQ(captionDuringRun, Q("停止监控"));
  EXPECT_EQ(abnormalTitle, Q("不正常网站（2 个）"));
  EXPECT_EQ(all->headerData(0, Qt::Horizontal).toString(), Q("全部网站（6 个）"));
  for (int row = 0; row < 6; ++row) {
    const bool bad = all->data(all->index(row, 0)).toString().contains("bad");
    EXPECT_EQ(ui.Engine().Lists().State(row), bad ? kStateAbnormal : kStateNormal) << row;
    EXPECT_FALSE(all->data(all->index(row, 0), Qt::DecorationRole).isNull());
  }
  // In the order the checks ended.
  QStringList bad = {abnormal->data(abnormal->index(0, 0)).toString(),
                     abnormal->data(abnormal->index(1, 0)).toString()};
  bad.sort();
  EXPECT_TRUE(bad[0].endsWith("/bad1") && bad[1].endsWith("/bad2")) << bad.join(' ').toStdString();
  EXPECT_TRUE(abnormal->data(abnormal->index(0, 1)).toString().startsWith("404|"));

  EXPECT_EQ(start->text(), Q("开始监控"));
  EXPECT_TRUE(Contains(ui.captions, QP_T("停止中..")));
  EXPECT_TRUE(Contains(ui.captions, QP_T("等待线程退出..")));
  ASSERT_FALSE(ui.Prompts().asked.empty());
  EXPECT_EQ(ui.Prompts().asked.back().text, QP_T("监控停止！"));
}

// While a row's check runs, the user sees "正在访问.." in its status column, and the row is the
// selected one, scrolled into view.
TEST(MonitorRunTest, TheRowBeingCheckedShowsSoAndIsSelectedAndScrolledTo) {
  TransferLoop::Instance();
  TestServer server([](const ReceivedRequest& request) {
    Script script;
    if (request.target == "/slow") script.Pause(3000);
    return script.Send(HttpResponse("HTTP/1.1 200 OK", {}, "ok"));
  });
  UiHarness ui({}, MakeHttpSiteClient);
  MainWindow& w = ui.Window();
  w.show();
  constexpr int kRows = 60;
  std::string list;
  for (int i = 0; i < kRows - 1; ++i) list += server.Url("/fast" + std::to_string(i)) + "\r\n";
  list += server.Url("/slow");
  w.SetSiteList(list);
  ui.Get<QLineEdit>("编辑框线程数")->setText("5");

  auto* view = ui.Get<QTreeView>("超级列表框");
  bool seen = false, selected = false, visible = false;
  const auto begun = std::chrono::steady_clock::now();
  Every20Ms([&] {
    auto* model = view->model();
    const QModelIndex slow = model->index(kRows - 1, 1);
    // The text, the selection and the scrolling reach the view in the batches of their
    // changes: look until all three show, while the slow check runs.
    if (slow.isValid() && model->data(slow).toString() == Q("正在访问..")) {
      seen = true;
      const QModelIndexList rows = view->selectionModel()->selectedRows();
      selected = rows.size() == 1 && rows.first().row() == kRows - 1;
      visible = view->viewport()->rect().intersects(view->visualRect(slow));
    }
    if ((seen && selected && visible) ||
        std::chrono::steady_clock::now() - begun > std::chrono::seconds(15)) {
      ui.Get<QPushButton>("按钮开始监控")->click();  // stop; waits for the slow check
      return true;
    }
    return false;
  });
  ui.Get<QPushButton>("按钮开始监控")->click();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(selected);
  EXPECT_TRUE(visible);
}

// Closing the window while checks are under way ends them before anything is freed: the run
// beneath the close returns without its closing message, and the lists stay whole.
TEST(MonitorRunTest, ClosingDuringARunEndsTheChecksCleanly) {
  auto harness = std::make_unique<UiHarness>(std::string(), FakeClients(300));
  UiHarness& ui = *harness;
  MainWindow& w = ui.Window();
  w.show();
  std::string list;
  for (int i = 0; i < 40; ++i) list += "http://slow" + std::to_string(i) + ".invalid/\r\n";
  w.SetSiteList(list);
  ui.Get<QLineEdit>("编辑框线程数")->setText("20");

  int runningAtClose = -1;
  const auto begun = std::chrono::steady_clock::now();
  Every20Ms([&] {
    const bool late = std::chrono::steady_clock::now() - begun > std::chrono::seconds(10);
    if (ui.Engine().Loop().RunningCount() < 20 && !late) return false;
    runningAtClose = ui.Engine().Loop().RunningCount();
    w.close();
    return true;
  });
  ui.Get<QPushButton>("按钮开始监控")->click();

  EXPECT_EQ(runningAtClose, 20);
  EXPECT_EQ(ui.shutdowns, 1);
  EXPECT_EQ(ui.Engine().Loop().RunningCount(), 0);
  for (const auto& question : ui.Prompts().asked) EXPECT_NE(question.text, QP_T("监控停止！"));
  // Whatever the checks left, no thread writes any more: the window and lists go now.
  harness.reset();
}

// OK to the exit question from the tray, in the middle of a run: the settings reach the file,
// the checks end, and the program quits with code 0.
TEST(MonitorRunTest, QuittingFromTheTrayDuringARunSavesAndEndsTheChecks) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/quit.ini";
  UiHarness ui(path.toStdString(), FakeClients(200));
  MainWindow& w = ui.Window();
  w.show();
  std::string list;
  for (int i = 0; i < 10; ++i) list += "http://q" + std::to_string(i) + ".invalid/\r\n";
  w.SetSiteList(list);
  ui.Get<QLineEdit>("编辑框超时秒")->setText("7");

  std::string savedTimeout;
  Every20Ms([&] {
    if (ui.Engine().Loop().RunningCount() == 0) return false;
    ui.Get<QLineEdit>("编辑框超时秒")->setText("8");  // changed during the run: saved on quit
    w.AskToQuit();
    savedTimeout = ui.Store().ReadValue(FromQt(Q("主界面")), FromQt(Q("编辑框超时秒")), "");
    return true;
  });
  // As in the program: the run inside the application's loop, which the quit must end.
  QTimer::singleShot(0, [&ui] { ui.Get<QPushButton>("按钮开始监控")->click(); });
  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  giveUp.start(5000);
  EXPECT_EQ(QApplication::exec(), 0);
  giveUp.stop();

  EXPECT_EQ(savedTimeout, "8");
  EXPECT_EQ(ui.shutdowns, 1);
  EXPECT_EQ(ui.Engine().Loop().RunningCount(), 0);
  EXPECT_FALSE(w.isVisible());
  ASSERT_FALSE(ui.Prompts().asked.empty());
  EXPECT_EQ(ui.Prompts().asked[0].text, FromQt(Q("确定要退出 Qilvan·Pelorin ？")));
  for (const auto& question : ui.Prompts().asked) EXPECT_NE(question.text, QP_T("监控停止！"));
}

}  // namespace
}  // namespace qp::test
