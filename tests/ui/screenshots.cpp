// Takes the pictures under docs/screenshots: the main window during a run over 20 loopback
// sites (at the default size and resized), its status bar telling that a pass outgrows the
// refresh interval, the reason column, the detail pane of a site with 30 days of history, the
// text entry window, the status-code menu and the 通知设置 dialog. Run under Xvfb with the CJK
// fonts:
//
//   xvfb-run -a -s "-screen 0 1280x900x24" env QT_QPA_PLATFORM=xcb
//       build/tests/ui/ui_screenshots docs/screenshots   (one command)
//
// With QT_SCALE_FACTOR=2 in the environment it takes only the window during the run, as
// main_window_scale2.png.
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QTest>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

#include "app/http_site_client.h"
#include "history/history_store.h"
#include "http/transfer_loop.h"
#include "test_server.h"
#include "text/literal.h"
#include "ui/list_filter_box.h"
#include "ui/notify_dialog.h"
#include "ui/pass_status_bar.h"
#include "ui/report_list_model.h"
#include "ui/site_detail_pane.h"
#include "ui/status_code_picker.h"
#include "ui_harness.h"

namespace {

using qp::test::Q;

bool Save(const QPixmap& picture, const QString& path) {
  const bool ok = picture.save(path, "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
  return ok;
}

void After(int ms, std::function<void()> step) { QTimer::singleShot(ms, std::move(step)); }

// Thirty days of a site checked every ten minutes: response times that rise and fall with the
// day, an outage of two hours twenty days ago, one of forty minutes three days ago, and the
// site down since a quarter of an hour.
bool WriteHistory(const std::string& path, const std::string& address) {
  std::string error;
  auto store = qp::HistoryStore::Open(path, &error);
  if (!store) return false;
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  constexpr int64_t kMinute = 60000, kDay = 1440 * kMinute;
  std::vector<qp::StoredCheck> batch;
  for (int64_t t = now - 30 * kDay; t < now; t += 10 * kMinute) {
    qp::StoredCheck c;
    c.address = address;
    c.time = t;
    const double hour = static_cast<double>(t % kDay) / (60 * kMinute);
    c.ms = static_cast<int32_t>(120 + 60 * std::sin(hour / 24 * 6.283) + (t / kMinute * 37) % 40);
    c.ok = true;
    c.status = 200;
    c.attempts = 1;
    const auto failed = [&](int64_t from, int64_t length, const char* reason) {
      if (t >= now - from && t < now - from + length) c.ok = false, c.reason = reason, c.status = 0;
    };
    failed(20 * kDay, 120 * kMinute, "refused");
    failed(3 * kDay, 40 * kMinute, "timeout");
    failed(15 * kMinute, 15 * kMinute, "status");
    if (!c.ok && c.reason == "status") c.status = 404;
    if (!c.ok && c.reason != "status") c.ms = c.reason == std::string("timeout") ? 3000 : 1;
    batch.push_back(c);
  }
  if (!store->Write(batch, &error)) return false;
  bool more = true;
  while (more && store->Upkeep(now, {}, 200, &more, &error)) {
  }
  return error.empty();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qp::TransferLoop::Instance();  // libcurl is set up before a check thread can touch it
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(folder);

  qp::test::TestServer server([](const qp::test::ReceivedRequest& request) {
    qp::test::Script script;
    if (request.target.find("slow") != std::string::npos) script.Pause(60000);
    const bool bad = request.target.find("gone") != std::string::npos;
    return script.Send(qp::test::HttpResponse(bad ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK",
                                              {}, "ok"));
  });
  const std::string historyPath = (QDir::tempPath() + "/qp-screenshots-history.db").toStdString();
  std::remove(historyPath.c_str());
  if (!WriteHistory(historyPath, server.Url("/gone/old"))) return 1;
  qp::test::UiHarness ui({}, qp::MakeHttpSiteClient, historyPath);
  qp::MainWindow& w = ui.Window();
  std::string list;
  const char* paths[] = {"/news", "/shop", "/gone/old", "/blog", "/slow/api",   "/docs",
                         "/mail", "/wiki", "/gone/2019", "/cdn", "/slow/report", "/forum",
                         "/pay",  "/maps", "/video",    "/gone/x", "/slow/search", "/status",
                         "/home", "/about"};
  for (const char* path : paths) list += server.Url(path) + "\r\n";
  w.SetSiteList(list);
  w.findChild<QLineEdit*>(Q("编辑框线程数"))->setText("10");
  // Slow sites stay "being checked" for the picture and let go soon after it.
  w.findChild<QLineEdit*>(Q("编辑框超时秒"))->setText("3");
  // A refresh interval shorter than a pass, for the status bar's warning.
  w.findChild<QLineEdit*>(Q("编辑框间隔秒"))->setText("2");
  w.show();
  const bool scale2 = qgetenv("QT_SCALE_FACTOR") == "2";

  int failures = 0;
  QPushButton* start = w.findChild<QPushButton*>(Q("按钮开始监控"));
  After(2500, [&] {
    w.FlushLists();
    QApplication::processEvents();
    w.RefreshPassStatus();
    if (scale2) {
      failures += !Save(w.grab(), folder + "/main_window_scale2.png");
      start->click();  // stop
      return;
    }
    failures += !Save(w.grab(), folder + "/main_window_run.png");
    failures += !Save(w.StatusBar().grab(), folder + "/status_bar.png");
    // The lists take the room of a larger window.
    const QSize normal = w.size();
    w.resize(1600, 1000);
    QApplication::processEvents();
    failures += !Save(w.grab(), folder + "/main_window_resized.png");
    w.resize(normal);
    QApplication::processEvents();
    // Sorted by status code (a header click) and filtered (Ctrl+F, then the typed text).
    if (auto* all = w.findChild<QTreeView*>(Q("超级列表框"))) {
      QHeaderView* header = all->header();
      const QPoint status(header->sectionViewportPosition(1) + 20, header->height() / 2);
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, status);
      // No window manager makes the window active, so Ctrl+F would go nowhere: the box opens
      // as its shortcut opens it.
      if (auto* filter = w.findChild<qp::ListFilterBox*>(Q("筛选框"))) {
        filter->Open();
        QTest::keyClicks(filter, "gone");
      }
      QApplication::processEvents();
      failures += !Save(w.grab(), folder + "/sorted_filtered.png");
      if (auto* filter = w.findChild<QLineEdit*>(Q("筛选框"))) QTest::keyClick(filter, Qt::Key_Escape);
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, status);
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, status);
      QApplication::processEvents();
    }

    // The reason column, scrolled into view beside the status column.
    auto* all = w.findChild<QTreeView*>(Q("超级列表框"));
    if (all != nullptr) {
      all->horizontalScrollBar()->setValue(all->horizontalScrollBar()->maximum());
      QApplication::processEvents();
      failures += !Save(all->grab(), folder + "/reason_column.png");
      all->horizontalScrollBar()->setValue(0);
      // The user picks the site that has been down; the pane shows its history.
      all->selectionModel()->setCurrentIndex(all->model()->index(2, 0),
                                             QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
      w.ToggleDetail();
      After(300, [&] {
        failures += !Save(w.Detail()->grab(), folder + "/detail_pane.png");
        w.ToggleDetail();
      });
    } else {
      ++failures;
    }

    // The picker, popped up under its button.
    QPushButton* pick = w.findChild<QPushButton*>(Q("按钮弹出状态列表"));
    After(400, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu) {
        const QRect both = w.frameGeometry().united(menu->geometry()).adjusted(-2, -2, 2, 2);
        failures += !Save(w.screen()->grabWindow(0, both.x(), both.y(), both.width(),
                                                 both.height()),
                          folder + "/status_code_menu.png");
        menu->close();
      } else {
        ++failures;
      }
    });
    w.Picker().Show(pick->mapToGlobal(QPoint(0, pick->height())));

    // The text entry window on the content phrases, with its prompt.
    qp::test::WhenModal([&](QWidget* entry) {
      After(400, [&failures, entry, folder] {
        failures += !Save(entry->grab(), folder + "/text_entry_window.png");
        qp::test::Find<QPushButton>(entry, "按钮取消")->click();
      });
    });
    w.EditContent();

    // The 通知设置 dialog, as a user who set up a chat robot and a command sees it.
    w.SetNotifyAccess({[] {
                         qp::NotifyChoices choices;
                         choices.command = "notify-send 网站状态变化";
                         choices.webhookUrl = "http://127.0.0.1:8080/robot/send";
                         choices.webhookKind = qp::WebhookKind::kDingTalk;
                         choices.webhookSecret = "SEC0123456789";
                         choices.canaries = "http://127.0.0.1:8080/ | http://[::1]:8080/";
                         return choices;
                       },
                       [](const qp::NotifyChoices&) {}});
    qp::test::WhenModal([&](QWidget* dialog) {
      After(400, [&failures, dialog, folder] {
        failures += !Save(dialog->grab(), folder + "/notify_dialog.png");
        qp::test::Find<QPushButton>(dialog, "按钮取消")->click();
      });
    });
    w.EditNotifications();
    start->click();  // stop
  });
  start->click();  // the run; returns after the stop
  ui.Engine().Shutdown();
  return failures == 0 ? 0 : 1;
}
