#include "ui/main_window.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>
#include <QShortcut>
#include <QRegularExpressionValidator>
#include <QTreeView>

#include "text/literal.h"
#include "text/text_codec.h"
#include "ui/cut_cell_tooltip.h"
#include "ui/follow_guard.h"
#include "ui/header_strip.h"
#include "ui/help_text.h"
#include "ui/history_export.h"
#include "ui/list_filter_box.h"
#include "ui/program_icon.h"
#include "ui/prompter.h"
#include "ui/pass_status_bar.h"
#include "ui/qt_text.h"
#include "ui/report_list_model.h"
#include "ui/site_detail_pane.h"
#include "ui/site_order.h"
#include "ui/split_strip.h"
#include "ui/state_pictures.h"
#include "ui/status_code_picker.h"
#include "ui/tray_icon.h"

namespace qp {
namespace {

// The form's 866 x 757 is the outer size of a framed window; the controls are placed in its
// client area of 850 x 719 (window_layout.h), with the status bar below it.

const std::string& ProgramName() { return QP_T("Qilvan·Pelorin"); }

QString Name(const char* utf8) { return QString::fromUtf8(utf8); }

QPushButton* Button(QWidget* parent, const char* name, std::string_view caption,
                    const QRect& place) {
  auto* button = new QPushButton(ToQt(caption), parent);
  button->setObjectName(Name(name));
  button->setGeometry(place);
  button->setProperty(kTagProperty, QString());
  button->setAutoDefault(false);
  return button;
}

QLineEdit* EditBox(QWidget* parent, const char* name, std::string_view text, const QRect& place,
                   const char* pattern = nullptr) {
  auto* edit = new QLineEdit(ToQt(text), parent);
  edit->setObjectName(Name(name));
  edit->setGeometry(place);
  edit->setProperty(kTagProperty, QString());
  if (pattern) {
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(pattern)), edit));
  }
  return edit;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, std::string_view caption, bool checked,
                    const QRect& place) {
  auto* box = new QCheckBox(ToQt(caption), parent);
  box->setObjectName(Name(name));
  box->setGeometry(place);
  box->setChecked(checked);
  box->setProperty(kTagProperty, QString());
  return box;
}

QLabel* Label(QWidget* parent, const char* name, std::string_view caption, const QRect& place) {
  auto* label = new QLabel(ToQt(caption), parent);
  label->setObjectName(Name(name));
  label->setGeometry(place);
  label->setProperty(kTagProperty, QString());
  return label;
}

QGroupBox* Group(QWidget* parent, const char* name, std::string_view caption,
                 const QRect& place) {
  auto* group = new QGroupBox(ToQt(caption), parent);
  group->setObjectName(Name(name));
  group->setGeometry(place);
  group->setProperty(kTagProperty, QString());
  return group;
}

}  // namespace

MainWindow::MainWindow(MainWindowParts parts) : parts_(std::move(parts)) {
  setWindowTitle(ToQt(QP_T("Qilvan·Pelorin v1.0.1.0")));
  setWindowIcon(ProgramIcon());
  setObjectName(Name("主窗口"));
  move(50, 50);
  resize(kDefaultClientSize);

  feed_ = std::make_unique<ListFeed>(parts_.lists);
  BuildControls();
  picker_ = std::make_unique<StatusCodePicker>(codes_);
  tray_ = std::make_unique<TrayIcon>(this, [this] { AskToQuit(); },
                                     [this] { EditNotifications(); });

  // Created: restore, then make the dependent controls match the restored marks.
  if (parts_.saveRestore) parts_.saveRestore(this, true);
  ApplyEnablingRules();
  CopySettingsToMonitor();
  ConnectSettings();
  if (parts_.readPlacement) {
    const WindowPlacement kept = parts_.readPlacement();
    if (kept.splitPermille > 0) split_ = kept.splitPermille / 1000.0;
    // Never smaller than the form: below it the controls would be cut.
    resize(std::max(kept.width, kDefaultClientSize.width()),
           std::max(kept.height, kDefaultClientSize.height()));
  }
  ApplyLayout();
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
  header_ = new HeaderStrip(this, parts_.opener, [this] { ShowHelp(); });

  QGroupBox* conditions =
      Group(this, "分组框1", QP_T("监控条件：条件为真表示网站正常，否则不正常"),
            QRect(16, 104, 400, 93));
  byStatus_ = CheckBox(conditions, "选择框按状态码", QP_T("条件：网页状态"), true,
                       QRect(12, 24, 133, 24));
  // The controls are made in the form's order: the settings walk and the keyboard's focus
  // chain follow it. Each small button comes right after its box, and so lies over the box's
  // right end, as in the form.
  codes_ = EditBox(conditions, "编辑框状态码", MonitorSettings::DefaultText(TextSetting::kStatusCodes),
                   QRect(148, 24, 185, 24));
  pickCodes_ = Button(conditions, "按钮弹出状态列表", QP_T("▼"), QRect(310, 26, 20, 20));
  pickCodes_->installEventFilter(this);
  invertStatus_ = CheckBox(conditions, "选择框取反状态码", QP_T("取反"), false,
                           QRect(343, 24, 56, 24));
  byContent_ = CheckBox(conditions, "选择框按网页内容", QP_T("条件：网页内容"), false,
                        QRect(12, 56, 133, 24));
  content_ = EditBox(conditions, "编辑框网页内容",
                     MonitorSettings::DefaultText(TextSetting::kContent), QRect(148, 56, 185, 24));
  editContent_ = Button(conditions, "按钮输入网页内容", "..", QRect(310, 58, 20, 20));
  invertContent_ = CheckBox(conditions, "选择框取反网页内容", QP_T("取反"), false,
                            QRect(343, 56, 56, 24));

  QGroupBox* operations = Group(this, "分组框2", QP_T("监控操作"), QRect(440, 104, 400, 93));
  Label(operations, "标签1", QP_T("超时秒："), QRect(10, 24, 64, 20));
  timeout_ = EditBox(operations, "编辑框超时秒", "10", QRect(74, 24, 48, 20), "[+-]?[0-9]*");
  Label(operations, "标签2", QP_T("线程数："), QRect(146, 24, 64, 20));
  threads_ = EditBox(operations, "编辑框线程数", "5", QRect(210, 24, 48, 20), "[+-]?[0-9]*");
  Label(operations, "标签3", QP_T("刷新秒："), QRect(274, 24, 64, 20));
  interval_ = EditBox(operations, "编辑框间隔秒", "100", QRect(338, 24, 48, 20),
                      "[+-]?[0-9]*\\.?[0-9]*");
  siteList_ = Button(operations, "按钮输入网站列表", QP_T("输入网站列表.."), QRect(10, 52, 168, 32));
  siteList_->setProperty(kTagProperty, ToQt(MonitorSettings::DefaultText(TextSetting::kSiteList)));
  start_ = Button(operations, "按钮开始监控", parts_.loop.Caption(), QRect(186, 52, 200, 32));

  allSites_ = ReportView(ListId::kAll);
  allSites_->setObjectName(Name("超级列表框"));
  allSites_->setGeometry(16, 211, 824, 309);
  abnormal_ = ReportView(ListId::kAbnormal);
  abnormal_->setObjectName(Name("超级列表框2"));
  abnormal_->setGeometry(16, 528, 824, 184);
  copyAll_ = Button(this, "按钮复制全部", QP_T("复制全部"), QRect(174, 529, 83, 20));
  copyAll_->raise();
  splitStrip_ = new SplitStrip(
      this,
      [this](int top) {
        split_ = SplitForStripTop(size(), top);
        ApplyLayout();
      },
      [this] { SaveSettings(); });
  statusBar_ = new PassStatusBar(this);
  ApplyLayout();

  // Following the run pauses while the user works in a list (follow_guard.h).
  follow_ = new FollowGuard(this);
  follow_->Watch(allSites_);
  follow_->Watch(abnormal_);
  connect(follow_, &FollowGuard::FollowingChanged, this, [this](bool following) {
    statusBar_->SetFollowPaused(!following);
  });
  connect(statusBar_, &PassStatusBar::ResumeClicked, follow_, &FollowGuard::Resume);
  passTimer_ = new QTimer(this);
  passTimer_->setInterval(500);
  connect(passTimer_, &QTimer::timeout, this, &MainWindow::RefreshPassStatus);
  for (QTreeView* view : {allSites_, abnormal_}) view->setItemDelegate(new CutCellTooltip(view));
  // Ctrl+C copies the selected row's address, as a double click does.
  for (QTreeView* view : {allSites_, abnormal_}) {
    auto* copy = new QShortcut(QKeySequence::Copy, view);
    copy->setContext(Qt::WidgetWithChildrenShortcut);
    const ListId list = view == allSites_ ? ListId::kAll : ListId::kAbnormal;
    connect(copy, &QShortcut::activated, this, [this, list] { CopySelected(list); });
  }

  connect(byStatus_, &QCheckBox::clicked, this, &MainWindow::ApplyEnablingRules);
  connect(byContent_, &QCheckBox::clicked, this, &MainWindow::ApplyEnablingRules);
  connect(pickCodes_, &QPushButton::clicked, this, [this] { picker_->Show(QCursor::pos()); });
  connect(editContent_, &QPushButton::clicked, this, &MainWindow::EditContent);
  connect(siteList_, &QPushButton::clicked, this, &MainWindow::EditSiteList);
  connect(start_, &QPushButton::clicked, this, [this] { parts_.loop.Click(); });
  connect(copyAll_, &QPushButton::clicked, this, &MainWindow::CopyAllAbnormal);
  connect(feed_.get(), &ListFeed::RowScrolled, this, [this](int list, int row) {
    if (!follow_->Following()) return;
    QTreeView* view = list == 0 ? allSites_ : abnormal_;
    // A row the filter hides is not scrolled to.
    const int viewRow = (list == 0 ? order_ : abnormalOrder_)->ViewRow(row);
    if (viewRow >= 0) view->scrollTo(view->model()->index(viewRow, 0));
  });
  connect(feed_.get(), &ListFeed::RowSelected, this, [this](int row) {
    if (!follow_->Following()) return;
    const QModelIndex index = allSites_->model()->index(order_->ViewRow(row), 0);
    if (!index.isValid()) return;
    engineSelecting_ = true;
    allSites_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    engineSelecting_ = false;
  });
  auto* detailKey = new QShortcut(QKeySequence(Qt::Key_F4), this);
  connect(detailKey, &QShortcut::activated, this, &MainWindow::ToggleDetail);
  // The filter box takes no room until Ctrl+F opens it over the all-sites list's header.
  filterBox_ = new ListFilterBox(allSites_, *order_);
  auto* findKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
  connect(findKey, &QShortcut::activated, filterBox_, &ListFilterBox::Open);
  // A key and the tray's middle click, not a button: the form's face stays as it is.
  auto* notifyKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), this);
  connect(notifyKey, &QShortcut::activated, this, &MainWindow::EditNotifications);
}

std::string MainWindow::ChosenAddress() const { return chosen_; }

void MainWindow::ToggleDetail() {
  if (detail_ == nullptr) {
    detail_ = new SiteDetailPane(parts_.historyPath, this, parts_.historyDropped);
    detail_->move(geometry().right() + 8, geometry().top());
  }
  if (detail_->isVisible()) {
    detail_->hide();
    return;
  }
  detail_->show();
  detail_->ShowSite(chosen_);
}

void MainWindow::ExportHistory() {
  ExportDialog dialog(!chosen_.empty(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  const ExportChoice choice = dialog.Choice();
  const QString suffix = choice.format == ExportFormat::kCsv ? "csv" : "jsonl";
  const QString path = QFileDialog::getSaveFileName(
      this, ToQt(QP_T("导出")), "history." + suffix, suffix.toUpper() + " (*." + suffix + ")");
  if (path.isEmpty()) return;
  std::string error;
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::vector<std::string> addresses;
  if (!chosen_.empty()) addresses.push_back(TextToUtf8ForDisplay(chosen_));
  if (parts_.historyPath.empty()) {
    parts_.prompter.Show(QP_T("没有保留历史记录，无法导出。"), QP_T("导出"));
  } else if (!ExportHistoryFile(parts_.historyPath, choice, addresses, path.toStdString(), now,
                                &error)) {
    parts_.prompter.Show(QP_T("导出失败：") + error, QP_T("导出"));
  }
}

void MainWindow::SortAllSites(SiteOrder order) {
  // The header's arrow belongs to a column's order; these orders are the menu's.
  if (order == SiteOrder::kAsEntered) {
    allSites_->header()->setSortIndicator(-1, Qt::AscendingOrder);
    order_->OrderBy({});
    return;
  }
  std::string error;
  std::unique_ptr<HistoryReader> reader;
  if (!parts_.historyPath.empty()) reader = HistoryReader::Open(parts_.historyPath, &error);
  if (!reader) {
    parts_.prompter.Show(QP_T("没有可用的历史记录，无法排序。"), QP_T("排序"));
    return;
  }
  const ReportListModel& model = feed_->Model(ListId::kAll);
  std::vector<std::string> addresses;
  addresses.reserve(static_cast<size_t>(model.rowCount()));
  for (int row = 0; row < model.rowCount(); ++row) {
    addresses.push_back(TextToUtf8ForDisplay(model.Address(row)));
  }
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::vector<double> keys;
  if (!SiteOrderKeys(*reader, order, addresses, now, &keys, &error)) {
    parts_.prompter.Show(QP_T("读不到历史记录，无法排序。"), QP_T("排序"));
    return;
  }
  allSites_->header()->setSortIndicator(-1, Qt::AscendingOrder);
  order_->OrderBy(std::move(keys));
}

void MainWindow::HeaderMenu(QTreeView* view, const QPoint& at) {
  QMenu menu;
  QAction* reason = menu.addAction(view->model()->headerData(kColReason, Qt::Horizontal).toString());
  reason->setCheckable(true);
  reason->setChecked(!view->isColumnHidden(kColReason));
  menu.addSeparator();
  QAction* detail = menu.addAction(ToQt(QP_T("网站详情")) + "\tF4");
  QAction* exportAction = menu.addAction(ToQt(QP_T("导出…")));
  QAction* byDownSince = nullptr;
  QAction* byUptime = nullptr;
  QAction* asEntered = nullptr;
  if (view == allSites_) {
    menu.addSeparator();
    byDownSince = menu.addAction(ToQt(QP_T("按异常开始时间排序")));
    byUptime = menu.addAction(ToQt(QP_T("按可用率排序（24小时）")));
    asEntered = menu.addAction(ToQt(QP_T("恢复原顺序")));
  } else {
    menu.addSeparator();
    asEntered = menu.addAction(ToQt(QP_T("恢复原顺序")));
  }
  QAction* chosen = menu.exec(view->header()->mapToGlobal(at));
  if (chosen != nullptr && chosen == asEntered && view == abnormal_) {
    view->header()->setSortIndicator(-1, Qt::AscendingOrder);
    return;
  }
  if (chosen != nullptr && (chosen == byDownSince || chosen == byUptime || chosen == asEntered)) {
    SortAllSites(chosen == byDownSince ? SiteOrder::kDownSince
                 : chosen == byUptime  ? SiteOrder::kUptime
                                       : SiteOrder::kAsEntered);
    return;
  }
  if (chosen == reason) {
    view->setColumnHidden(kColReason, !reason->isChecked());
  } else if (chosen == detail) {
    ToggleDetail();
  } else if (chosen == exportAction) {
    ExportHistory();
  }
}

QTreeView* MainWindow::ReportView(ListId list) {
  auto* view = new QTreeView(this);
  // Either list may be shown sorted, the all-sites list also filtered; the engine's rows are
  // mapped through the proxy.
  auto* proxy = new SiteOrderProxy(feed_->Model(list), 1000, this);
  (list == ListId::kAll ? order_ : abnormalOrder_) = proxy;
  view->setModel(proxy);
  view->setRootIsDecorated(false);
  view->setItemsExpandable(false);
  view->setUniformRowHeights(true);
  view->setAllColumnsShowFocus(true);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setIconSize(QSize(kStatePictureSize, kStatePictureSize));
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  view->header()->setStretchLastSection(false);
  const int widths[kShownColumnCount] = {250, 350, 100, 100, 140};
  for (int column = 0; column < kShownColumnCount; ++column) {
    view->setColumnWidth(column, widths[column]);
  }
  // A click on a header sorts ascending, the next one descending, the third goes back to the
  // engine's order (as "恢复原顺序" does); no arrow before the first click.
  view->header()->setSortIndicator(-1, Qt::AscendingOrder);
  view->header()->setSortIndicatorClearable(true);
  view->setSortingEnabled(true);
  // The header's own menu: the columns added after the seed's, the detail pane, the export.
  view->header()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view->header(), &QWidget::customContextMenuRequested, this,
          [this, view](const QPoint& at) { HeaderMenu(view, at); });
  // The pane follows the site the user picks (by key or by a click, also on the row a run has
  // just selected), not the rows a run selects as it goes.
  const auto picked = [this, list](const QModelIndex& current) {
    if (engineSelecting_ || !current.isValid()) return;
    chosen_ = feed_->Model(list).Address(
        (list == ListId::kAll ? order_ : abnormalOrder_)->SourceRow(current.row()));
    if (detail_ != nullptr && detail_->isVisible()) detail_->ShowSite(chosen_);
  };
  connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this, picked);
  connect(view, &QAbstractItemView::pressed, this, picked);
  connect(view, &QTreeView::customContextMenuRequested, this, [this, list, view](const QPoint& at) {
    // The click has made the row under it the selection; a click beside the rows opens nothing.
    if (!view->indexAt(at).isValid()) return;
    OpenSelected(list);
  });
  connect(view, &QTreeView::doubleClicked, this, [this, list] { CopySelected(list); });
  // A double click beside the rows (below the last one, or in an empty list) copies no row's
  // address: the clipboard gets the empty text, as for a list without a selected row. The view
  // reports only double clicks on a row, so the viewport's own event is watched for the rest.
  view->viewport()->installEventFilter(this);
  return view;
}

void MainWindow::ConnectSettings() {
  auto text = [this](QLineEdit* edit, TextSetting which) {
    connect(edit, &QLineEdit::textChanged, this,
            [this, which](const QString& now) { parts_.settings.SetText(which, FromQt(now)); });
  };
  text(timeout_, TextSetting::kTimeout);
  text(threads_, TextSetting::kThreads);
  text(interval_, TextSetting::kInterval);
  text(codes_, TextSetting::kStatusCodes);
  text(content_, TextSetting::kContent);
  auto check = [this](QCheckBox* box, CheckSetting which) {
    connect(box, &QCheckBox::toggled, this,
            [this, which](bool on) { parts_.settings.SetChecked(which, on); });
  };
  check(byStatus_, CheckSetting::kByStatus);
  check(invertStatus_, CheckSetting::kInvertStatus);
  check(byContent_, CheckSetting::kByContent);
  check(invertContent_, CheckSetting::kInvertContent);
}

void MainWindow::CopySettingsToMonitor() {
  MonitorSettings& s = parts_.settings;
  s.SetText(TextSetting::kTimeout, FromQt(timeout_->text()));
  s.SetText(TextSetting::kThreads, FromQt(threads_->text()));
  s.SetText(TextSetting::kInterval, FromQt(interval_->text()));
  s.SetText(TextSetting::kStatusCodes, FromQt(codes_->text()));
  s.SetText(TextSetting::kContent, FromQt(content_->text()));
  s.SetText(TextSetting::kSiteList, SiteList());
  s.SetChecked(CheckSetting::kByStatus, byStatus_->isChecked());
  s.SetChecked(CheckSetting::kInvertStatus, invertStatus_->isChecked());
  s.SetChecked(CheckSetting::kByContent, byContent_->isChecked());
  s.SetChecked(CheckSetting::kInvertContent, invertContent_->isChecked());
}

void MainWindow::ApplyEnablingRules() {
  const bool status = byStatus_->isChecked();
  codes_->setEnabled(status);
  pickCodes_->setEnabled(status);
  invertStatus_->setEnabled(status);
  const bool content = byContent_->isChecked();
  content_->setEnabled(content);
  editContent_->setEnabled(content);
  invertContent_->setEnabled(content);
}

void MainWindow::SaveSettings() {
  if (parts_.saveRestore) parts_.saveRestore(this, false);
  if (parts_.writePlacement) {
    parts_.writePlacement(
        {width(), height(), static_cast<int>(std::lround(split_ * 1000.0))});
  }
}

void MainWindow::ApplyLayout() {
  if (statusBar_ == nullptr) return;
  const WindowLayout layout = LayoutFor(size(), split_);
  // The strip's line and the banner's glide span the window, however wide it is.
  header_->resize(std::max(kHeaderWidth, width()), header_->height());
  allSites_->setGeometry(layout.allSites);
  abnormal_->setGeometry(layout.abnormal);
  copyAll_->setGeometry(layout.copyAll);
  splitStrip_->setGeometry(layout.splitter);
  statusBar_->setGeometry(layout.statusBar);
}

void MainWindow::RefreshPassStatus() {
  if (parts_.passStatus) statusBar_->SetPassText(parts_.passStatus());
}

void MainWindow::SeenChanged() {
  const bool seen = isVisible() && !isMinimized();
  header_->SetShown(seen);
  feed_->SetShown(seen);
}

void MainWindow::SetStartCaption(const std::string& caption) { start_->setText(ToQt(caption)); }

std::string MainWindow::SiteList() const {
  return FromQt(siteList_->property(kTagProperty).toString());
}

void MainWindow::SetSiteList(std::string_view text) {
  siteList_->setProperty(kTagProperty, ToQt(text));
  parts_.settings.SetText(TextSetting::kSiteList, text);
}

int MainWindow::SelectedRow(ListId list) const {
  const QTreeView* view = list == ListId::kAll ? allSites_ : abnormal_;
  const QModelIndexList rows = view->selectionModel()->selectedRows();
  if (rows.isEmpty()) return -1;
  return (list == ListId::kAll ? order_ : abnormalOrder_)->SourceRow(rows.first().row());
}

// The row the user chose, read from the model the view shows: between two refreshes the
// abnormal list may already have moved on.
void MainWindow::OpenSelected(ListId list) {
  const int row = SelectedRow(list);
  if (row < 0) return;
  OpenAddress(feed_->Model(list).Address(row), parts_.opener);
}

void MainWindow::CopySelected(ListId list) {
  CopyText(feed_->Model(list).Address(SelectedRow(list)));
}

void MainWindow::CopyAllAbnormal() {
  CopyText(AbnormalAddressesText(parts_.lists));
  copyAll_->setText(ToQt(QP_T("已复制")));
  PumpingWait(parts_.pump, 1000);
  copyAll_->setText(ToQt(QP_T("复制全部")));
}

void MainWindow::ShowHelp() {
  TextEntryArgs args;
  args.initialText = HelpText();
  args.title = QP_T("疑点说明");
  args.owner = this;
  OpenTextEntry(args, nullptr, parts_.prompter, parts_.chooseFiles);
}

void MainWindow::EditSiteList() {
  TextEntryArgs args;
  args.initialText = SiteList();
  args.title = QP_T("请输入网站地址列表：");
  std::string result;
  if (OpenTextEntry(args, &result, parts_.prompter, parts_.chooseFiles)) SetSiteList(result);
}

void MainWindow::EditContent() {
  TextEntryArgs args;
  args.initialText = FromQt(content_->text());
  args.prompt = QP_T("如【根据相关法律法规和政策，部分搜索结果未予显示。】：");
  args.title = QP_T("输入一段在网页中会出现的文字或代码");
  args.owner = this;
  std::string result;
  if (OpenTextEntry(args, &result, parts_.prompter, parts_.chooseFiles)) {
    content_->setText(ToQt(result));
  }
}

void MainWindow::EndRun() {
  // Checks still running would write into lists that are about to go; they are told to give
  // up and waited for, and the run loop beneath this handler leaves without its message.
  if (parts_.shutdown) {
    parts_.shutdown();
  } else {
    parts_.loop.Abandon();
  }
}

void MainWindow::AskToQuit() {
  if (quitting_) return;
  if (!parts_.prompter.Ask(QP_T("确定要退出 ") + ProgramName() + QP_T(" ？"), ProgramName(),
                           Prompter::Buttons::kOkCancel)) {
    return;
  }
  quitting_ = true;
  tray_->Remove();
  SaveSettings();
  EndRun();
  hide();
  // The form processes the pending window events before it ends the program: the hide and the
  // tray icon's removal reach the desktop before the event loop stops.
  QApplication::processEvents();
  QApplication::exit(0);
}

void MainWindow::EditNotifications() {
  if (editingNotifications_ || quitting_ || !notifyAccess_.read || !notifyAccess_.apply) return;
  editingNotifications_ = true;
  NotifyChoices choices = notifyAccess_.read();
  if (EditNotifyChoices(&choices, this)) notifyAccess_.apply(choices);
  editingNotifications_ = false;
}

void MainWindow::FlushLists() { feed_->Flush(); }

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  tray_->Install();
  SeenChanged();
  passTimer_->start();
  RefreshPassStatus();
}

void MainWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Hidden in the tray the window draws nothing: no banner steps, no status text.
  SeenChanged();
  passTimer_->stop();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    SeenChanged();
    if (isMinimized() || !isVisible()) {
      passTimer_->stop();
    } else {
      passTimer_->start();
    }
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ApplyLayout();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!quitting_) {
    quitting_ = true;
    SaveSettings();
    EndRun();
    tray_->Remove();
  }
  event->accept();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pickCodes_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
    // Empties the box, whether or not codes are in it or the condition is on; a disabled
    // button takes no input, so it leaves the box alone.
    if (pickCodes_->isEnabled()) picker_->Clear();
    return true;
  }
  if (event->type() == QEvent::MouseButtonDblClick &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    for (QTreeView* view : {allSites_, abnormal_}) {
      if (watched == view->viewport() &&
          !view->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).isValid()) {
        CopyText(std::string());
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace qp
