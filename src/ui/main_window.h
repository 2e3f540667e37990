// The main window: the settings controls, the two report lists and the start button, wired to
// the monitor. The picker, the text entry window, the header strip and the tray icon are
// classes of their own; this file is about wiring.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "engine/monitor_settings.h"
#include "engine/run_loop.h"
#include "engine/site_lists.h"
#include "platform/event_pump.h"
#include "ui/list_actions.h"
#include "ui/notify_dialog.h"
#include "ui/site_order.h"
#include "ui/text_entry_window.h"
#include "ui/window_layout.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeView;

namespace qp {

class FollowGuard;
class HeaderStrip;
class PassStatusBar;
class SplitStrip;
class ListFeed;
class ListFilterBox;
class Prompter;
class SiteDetailPane;
class SiteOrderProxy;
class StatusCodePicker;
class TrayIcon;

// What the window drives. Every reference must outlive the window.
struct MainWindowParts {
  SiteLists& lists;
  MonitorSettings& settings;
  RunLoop& loop;
  EventPump& pump;
  Prompter& prompter;
  // Ends the checks under way and the run, for closing during a run (Monitor::Shutdown).
  std::function<void()> shutdown;
  // Saves (false) or restores (true) the window's controls in section "主界面"; may be empty.
  std::function<void(QWidget* window, bool restore)> saveRestore;
  UrlOpener opener = DesktopUrlOpener();
  FileChooser chooseFiles;  // empty: the system's open-file dialog
  // The history file (UTF-8) the detail pane and the export read; empty: none is kept.
  std::string historyPath;
  // How many checks the history's writer had to let go (may be empty).
  std::function<uint64_t()> historyDropped;
  // The current pass in words for the status bar (PassStatusText); may be empty.
  std::function<std::string()> passStatus;
  // The window's size and split as kept from the last time, and where to keep them (may be
  // empty: the default size and the form's split).
  std::function<WindowPlacement()> readPlacement;
  std::function<void(const WindowPlacement&)> writePlacement;
};

class MainWindow final : public QWidget {
  Q_OBJECT

 public:
  // Builds the controls, restores them from the settings and applies the enabling rules.
  explicit MainWindow(MainWindowParts parts);
  ~MainWindow() override;

  // The same save as on closing; the run loop calls it at every start.
  void SaveSettings();
  // Shows a new caption of the start button (the run loop's state).
  void SetStartCaption(const std::string& caption);

  // The button's tag: the site list text.
  std::string SiteList() const;
  void SetSiteList(std::string_view text);

  // Actions of the lists, by the selected row of `list`.
  void OpenSelected(ListId list);
  void CopySelected(ListId list);
  void CopyAllAbnormal();
  void ShowHelp();
  // The detail pane of the selected site (F4, or the lists' header menu): shows or hides it.
  void ToggleDetail();
  SiteDetailPane* Detail() { return detail_; }
  // "导出…": asks what to export and where, then writes it.
  void ExportHistory();
  // The all-sites list's order (its header menu): as entered, or from the history.
  void SortAllSites(SiteOrder order);
  void EditSiteList();
  void EditContent();
  // The tray's right click: asks, then saves, ends the run and quits with exit code 0.
  void AskToQuit();
  // Where the 通知设置 dialog reads and hands its choices; without it the dialog does not open.
  void SetNotifyAccess(NotifyAccess access) { notifyAccess_ = std::move(access); }
  // Ctrl+Shift+N or a middle click on the tray icon: the dialog, modal over the window; one at a
  // time.
  void EditNotifications();

  // Hands the engine's recorded changes to the lists now rather than at the next tick.
  void FlushLists();
  TrayIcon& Tray() { return *tray_; }
  HeaderStrip& Header() { return *header_; }
  PassStatusBar& StatusBar() { return *statusBar_; }
  FollowGuard& Follow() { return *follow_; }
  // Reads the pass figures into the status bar now rather than at its next tick.
  void RefreshPassStatus();
  StatusCodePicker& Picker() { return *picker_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  // Places the lists, the strip between them and the status bar for the window's size.
  void ApplyLayout();
  // The window was shown, hidden, minimised or restored: the banner glides and the lists take
  // their batches only while it can be seen.
  void SeenChanged();
  void ApplyEnablingRules();
  void CopySettingsToMonitor();
  void ConnectSettings();
  QTreeView* ReportView(ListId list);
  int SelectedRow(ListId list) const;
  void EndRun();
  // The menu of a list's header: the added columns, the detail pane, the export.
  void HeaderMenu(QTreeView* view, const QPoint& at);
  // The address (system text) the user last selected in either list; "" when none.
  std::string ChosenAddress() const;

  MainWindowParts parts_;
  std::unique_ptr<ListFeed> feed_;
  std::unique_ptr<StatusCodePicker> picker_;
  std::unique_ptr<TrayIcon> tray_;
  HeaderStrip* header_ = nullptr;
  SiteDetailPane* detail_ = nullptr;  // made when first shown; a child window
  SiteOrderProxy* order_ = nullptr;   // between the all-sites list and its view
  SiteOrderProxy* abnormalOrder_ = nullptr;  // between the abnormal list and its view
  ListFilterBox* filterBox_ = nullptr;       // over the all-sites list, Ctrl+F
  std::string chosen_;                // the address the user last selected
  bool engineSelecting_ = false;      // a selection the run makes, not the user
  bool quitting_ = false;
  NotifyAccess notifyAccess_;
  FollowGuard* follow_ = nullptr;
  PassStatusBar* statusBar_ = nullptr;
  SplitStrip* splitStrip_ = nullptr;
  double split_ = FormSplit();
  QTimer* passTimer_ = nullptr;
  bool editingNotifications_ = false;

  QCheckBox* byStatus_ = nullptr;
  QLineEdit* codes_ = nullptr;
  QPushButton* pickCodes_ = nullptr;
  QCheckBox* invertStatus_ = nullptr;
  QCheckBox* byContent_ = nullptr;
  QLineEdit* content_ = nullptr;
  QPushButton* editContent_ = nullptr;
  QCheckBox* invertContent_ = nullptr;
  QLineEdit* timeout_ = nullptr;
  QLineEdit* threads_ = nullptr;
  QLineEdit* interval_ = nullptr;
  QPushButton* siteList_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* copyAll_ = nullptr;
  QTreeView* allSites_ = nullptr;
  QTreeView* abnormal_ = nullptr;
};

}  // namespace qp
