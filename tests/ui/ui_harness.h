// A main window over a real monitor, settings store and event pump, with fake site clients and
// a prompter that answers in place of the user.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/monitor.h"
#include "platform/clock.h"
#include "settings/settings_store.h"
#include "test_support.h"
#include "ui/main_window.h"
#include "ui/pass_status_bar.h"
#include "ui/prompter.h"
#include "ui/qt_event_pump.h"
#include "ui/qt_text.h"
#include "ui/widget_component.h"

namespace qp::test {

inline QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

template <class T>
T* Find(QObject* root, const char* name) {
  return root->findChild<T*>(Q(name));
}

class FakePrompter final : public Prompter {
 public:
  struct Question {
    std::string text;
    std::string title;
    Buttons buttons;
  };
  bool Ask(std::string_view text, std::string_view title, Buttons buttons, bool) override {
    asked.push_back({std::string(text), std::string(title), buttons});
    if (onAsk) onAsk();
    return answer;
  }
  std::vector<Question> asked;
  bool answer = true;
  std::function<void()> onAsk;
};

// Runs `act` on the modal window as soon as one is open (the caller then opens it).
inline void WhenModal(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    timer->stop();
    timer->deleteLater();
    act(modal);
  });
  timer->start();
}

// Handles events until `done` holds or `ms` have passed; returns `done()`.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < until) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

class UiHarness {
 public:
  // `settingsPath` empty: no settings file (a store in memory that holds nothing).
  // `historyPath` is the history file the detail pane and the export read.
  // `kept`: the window's size and split as if kept from an earlier run; what the window keeps
  // goes to `placements`.
  explicit UiHarness(const std::string& settingsPath = {},
                     SiteClientFactory clients = FakeClients(),
                     const std::string& historyPath = {}, WindowPlacement kept = {})
      : store_(Services()), monitor_(clock_, pump_, prompter_, Calls(std::move(clients))) {
    if (!settingsPath.empty()) store_.OpenStore(settingsPath);
    MainWindowParts parts{monitor_.Lists(),
                          monitor_.Settings(),
                          monitor_.Loop(),
                          pump_,
                          prompter_,
                          [this] {
                            ++shutdowns;
                            monitor_.Shutdown();
                          },
                          [this](QWidget* widget, bool restore) {
                            WidgetComponent component(widget);
                            store_.SaveRestoreWindow(component, restore ? 1 : 0,
                                                     FromQt(Q("主界面")));
                          },
                          [this](const QUrl& url) {
                            opened.push_back(url);
                            return true;
                          },
                          {},
                          historyPath,
                          {},
                          [this] { return PassStatusOf(monitor_); },
                          [kept] { return kept; },
                          [this](const WindowPlacement& placement) {
                            placements.push_back(placement);
                          }};
    window_ = std::make_unique<MainWindow>(std::move(parts));
  }
  ~UiHarness() {
    monitor_.Shutdown();
    window_.reset();
  }

  MainWindow& Window() { return *window_; }
  Monitor& Engine() { return monitor_; }
  SettingsStore& Store() { return store_; }
  FakePrompter& Prompts() { return prompter_; }
  QtEventPump& Pump() { return pump_; }

  template <class T>
  T* Get(const char* name) {
    return Find<T>(window_.get(), name);
  }

  std::vector<QUrl> opened;
  std::vector<WindowPlacement> placements;
  int shutdowns = 0;
  std::vector<std::string> captions;

 private:
  StoreServices Services() {
    StoreServices services;
    services.pump = &pump_;
    services.messages = &prompter_;
    return services;
  }
  MonitorCalls Calls(SiteClientFactory clients) {
    MonitorCalls calls;
    calls.saveSettings = [this] {
      if (window_) window_->SaveSettings();
    };
    calls.captionChanged = [this](const std::string& caption) {
      captions.push_back(caption);
      if (window_) window_->SetStartCaption(caption);
    };
    calls.clientFactory = std::move(clients);
    return calls;
  }

  QtEventPump pump_;
  FakePrompter prompter_;
  SystemClock clock_;
  SettingsStore store_;
  Monitor monitor_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace qp::test
