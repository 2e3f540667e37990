// Takes the pictures under docs/screenshots: the main window during a run over 20 loopback
// sites, the text entry window, and the status-code menu. Run under Xvfb with the CJK fonts:
//
//   xvfb-run -a -s "-screen 0 1280x900x24" env QT_QPA_PLATFORM=xcb
//       build/tests/ui/ui_screenshots docs/screenshots   (one command)
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/http_site_client.h"
#include "http/transfer_loop.h"
#include "test_server.h"
#include "text/literal.h"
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
  qp::test::UiHarness ui({}, qp::MakeHttpSiteClient);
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
  w.show();

  int failures = 0;
  QPushButton* start = w.findChild<QPushButton*>(Q("按钮开始监控"));
  After(2500, [&] {
    w.FlushLists();
    QApplication::processEvents();
    failures += !Save(w.grab(), folder + "/main_window_run.png");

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
    start->click();  // stop
  });
  start->click();  // the run; returns after the stop
  ui.Engine().Shutdown();
  return failures == 0 ? 0 : 1;
}
