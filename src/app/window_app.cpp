#include "app/window_app.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/history_link.h"
#include "app/http_site_client.h"
#include "app/own_settings.h"
#include "app/window_notifier.h"
#include "engine/monitor.h"
#include "history/history_writer.h"
#include "http/body_budget.h"
#include "platform/clock.h"
#include "platform/program_paths.h"
#include "settings/settings_store.h"
#include "text/gbk_text.h"
#include "text/literal.h"
#include "text/text_codec.h"
#include "ui/main_window.h"
#include "ui/pass_status_bar.h"
#include "ui/prompter.h"
#include "ui/qt_event_pump.h"
#include "ui/widget_component.h"

namespace qp {
namespace {

// SIGTERM and SIGINT (a logout, systemctl stop, Ctrl-C in the terminal that started the window)
// close the window as its close button does: the settings are saved and the files closed
// properly, where the default action would end the process in the middle of it all. The
// handler only writes a byte; the event loop reads it and closes on the UI thread.
int gSignalPipe[2] = {-1, -1};

void WriteSignalByte(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

class CloseOnSignal {
 public:
  explicit CloseOnSignal(QWidget& window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
    ::fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);
    notifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, &window] {
      char bytes[16];
      [[maybe_unused]] ssize_t n = ::read(gSignalPipe[0], bytes, sizeof bytes);
      if (closing_) return;
      closing_ = true;
      window.close();
      // A window hidden in the tray is not the last window to close: the loop is ended here.
      QApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = WriteSignalByte;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
  }
  ~CloseOnSignal() {
    if (!notifier_) return;
    // From here on a signal ends the program as it would have without us.
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    notifier_.reset();
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
  }

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
  bool closing_ = false;
};

// The window's size and split, in a section of our own: the seed's [主界面] keeps only what the
// form itself keeps.
WindowPlacement ReadPlacement(SettingsStore& store) {
  const std::string section = QP_T("窗口设置");
  auto number = [&](const std::string& key, int low, int high) {
    const std::string text = store.ReadValue(section, key, "");
    const int32_t n = text.empty() ? 0 : ReadInteger(text);
    return n >= low && n <= high ? n : 0;
  };
  WindowPlacement kept;
  kept.width = number(QP_T("宽度"), 1, 100000);
  kept.height = number(QP_T("高度"), 1, 100000);
  kept.splitPermille = number(QP_T("列表分割千分比"), 1, 999);
  return kept;
}

void WritePlacement(SettingsStore& store, const WindowPlacement& placement) {
  const std::string section = QP_T("窗口设置");
  store.WriteValue(section, QP_T("宽度"), std::to_string(placement.width));
  store.WriteValue(section, QP_T("高度"), std::to_string(placement.height));
  store.WriteValue(section, QP_T("列表分割千分比"), std::to_string(placement.splitPermille));
}

}  // namespace

int RunWindowApp(int argc, char** argv, const WindowOptions& options,
                 SiteClientFactory clientFactory) {
  QApplication app(argc, argv);
  QtEventPump pump;
  QtPrompter prompter;
  SystemClock clock;

  StoreServices services;
  services.messages = &prompter;
  services.pump = &pump;
  SettingsStore store(services);
  std::string path;
  // The store's paths are system texts; a path that cannot be one leaves the defaults in place.
  if (Utf8ToText(SettingsFilePath(), &path)) store.OpenStore(path);
  // Our own settings come from the same store, before any check can fetch a page.
  const OwnSettings own = ReadOwnSettings(store);
  SetBodyBudget(static_cast<size_t>(own.bodyBudgetMiB) << 20);

  // The history, written on its own thread; a file that fails is named once, on the UI thread,
  // and the window goes on without it.
  std::unique_ptr<HistoryWriter> history;
  std::string historyPath;
  if (!options.historyPath.empty()) {
    historyPath = options.historyPath;
  } else if (own.history && !options.noHistory) {
    historyPath = own.historyPath.empty() ? HistoryFilePath(SettingsFilePath()) : own.historyPath;
  }
  {
    if (!historyPath.empty()) {
      HistoryWriterOptions options;
      options.retention = own.historyRetention;
      history = std::make_unique<HistoryWriter>(
          historyPath, options, [&app, &prompter](const std::string& problem) {
            QMetaObject::invokeMethod(&app, [&prompter, problem] {
              std::string text;
              if (!Utf8ToText(problem, &text)) text = problem;
              prompter.Show(QP_T("历史记录无法保存，监控照常进行，但不保留历史记录。\r\n") + text,
                            QP_T("提示"));
            }, Qt::QueuedConnection);
          });
    }
  }

  // The change notifications, made from the settings once the window's tray icon is there; the
  // 通知设置 dialog replaces them. The log goes to stderr, as headless's does.
  WindowNotifier notifier([](const std::string& line) {
    std::fprintf(stderr, "qilvan-pelorin: notify: %s\n", line.c_str());
  });

  MainWindow* window = nullptr;
  MonitorCalls calls;
  calls.saveSettings = [&window] {
    if (window) window->SaveSettings();
  };
  calls.captionChanged = [&window](const std::string& caption) {
    if (window) window->SetStartCaption(caption);
  };
  Monitor* monitorOfCalls = nullptr;  // set once the monitor exists, before any check runs
  calls.checkFinished = [&history, &notifier, &monitorOfCalls](int row, const ReportRow& result,
                                                               const CheckRecord& record) {
    const int64_t now = UnixMsNow();
    if (history) history->Add(StoredCheckOf(result, record, now));
    // The list's length tells the notifications which rows a shorter list left behind.
    notifier.Observe(row, monitorOfCalls->Lists().RowCount(ListId::kAll), result, record, now);
  };
  calls.clientFactory = clientFactory ? std::move(clientFactory) : SiteClientFactory(MakeHttpSiteClient);
  Monitor monitor(clock, pump, prompter, std::move(calls));
  monitorOfCalls = &monitor;

  MainWindowParts parts{monitor.Lists(), monitor.Settings(), monitor.Loop(), pump, prompter,
                        [&monitor] { monitor.Shutdown(); },
                        [&store](QWidget* widget, bool restore) {
                          WidgetComponent component(widget);
                          store.SaveRestoreWindow(component, restore ? 1 : 0, QP_T("主界面"));
                        },
                        DesktopUrlOpener(),
                        {},
                        historyPath,
                        [&history] { return history ? history->Dropped() : uint64_t{0}; },
                        [&monitor] { return PassStatusOf(monitor); },
                        [&store] { return ReadPlacement(store); },
                        [&store](const WindowPlacement& placement) {
                          WritePlacement(store, placement);
                        }};
  MainWindow main(std::move(parts));
  window = &main;
  prompter.SetParent(&main);
  notifier.Apply(own.notify, &main.Tray());
  // The store writes each value through to its file, so the dialog's OK is on disk at once.
  main.SetNotifyAccess({[&store] { return ChoicesOf(ReadNotifySettings(store)); },
                        [&store, &notifier, &main](const NotifyChoices& choices) {
                          const NotifySettings settings = SettingsOf(choices);
                          WriteNotifySettings(store, settings);
                          notifier.Apply(settings, &main.Tray());
                        }});
  CloseOnSignal closeOnSignal(main);
  main.show();
  const int code = app.exec();
  // The window goes before the monitor it shows; no check runs any more (closing ended them).
  monitor.Shutdown();
  // With the checks over, the notifier sends what it has gathered, while the tray icon its
  // desktop channel posts to is still there.
  notifier.Stop();
  return code;
}

}  // namespace qp
