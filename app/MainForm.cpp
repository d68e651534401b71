#include "MainForm.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractListModel>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QToolButton>
#include <QWidgetAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Aliases.h"
#include "AppFiles.h"
#include "BkList.h"
#include "DrawUtils.h"
#include "ExceptionInfoForm.h"
#include "HeaderControl.h"
#include "LoadCountsText.h"
#include "LongOperation.h"
#include "MessageBox.h"
#include "NumText.h"
#include "PLog.h"
#include "Questions.h"
#include "RowExport.h"
#include "RowText.h"
#include "SplitCommand.h"
#include "StateStore.h"
#include "StrFuncs.h"
#include "ZMenus.h"

namespace {

ZStorageLink* gLink = nullptr;

constexpr unsigned kOneLine = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;

struct SectionLayout {
  const char* text;
  int width;
  bool clickable;
  bool autoSize;
  TAlignment alignment;
};
// The last column shown stretches over the room the others leave.
constexpr SectionLayout kSections[6] = {
    {"Site", 200, true, false, taLeftJustify}, {"Url", 172, false, false, taLeftJustify},
    {"Host", 150, true, false, taCenter},      {"Size", 70, true, false, taCenter},
    {"Date", 140, true, false, taCenter},      {"Requests", 64, true, false, taCenter},
};

// The pause after the last key typed in "Find" before the search runs.
constexpr int kFindPauseMs = 200;

constexpr int kFormMinWidth = 740;
// The width of the window at the first start: every column at its width.
constexpr int kFormFirstWidth = 900;

// Rows whose selection follows them across a change of the rows; a larger
// selection (Ctrl+A on millions) keeps its current row only.
constexpr size_t kKeptSelection = 100000;

// "Sort by" items and the column check boxes carry these tags plus the column.
constexpr int kSortTag = 200;
constexpr int kColumnTag = 300;

constexpr const char* kModeItems[4] = {"By Site", "By address", "By date", nullptr};

// The cells of a filter value item: a positive edge counts from the item's
// left, any other from its right; a right edge counted from the right moves
// 5 more pixels to the left.
constexpr int kItemEdges[4] = {2, -250, -150, -2};

// The tooltip of "From" or "To" while its text is right.
const char* RangeFieldTip(bool endOfRange) {
  return endOfRange ? "The last minute (or day) of the time range; empty: open"
                    : "The first minute (or day) of the time range; empty: open";
}

std::string Grouped(int64_t value) {
  char digits[32];
  IntToText(value, digits, 10, sizeof digits);
  return GroupDigits(digits, ',');
}

// Paths and texts as the list draws them, stray bytes as Latin-1.
QString Qs(std::string_view text) { return BytesToQString(text); }

// A count in readable units: 1,234,567 as "1.2 M".
std::string CountToReadable(uint64_t count) {
  static constexpr const char* kUnits[] = {"", " K", " M", " G", " T", " P", " E"};
  if (count < 1000) return std::to_string(count);
  int unit = 0;
  double value = double(count);
  while (value >= 999.95 && unit + 1 < int(std::size(kUnits))) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, value < 99.95 ? "%.1f%s" : "%.0f%s", value, kUnits[unit]);
  return text;
}

// "dd-mm-yyyy" as "yyyy-mm-dd"; any other text as it is.
std::string IsoDay(std::string_view day) {
  if (day.size() != 10 || day[2] != '-' || day[5] != '-') return std::string(day);
  return std::string(day.substr(6, 4)) + "-" + std::string(day.substr(3, 2)) + "-" + std::string(day.substr(0, 2));
}

// "description|mask|..." to Qt's "description (mask mask)" entries. "*.*" means
// every file on the platform the filters were written for.
QStringList NameFilters(const std::string& filter) {
  QStringList parts = QString::fromStdString(filter).split('|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList masks = parts[i + 1].split(';', Qt::SkipEmptyParts);
    for (QString& mask : masks)
      if (mask == "*.*") mask = "*";
    out << QStringLiteral("%1 (%2)").arg(parts[i], masks.join(' '));
  }
  return out;
}

// The header with its sort marks: image 0 an ascending, image 1 a descending sort.
class TSortHeader : public THeaderControl {
 public:
  using THeaderControl::THeaderControl;

 protected:
  void paintEvent(QPaintEvent* event) override {
    THeaderControl::paintEvent(event);
    QPainter painter(this);
    TCanvas dc(&painter);
    constexpr int kImage = 15, kArrow = 4;
    for (int i = 0; i < SectionCount(); ++i) {
      THeaderSection* s = Section(i);
      if (s->ImageIndex() < 0 || s->Width() < kImage + 4) continue;
      const int left = s->Right() - kImage - 2;
      const int top = (height() - kImage) / 2;
      DrawArrow(dc, left + (kImage - 2 * kArrow) / 2, top + (kImage - kArrow) / 2, kArrow, clBtnShadow,
                s->ImageIndex() == 0 ? 1 : 2);
    }
  }
};

// Takes a widget's context menu events of the keyboard (the Menu key) for open.
class KeyboardMenuFilter : public QObject {
 public:
  KeyboardMenuFilter(QObject* parent, std::function<void()> open) : QObject(parent), open_(std::move(open)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ContextMenu ||
        static_cast<QContextMenuEvent*>(event)->reason() != QContextMenuEvent::Keyboard)
      return QObject::eventFilter(watched, event);
    open_();
    return true;
  }

 private:
  std::function<void()> open_;
};

// A drop-down list whose items and closed face are drawn by its owner.
class TOwnerDrawCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void(TCanvas& dc, int index, const MyRect& rect)> drawItem;

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 || !drawItem) return;
    const QRect edit = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    TCanvas dc(&painter);
    dc.Font.Assign(font());
    dc.Font.Color = clWindowText;
    dc.Brush.Color = clWindow;
    drawItem(dc, currentIndex(), MyRect::FromQRect(edit));
  }
};

class TOwnerDrawDelegate : public QStyledItemDelegate {
 public:
  TOwnerDrawDelegate(TOwnerDrawCombo* combo, int itemHeight)
      : QStyledItemDelegate(combo), combo_(combo), itemHeight_(itemHeight) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!combo_->drawItem) return;
    TCanvas dc(painter);
    dc.Font.Assign(option.font);
    const bool selected = option.state & QStyle::State_Selected;
    dc.Brush.Color = selected ? clHighlight : clWindow;
    dc.Font.Color = selected ? clHighlightText : clWindowText;
    combo_->drawItem(dc, index.row(), MyRect::FromQRect(option.rect));
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return QSize(option.rect.width(), std::max(itemHeight_, option.fontMetrics.height() + 2));
  }

 private:
  TOwnerDrawCombo* combo_;
  int itemHeight_;
};

QLabel* TotalLabel(QWidget* parent) {
  auto* label = new QLabel("0", parent);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setAutoFillBackground(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(palette);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setMinimumWidth(100);
  // As high as the fields beside them, whatever the rows of the pane give.
  label->setFixedHeight(QLineEdit().sizeHint().height());
  return label;
}

QPlainTextEdit* Memo(QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setReadOnly(true);
  memo->setAcceptDrops(false);
  return memo;
}

QLineEdit* Field(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setReadOnly(true);
  edit->setAcceptDrops(false);
  return edit;
}

// Closes the modal dialog now shown without a choice: a box that takes no
// cancel answers No. The command that showed it then goes on to its end.
void DismissModalDialog() {
  auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  if (!dialog) return;
  dialog->reject();
  if (dialog->isVisible()) dialog->done(IDNO);
}

// ---- closing on signals ---------------------------------------------------

int gSignalPipe[2] = {-1, -1};

void OnCloseSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t written = write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

class SignalCloser : public QObject {
 public:
  explicit SignalCloser(QObject* parent) : QObject(parent), notifier_(gSignalPipe[0], QSocketNotifier::Read, this) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
    connect(&dismiss_, &QTimer::timeout, this, [this] { Dismiss(); });
  }
  QPointer<QWidget> target;
  QPointer<QWidget> signalled;  // the window a signal closes: it asks nothing more

 private:
  void Drain() {
    char bytes[64];
    while (read(gSignalPipe[0], bytes, sizeof bytes) > 0) {
    }
    if (!target) return;
    signalled = target;
    // Until the window and every dialog are gone, dialogs up now or opened by
    // the running command are closed without a choice, so that the command
    // returns and the close goes through.
    dismiss_.start(50);
    target->close();
  }
  void Dismiss() {
    if (!target || (target->isHidden() && !QApplication::activeModalWidget())) {
      dismiss_.stop();
      return;
    }
    DismissModalDialog();
  }
  QSocketNotifier notifier_;
  QTimer dismiss_;
};

QPointer<SignalCloser> gCloser;

}  // namespace

// ---- free helpers -----------------------------------------------------------

ZStorageLink* AppStorageLink() { return gLink; }

std::string FolderWithSlash(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void CloseOnSignals(QWidget* window) {
  if (!window) {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    if (gCloser) gCloser->target = nullptr;
    return;
  }
  if (gSignalPipe[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
    return;
  if (!gCloser) gCloser = new SignalCloser(qApp);
  gCloser->target = window;
  struct sigaction action = {};
  action.sa_handler = &OnCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

bool ZFileDialog::Execute(QWidget* owner) {
  QFileDialog dialog(owner, QString::fromStdString(title), QString::fromStdString(initialDir));
  // Qt's own dialog: the same on every desktop, and it keeps the filter index.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  const QStringList filters = folder ? QStringList() : NameFilters(filter);
  if (!folder) dialog.setNameFilters(filters);
  if (filterIndex >= 1 && filterIndex <= filters.size()) dialog.selectNameFilter(filters[filterIndex - 1]);
  if (folder) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
  } else if (save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(QString::fromStdString(defaultExt));
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return false;
  fileName = QFile::encodeName(files.front()).toStdString();
  const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
  if (chosen >= 0) filterIndex = int(chosen) + 1;
  return true;
}

// ---- the window -------------------------------------------------------------

class TMainForm::Busy {
 public:
  explicit Busy(TMainForm* form) : form_(form) { ++form_->busy_; }
  ~Busy() {
    if (--form_->busy_ > 0 || !form_->closePending_) return;
    form_->closePending_ = false;
    QTimer::singleShot(0, form_, [form = form_] { form->close(); });
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  TMainForm* form_;
};

// The items of cbItem, read from the model's filter values; their text is
// what the items show, so that typing in the list finds what is shown.
class TMainForm::FilterValues : public QAbstractListModel {
 public:
  FilterValues(LogModel& model, TMainForm* form, QObject* parent)
      : QAbstractListModel(parent), model_(model), form_(form) {}
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : count_; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= count_) return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    return form_->FilterValueShown(index.row());
  }
  void Reset() {
    beginResetModel();
    count_ = model_.FilterValueCount();
    endResetModel();
  }

 private:
  LogModel& model_;
  TMainForm* form_;
  int count_ = 0;
};

class TMainForm::KeepSelection {
 public:
  explicit KeepSelection(TMainForm* form) : form_(form) {
    if (form_->keepDepth_++ > 0) return;
    outer_ = true;
    const int current = form_->list->ItemIndex();
    if (current < 0) return;
    keys_.push_back(form_->model_.KeyOfRow(current));
    const std::vector<int> rows = form_->list->SelectedIndexes();
    if (rows.size() > kKeptSelection) return;
    for (int row : rows)
      if (row != current) keys_.push_back(form_->model_.KeyOfRow(row));
  }
  ~KeepSelection() {
    if (--form_->keepDepth_ > 0 || !outer_ || form_->closed_) return;
    RunCommand(nullptr, [this] { Restore(); });
  }
  KeepSelection(const KeepSelection&) = delete;
  KeepSelection& operator=(const KeepSelection&) = delete;

 private:
  void Restore() {
    if (keys_.empty()) return;
    const std::vector<int> rows = form_->model_.FindRows(keys_);
    // The current row where its record is now; gone, the first other one
    // still shown; none: no selection.
    int current = rows[0];
    std::vector<int> others;
    for (size_t i = 1; i < rows.size(); ++i) {
      if (rows[i] < 0) continue;
      if (current < 0)
        current = rows[i];
      else
        others.push_back(rows[i]);
    }
    form_->list->SelectRows(current, others);
    form_->listClick();
  }

  TMainForm* form_;
  bool outer_ = false;
  std::vector<LogModel::RowKey> keys_;
};

TMainForm::TMainForm(QWidget* parent, TMainFormHooks formHooks) : QMainWindow(parent), hooks(std::move(formHooks)) {
  ZExceptionDialog1.SetOptions(kAllExceptOptions);
  InstallCrashWindow();
  model_.SetObserver(this);
  model_.SetOwner(static_cast<QWidget*>(this));
  // A host is found by its name too while the names are shown.
  model_.SetHostShownText([this](std::string_view host) { return UseNames() ? ApplyNames(aliases, host) : std::string(); });
  BuildControls();
  BuildMenus();

  cfg.SetAutoLoad(false);
  cfg.SetAutoSave(false);
  cfg.SetFileName(platform::AppFilePath(platform::AppFileKind::afConfig, "qrlog.zcfg").c_str());

  for (int i = 0; i < kLogFormatCount; ++i) {
    char caption[128];
    FormatTo(caption, sizeof caption, "&%c. Load %s files...", '1' + i, kLogFormats[i].name);
    ZMenuItem* item = mnuLoad->Add(QString::fromUtf8(caption));
    item->setProperty("tag", 1000 + i);
    item->OnClick = Guarded(this, [this](ZMenuItem* sender) { idLoad(sender); });
    taggedItems_.push_back(item);
  }

  link_ = std::make_unique<ZStorageLink>();
  link_->SetStorage(&cfg);
  link_->SetKeyPath("IDE");
  gLink = link_.get();

  cfg.Load();  // a missing or unreadable file leaves the defaults
  ApplyReadOptions();
  ApplyDisplayOptions();
  if (hooks.loadNames) hooks.loadNames(*this);
  // The widths are kept in the units of the form's design font; the digits
  // of the list's font decide their size on screen, and the window's.
  digitWidth_ = DigitWidth(list->Font().ToQFont());
  setMinimumWidth(DesignToScreen(kFormMinWidth, digitWidth_));
  resize(DesignToScreen(kFormFirstWidth, digitWidth_), height());
  RestoreFormPlacement(link_->OpenKey("MainWindow"), this);
  for (int i = 0; i < header->SectionCount() && i < kColumns; ++i) {
    char key[16];
    FormatTo(key, sizeof key, "Header%d", i);
    headerUnits_[i] = ColumnUnitsInRange(link_->ReadUInt(key, kSections[i].width));
    header->Section(i)->SetWidth(DesignToScreen(headerUnits_[i], digitWidth_));
  }
  // The hidden columns, one bit each; a file without the key shows them all.
  const uint32_t hidden = link_->ReadUInt("HiddenColumns", 0);
  for (int i = 0; i < kColumns; ++i)
    if (hidden & (1u << i)) SetColumnVisible(i, false);
  FormCreate();
}

TMainForm::~TMainForm() {
  if (closePending_ || busy_ > 0) SetLongOperationsClosing(false);
  model_.SetObserver(nullptr);
  if (gLink == link_.get()) gLink = nullptr;
  link_.reset();
  delete ZMainMenu1;
  ZMainMenu1 = nullptr;
}

void TMainForm::BuildControls() {
  setWindowTitle("Log list viewer");
  QFont formFont = font();
  formFont.setPointSize(8);
  setFont(formFont);
  setAcceptDrops(true);

  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Top bar: "Group by", "Filter by", "Filter value".
  auto* top = new QWidget(central);
  top->setFixedHeight(42);
  auto* bar = new QGridLayout(top);
  bar->setContentsMargins(4, 2, 4, 2);
  bar->setHorizontalSpacing(8);
  bar->setVerticalSpacing(1);
  cbCollapse = new QComboBox(top);
  cbCollapse->addItem("<do not collapse>");
  cbGroup = new QComboBox(top);
  cbGroup->addItem("<do not filter>");
  for (int i = 0; kModeItems[i]; ++i) {
    cbCollapse->addItem(kModeItems[i]);
    cbGroup->addItem(kModeItems[i]);
  }
  cbCollapse->setFixedWidth(161);
  cbGroup->setFixedWidth(161);
  auto* itemCombo = new TOwnerDrawCombo(top);
  itemCombo->drawItem = [this](TCanvas& dc, int index, const MyRect& rect) { cbItemDrawItem(dc, index, rect); };
  filterValues_ = new FilterValues(model_, this, itemCombo);
  itemCombo->setModel(filterValues_);
  itemCombo->setItemDelegate(new TOwnerDrawDelegate(itemCombo, 15));
  itemCombo->setMaxVisibleItems(20);
  // A drop-down list rather than the style's menu-like popup, which shows every item.
  itemCombo->setStyleSheet("QComboBox { combobox-popup: 0; }");
  itemCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  if (auto* view = qobject_cast<QListView*>(itemCombo->view())) view->setUniformItemSizes(true);
  cbItem = itemCombo;
  txtFilterItem = new QLabel("Filter value", top);
  bar->addWidget(new QLabel("Group by", top), 0, 0);
  bar->addWidget(cbCollapse, 1, 0);
  bar->addWidget(new QLabel("Filter by", top), 0, 1);
  bar->addWidget(cbGroup, 1, 1);
  bar->addWidget(txtFilterItem, 0, 2);
  bar->addWidget(cbItem, 1, 2);
  bar->setColumnStretch(2, 1);

  // "Find", "From" and "To": the search and the time range.
  edtFind = new QLineEdit(top);
  edtFind->setObjectName("edtFind");
  edtFind->setClearButtonEnabled(true);
  edtFind->setPlaceholderText("site, URL or host");
  edtFind->setMinimumWidth(120);
  edtFind->setMaximumWidth(260);
  edtFind->setToolTip("Keeps the rows whose site, URL or host contains the text (Ctrl+K)");
  findTimer = new QTimer(this);
  findTimer->setSingleShot(true);
  connect(findTimer, &QTimer::timeout, this, Guarded(this, [this] { ApplyFind(); }));
  connect(edtFind, &QLineEdit::textChanged, this, [this] {
    // A pass under way for the text before stops at once; the new text runs once typing pauses.
    model_.CancelPass();
    findTimer->start(kFindPauseMs);
  });
  // The second line of the bar: the search and the time range, each field
  // after its caption.
  auto* findBar = new QWidget(central);
  findBar->setFixedHeight(26);
  auto* line = new QHBoxLayout(findBar);
  line->setContentsMargins(4, 1, 4, 3);
  line->setSpacing(4);
  line->addWidget(new QLabel("Find", findBar));
  edtFind->setParent(findBar);
  line->addWidget(edtFind, 1);
  auto rangeField = [this, findBar, line](const char* caption, bool endOfRange) {
    line->addSpacing(8);
    line->addWidget(new QLabel(caption, findBar));
    auto* edit = new QLineEdit(findBar);
    edit->setObjectName(endOfRange ? "edtTo" : "edtFrom");
    edit->setPlaceholderText("YYYY-MM-DD HH:MM");
    edit->setFixedWidth(124);
    edit->setToolTip(RangeFieldTip(endOfRange));
    line->addWidget(edit);
    QToolButton* button = CalendarButton(findBar, edit, endOfRange);
    line->addWidget(button);
    connect(edit, &QLineEdit::editingFinished, this, Guarded(this, [this] { ApplyTimeRange(); }));
    return std::make_pair(edit, button);
  };
  std::tie(edtFrom, btnFromCalendar) = rangeField("From", false);
  std::tie(edtTo, btnToCalendar) = rangeField("To", true);
  line->addStretch(1);
  connect(cbCollapse, &QComboBox::currentIndexChanged, this, Guarded(this, [this] { cbCollapseChange(); }));
  connect(cbGroup, &QComboBox::currentIndexChanged, this, Guarded(this, [this] { cbGroupChange(); }));
  connect(cbItem, &QComboBox::currentIndexChanged, this, Guarded(this, [this] { cbItemChange(); }));

  // The list under its header.
  auto* listPane = new QWidget;
  auto* listLayout = new QVBoxLayout(listPane);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(0);
  header = new TSortHeader(listPane);
  for (const SectionLayout& column : kSections) {
    THeaderSection* s = header->AddSection(column.text, column.width);
    s->SetAllowClick(column.clickable);
    s->SetAlignment(column.alignment);
    s->SetAutoSize(column.autoSize);
  }
  header->OnSectionClick =
      Guarded(this, [this](THeaderControl*, THeaderSection* section) { headerSectionClick(section); });
  header->SetStretchLast(true);
  // Where the window is too narrow for every column, the Url gives up
  // width, down to a few letters, before the columns after it go out of view.
  header->Section(1)->SetSqueeze(true);
  header->Section(1)->SetMinWidth(40);
  // The header's popup shows and hides the columns.
  ppColumns = new QMenu(this);
  for (int i = 0; i < kColumns; ++i) {
    QAction* action = ppColumns->addAction(kSections[i].text);
    action->setCheckable(true);
    action->setChecked(true);
    action->setProperty("tag", kColumnTag + i);
    connect(action, &QAction::triggered, this, Guarded(this, [this, i](bool on) { SetColumnVisible(i, on); }));
  }
  connect(ppColumns, &QMenu::aboutToShow, this, [this] {
    const QList<QAction*> actions = ppColumns->actions();
    int shown = 0;
    for (int i = 0; i < kColumns; ++i) shown += ColumnVisible(i) ? 1 : 0;
    for (int i = 0; i < kColumns && i < actions.size(); ++i) {
      actions[i]->setChecked(ColumnVisible(i));
      actions[i]->setEnabled(!(shown == 1 && ColumnVisible(i)));  // one column always stays
    }
  });
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ppColumns->popup(header->mapToGlobal(at)); });
  list = new ZBkList(listPane);
  list->SetOptions(ZBkListOptions{bkoVirtual, bkoTrackItem, bkoColLines, bkoShowSelection});
  // Shift and Ctrl with clicks and keys select several rows for Ctrl+C.
  list->SetMultiSelect(true);
  list->SetItemHeight(14);
  list->SetBkColor(clWindow);
  list->SetRowGrid(psClear);
  list->SetColGrid(psDot);
  list->SetSectionDelimiters(";");
  list->SetHeader(header);
  list->OnClick = Guarded(this, [this](ZCustomBkList*) { listClick(); });
  list->OnDrawItemSection = [this](ZCustomBkList* sender, TCanvas& dc, int index, THeaderSection* section,
                                   const MyRect& rect, TOwnerDrawState state) {
    return listDrawItemSection(sender, dc, index, section, rect, state);
  };
  listLayout->addWidget(header);
  listLayout->addWidget(list, 1);

  // Bottom pane: totals on the left, the details of the current row beside them.
  auto* bottom = new QWidget;
  auto* pane = new QGridLayout(bottom);
  pane->setContentsMargins(4, 4, 4, 4);
  pane->setHorizontalSpacing(6);
  pane->setVerticalSpacing(3);
  txtCount = TotalLabel(bottom);
  txtSkipped = TotalLabel(bottom);
  txtFiltered = TotalLabel(bottom);
  txtSize = TotalLabel(bottom);
  edtFullUrl = Field(bottom);
  edtSize = Field(bottom);
  edtTime = Field(bottom);
  edtRequests = Field(bottom);
  edtRequests->setText("0");
  edtSite = Memo(bottom);
  edtHost = Memo(bottom);
  edtUrl = Memo(bottom);
  edtUrl->setLineWrapMode(QPlainTextEdit::NoWrap);
  edtSize->setText("0");
  auto label = [bottom](const char* text) { return new QLabel(text, bottom); };
  pane->addWidget(label("Loaded"), 0, 0);
  pane->addWidget(txtCount, 0, 1);
  pane->addWidget(label("Skipped"), 1, 0);
  pane->addWidget(txtSkipped, 1, 1);
  pane->addWidget(label("Filtered"), 2, 0);
  pane->addWidget(txtFiltered, 2, 1);
  pane->addWidget(label("Size"), 3, 0);
  pane->addWidget(txtSize, 3, 1);
  pane->addWidget(label("Full"), 0, 2);
  pane->addWidget(edtFullUrl, 0, 3, 1, 5);
  pane->addWidget(label("Site"), 1, 2, Qt::AlignTop);
  pane->addWidget(edtSite, 1, 3, 2, 1);
  pane->addWidget(label("Host"), 1, 4, Qt::AlignTop);
  pane->addWidget(edtHost, 1, 5, 2, 1);
  pane->addWidget(label("Url"), 1, 6, Qt::AlignTop);
  pane->addWidget(edtUrl, 1, 7, 3, 1);
  pane->addWidget(label("Size"), 3, 2);
  pane->addWidget(edtSize, 3, 3);
  pane->addWidget(label("Time"), 3, 4);
  pane->addWidget(edtTime, 3, 5);
  pane->addWidget(label("Requests"), 4, 2);
  pane->addWidget(edtRequests, 4, 3);
  // Site and host keep their width; the URL list takes what the window gives.
  for (QWidget* w : {static_cast<QWidget*>(edtSite), static_cast<QWidget*>(edtHost),
                     static_cast<QWidget*>(edtSize), static_cast<QWidget*>(edtTime),
                     static_cast<QWidget*>(edtRequests)})
    w->setFixedWidth(170);
  pane->setColumnStretch(7, 1);

  splitter = new QSplitter(Qt::Vertical, central);
  splitter->setHandleWidth(5);
  splitter->addWidget(listPane);
  splitter->addWidget(bottom);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 0);
  splitter->setCollapsible(0, false);
  splitter->setSizes({450, 150});

  outer->addWidget(top);
  outer->addWidget(findBar);
  outer->addWidget(splitter, 1);
  setCentralWidget(central);
  setMinimumWidth(kFormMinWidth);
  resize(kFormMinWidth, 680);

  // Popup of the list.
  ppSiteList = new QMenu(this);
  QMenu* filterTo = ppSiteList->addMenu("Filter to current item");
  constexpr const char* kFilterItems[3] = {"Site", "User address", "Date"};
  for (int k = 0; k < 3; ++k) {
    QAction* action = filterTo->addAction(kFilterItems[k]);
    action->setProperty("tag", k + 1);
    connect(action, &QAction::triggered, this, Guarded(this, [this, action] { idSetFilter(Tag(action)); }));
    ppFilter[k] = action;
  }
  connect(ppSiteList, &QMenu::aboutToShow, this, Guarded(this, [this] { ppSiteListPopup(); }));
  // The scroll area takes its viewport's context menu events; the point is the viewport's.
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list, &QWidget::customContextMenuRequested, this, Guarded(this, [this](const QPoint& at) {
            ppSiteList->popup(list->viewport()->mapToGlobal(at));
          }));
  // A menu asked for from the keyboard opens at the current row, not at the pointer.
  list->installEventFilter(new KeyboardMenuFilter(list, [this] { RunCommand(this, [this] { PopupAtCurrentRow(); }); }));

  // "/" in the list: to the "Find" box (Ctrl+K is a menu item's). Ctrl+C in the list: copy.
  list->OnKeyDown = [this](ZCustomBkList*, int& key, TShiftState shift) {
    if (key == Qt::Key_Slash) {
      key = 0;
      FocusFind();
    } else if (key == Qt::Key_C && (shift & ssCtrl)) {
      key = 0;
      RunCommand(this, [this] { idCopyRows(); });
    } else if (key == Qt::Key_Menu || (key == Qt::Key_F10 && (shift & ssShift))) {
      // The popup of the current row, as a right click on it gives it.
      key = 0;
      RunCommand(this, [this] { PopupAtCurrentRow(); });
    }
  };

  open.title = "Select file to load...";
  save.save = true;
  save.defaultExt = "txt";
  save.filter = "All files|*.*";
}

void TMainForm::BuildMenus() {
  ZMainMenu1 = new ZMainMenu(this);
  ZMainMenu1->OnMenuItemCheck =
      Guarded(this, [this](ZMainMenu*, ZMenuItem* item) { ZMainMenu1MenuItemCheck(item); });
  ZMenuItem* mnuList = ZMainMenu1->Items()->Add("&List");
  mnuLoad = mnuList->Add("&Load");
  ZMenuItem* mnuSplit = mnuList->Add("&Split log files");
  mnuSplit->Add("&1. Days...")->OnClick = Guarded(this, [this](ZMenuItem*) { D2Click(); });
  mnuSplit->Add("&2. Weeks...")->OnClick = Guarded(this, [this](ZMenuItem*) { N1Click(); });
  mnuSplit->Add("&3. Decads...")->OnClick = Guarded(this, [this](ZMenuItem*) { D1Click(); });
  mnuSplit->Add("&4. Months...")->OnClick = Guarded(this, [this](ZMenuItem*) { M1Click(); });
  ZMenuItem* clear = mnuList->Add("&Clear list...");
  clear->OnClick = Guarded(this, [this](ZMenuItem*) { idClear(); });
  mnuList->SubMenu()->insertSeparator(clear->Action());
  mnuList->SubMenu()->addSeparator();
  mnuExport = mnuList->Add("&Export shown rows...");
  mnuExport->OnClick = Guarded(this, [this](ZMenuItem*) { idExportRows(); });
  mnuList->Add("&Find", QKeySequence(Qt::CTRL | Qt::Key_K))->OnClick = [this](ZMenuItem*) { FocusFind(); };
  ZMenuItem* quit = mnuList->Add("&Quit", QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->OnClick = [this](ZMenuItem*) { close(); };
  mnuList->SubMenu()->insertSeparator(quit->Action());

  ZMenuItem* mnuOptions = ZMainMenu1->Items()->Add("&Options");
  mnuOptions->Add("Configuration...", QKeySequence(Qt::CTRL | Qt::Key_F))->OnClick =
      Guarded(this, [this](ZMenuItem*) { idConfigure(); });
  mnuOptions->Add("Edit source names...", QKeySequence(Qt::CTRL | Qt::Key_N))->OnClick =
      Guarded(this, [this](ZMenuItem*) { idNamesEdit(); });
  ZMenuItem* showNames = mnuOptions->Add("Show source names", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
  showNames->setProperty("tag", 100);
  showNames->OnClick = Guarded(this, [this](ZMenuItem*) { idShowNames(); });
  mnuOptions->SubMenu()->insertSeparator(showNames->Action());
  taggedItems_.push_back(showNames);

  // "View": the sort and the columns from the keyboard.
  ZMenuItem* mnuView = ZMainMenu1->Items()->Add("&View");
  ZMenuItem* mnuSort = mnuView->Add("&Sort by");
  ZMenuItem* mnuColumns = mnuView->Add("&Columns");
  constexpr const char* kSortItems[kColumns] = {"&Site", "&Url", "&Host", "Si&ze", "&Date", "&Requests"};
  for (int i = 0; i < kColumns; ++i) {
    ZMenuItem* sort = mnuSort->Add(kSortItems[i], QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)));
    sort->setProperty("tag", kSortTag + i);
    sort->OnClick = Guarded(this, [this, i](ZMenuItem*) { idSortBy(i); });
    taggedItems_.push_back(sort);
    ZMenuItem* column = mnuColumns->Add(kSortItems[i]);
    column->setProperty("tag", kColumnTag + i);
    column->OnClick = Guarded(this, [this, i](ZMenuItem*) { SetColumnVisible(i, !ColumnVisible(i)); });
    taggedItems_.push_back(column);
  }
}

int TMainForm::Tag(const QObject* object) { return object ? object->property("tag").toInt() : 0; }

ZMenuItem* TMainForm::MenuItemByTag(int tag) const {
  for (ZMenuItem* item : taggedItems_)
    if (Tag(item) == tag) return item;
  return nullptr;
}

bool TMainForm::UseNames() { return link_ && link_->ReadBool("UseNames", false); }

std::string TMainForm::HostText(std::string_view host) {
  if (!link_) return std::string(host);
  return HostDisplayText(*link_, aliases, host);
}

// ---- start and end ----------------------------------------------------------

void TMainForm::FormCreate() {
  // Values nobody could have chosen fall back to their defaults.
  auto mode = [this](const char* key) {
    const int value = link_->ReadUInt(key, 0);
    return value >= 0 && value <= 3 ? value : 0;
  };
  int sortMode = link_->ReadUInt("SortMode", 0);
  if (sortMode < -kColumns || sortMode > kColumns) sortMode = 0;
  const int groupMode = mode("Group");
  const int collapseMode = mode("Collapse");
  model_.RestoreModes(sortMode, groupMode, collapseMode);
}

void TMainForm::FormClose() {
  if (!link_) return;
  SaveFormPlacement(link_->OpenKey("MainWindow"), this);
  if (hooks.saveNames) hooks.saveNames(*this);
  link_->WriteUInt("SortMode", model_.SortMode());
  link_->WriteUInt("Group", model_.GroupMode());
  link_->WriteUInt("Collapse", model_.CollapseMode());
  uint32_t hidden = 0;
  for (int i = 0; i < header->SectionCount() && i < kColumns; ++i) {
    char key[16];
    FormatTo(key, sizeof key, "Header%d", i);
    link_->WriteUInt(key, HeaderUnits(i));
    if (!header->Section(i)->Visible()) hidden |= 1u << i;
  }
  link_->WriteUInt("HiddenColumns", hidden);
  // Closed by a signal, a failure is logged, never asked about.
  if (link_->ReadBool("Autosave", true)) cfg.Save(!(gCloser && gCloser->signalled == this));
  if (gLink == link_.get()) gLink = nullptr;
  link_.reset();
  closed_ = true;
  SetLongOperationsClosing(false);
}

int TMainForm::HeaderUnits(int index) const {
  THeaderSection* section = header->Section(index);
  if (!section || index < 0 || index >= kColumns) return 0;
  // A column nobody resized keeps its stored value exactly, whatever the
  // rounding; the last one keeps its own width, not the room it stretches over.
  const int width = section->SetWidthValue();
  if (width == DesignToScreen(headerUnits_[index], digitWidth_)) return headerUnits_[index];
  return ScreenToDesign(width, digitWidth_);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  const bool done = RunCommand(this, [&] {
    if (busy_ > 0) {
      // The command under way still uses the settings. It stops as Abort
      // answered with Yes would stop it, and the window closes once it returns.
      closePending_ = true;
      SetLongOperationsClosing(true);
      DismissModalDialog();
      event->ignore();
      return;
    }
    FormClose();
    QMainWindow::closeEvent(event);
  });
  // A close cut short by a fault leaves the window open.
  if (!done) event->ignore();
}

// ---- loading ----------------------------------------------------------------

void TMainForm::LoadFile(const char* path, int format) {
  if (format < 0 || format >= kLogFormatCount || closed_ || closePending_) return;
  Busy busy(this);
  ReadFile(path, format);
}

uint64_t TMainForm::RecordsRead() {
  // Every record read counts one visit of its site, repeated ones included.
  uint64_t read = 0;
  model_.GroupTree(1).Visit([&read](ZBTreeBase* node, int) {
    read += static_cast<Names*>(node)->object.visited;
    return true;
  });
  return read;
}

void TMainForm::ReadFile(const char* path, int format) {
  // The same file twice counts its sizes twice: only when the user says so.
  if (model_.FindLoaded(path) && !AskLoadAgain(static_cast<QWidget*>(this), path)) return;
  const uint64_t before = RecordsRead();
  KeepSelection keep(this);
  // Not counted down when a fault cuts the load short: CommandEnds puts it back.
  ++loading_;
  const ReadResult read = model_.Load(format, path);
  --loading_;
  ShowSkipped();
  LogMessage("Loaded \"%s\": %llu records read, %d in the list", path,
             static_cast<unsigned long long>(RecordsRead() - before), model_.RecordCount());
  // A file read to its end without one record: say so, rather than show nothing.
  // (Lines outside the time range were recognised.)
  if (read.opened && read.error.empty() && !read.stopped && read.counts.accepted == 0 &&
      read.counts.outOfRange == 0 && !closePending_)
    ErrorMessage(static_cast<QWidget*>(this), "%s", NoRecordMessage(path, read.format, read.counts).c_str());
}

void TMainForm::ApplyReadOptions() {
  if (!link_) return;
  ReadOptions options = model_.GetReadOptions();
  options.allRequests = StoredReadOptions(*link_).allRequests;
  model_.SetReadOptions(options);
}

void TMainForm::ShowSkipped() {
  const std::vector<LoadedFile>& files = model_.LoadedFiles();
  txtSkipped->setText(QString::fromStdString(SkippedFigure(files)));
  // Rich text, so that long lines stay whole and a path cannot pass for markup.
  QString tip = Qs(SkippedBreakdown(files)).toHtmlEscaped();
  tip.replace('\n', "<br>");
  txtSkipped->setToolTip("<p style='white-space:pre'>" + tip + "</p>");
}

void TMainForm::idLoad(ZMenuItem* sender) {
  const int format = Tag(sender) - 1000;
  if (format < 0 || format >= kLogFormatCount || !link_) return;
  Busy busy(this);
  open.initialDir = link_->ReadString("LastUsedPath", "");
  open.filter = std::string(kLogFormats[format].filter) + "|All files|*.*";
  // The filter index stays as the dialog last had it.
  if (!open.Execute(this) || !link_) return;
  link_->WriteString("LastUsedPath", FolderWithSlash(open.fileName).c_str());
  ReadFile(open.fileName.c_str(), format);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  RunCommand(this, [&] {
    if (!event->mimeData()->hasUrls()) return;
    for (const QUrl& url : event->mimeData()->urls()) {
      if (url.isLocalFile()) {
        event->acceptProposedAction();
        return;
      }
    }
  });
}

void TMainForm::dropEvent(QDropEvent* event) {
  RunCommand(this, [&] {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
      if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    if (paths.empty()) return;
    event->acceptProposedAction();
    // Loading takes a while: let the drag source finish first.
    QTimer::singleShot(0, this, Guarded(this, [this, paths] { LoadDropped(paths); }));
  });
}

void TMainForm::LoadDropped(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) LoadFile(path.c_str(), FormatOfFile(path.c_str()));
}

void TMainForm::idClear() {
  Busy busy(this);
  const int count = model_.RecordCount();
  if (count == 0) return;
  if (!AskYesNo(static_cast<QWidget*>(this), "Clear list of %d entries?", count)) return;
  model_.Clear();
}

// ---- commands cut short by a fault ----------------------------------------------

int TMainForm::CommandStarts() {
  const TZLongOperationForm* progress = TZLongOperationForm::Instance();
  commandMarks_.push_back(
      CommandMark{busy_, loading_, progress ? progress->RefCount() : 0, model_.Updating(), keepDepth_});
  return int(commandMarks_.size()) - 1;
}

void TMainForm::CommandEnds(int mark, bool abandoned) {
  if (mark < 0 || size_t(mark) >= commandMarks_.size()) return;
  const CommandMark start = commandMarks_[size_t(mark)];
  commandMarks_.resize(size_t(mark));
  if (!abandoned) return;
  // What the dropped frames would have undone on their way out.
  busy_ = start.busy;
  keepDepth_ = start.keepDepth;
  // The command's operations hold the progress window no longer; with none
  // left it goes, and with it the fence that keeps input from this window.
  while (TZLongOperationForm* progress = TZLongOperationForm::Instance()) {
    if (progress->RefCount() <= start.progressRefs) break;
    progress->Release();
  }
  // The combos are blocked only while the model's notes are shown.
  for (QComboBox* combo : {cbCollapse, cbGroup, cbItem}) combo->blockSignals(false);
  const bool cutLoad = loading_ > start.loading;
  loading_ = start.loading;
  if (cutLoad || (model_.Updating() && !start.updating)) {
    EndCutModelWork(cutLoad);
  } else {
    ItemsCountChanged(model_.ShownCount());
    Repaint();
  }
  if (closePending_ && busy_ == 0) {
    closePending_ = false;
    QTimer::singleShot(0, this, [this] { close(); });
  }
}

void TMainForm::EndCutModelWork(bool cutLoad) {
  model_.SetUpdating(false);
  // A load ends as it ends after a reader's error: the records read so far
  // stay, the filter values are refilled and the view is rebuilt.
  if (cutLoad && RunCommand(nullptr, [this] { model_.SetGroup(model_.GroupMode()); })) return;
  // A pass (or that rebuild) ends as a terminated pass does: the filter value
  // back to "<do not filter>", the rows as the view holds them now.
  const bool ended = RunCommand(nullptr, [this] {
    model_.SetUpdating(true);
    model_.SetGroup(model_.GroupMode());
    model_.SetGroupItem(0);
    model_.SetUpdating(false);
    ItemsCountChanged(model_.ShownCount());
    model_.SortView();
  });
  if (ended) return;
  model_.SetUpdating(false);
  ItemsCountChanged(model_.ShownCount());
  Repaint();
}

// ---- commands of other dialogs ------------------------------------------------

void TMainForm::idConfigure() {
  Busy busy(this);
  const std::string encoding = link_ ? link_->ReadString("LogEncoding", "") : std::string();
  if (hooks.configure) hooks.configure(*this);
  // An encoding chosen there holds from now on, over the command line's.
  if (link_ && link_->ReadString("LogEncoding", "") != encoding) encodingFromCommandLine_ = false;
  ApplyDisplayOptions();
  list->Invalidate();  // a changed "UseNames" shows at once
}

void TMainForm::idNamesEdit() {
  Busy busy(this);
  if (hooks.editNames) hooks.editNames(*this);
  RefreshSearch();
  list->Invalidate();
}

void TMainForm::SplitLogFile(int period) {
  Busy busy(this);
  if (hooks.splitLogFile) hooks.splitLogFile(*this, period);
}

void TMainForm::idShowNames() {
  if (!link_) return;
  link_->WriteBool("UseNames", !link_->ReadBool("UseNames", false));
  RefreshSearch();  // the names shown are found
  list->Invalidate();
}

void TMainForm::ZMainMenu1MenuItemCheck(ZMenuItem* item) {
  const int tag = Tag(item);
  if (tag == 100) item->SetChecked(UseNames());
  if (tag >= kSortTag && tag < kSortTag + kColumns) {
    // As the header takes clicks: not the Url, under a collapse only Size,
    // Requests and the collapse's own column.
    const int column = tag - kSortTag;
    const int collapse = model_.CollapseMode();
    const bool reacts = column != 1 && (collapse == 0 || column == 3 || column == 5 || column == 2 * collapse - 2);
    item->SetEnabled(reacts);
    item->SetChecked(std::abs(model_.SortMode()) == column + 1);
  }
  if (tag >= kColumnTag && tag < kColumnTag + kColumns) {
    const int column = tag - kColumnTag;
    int shown = 0;
    for (int i = 0; i < kColumns; ++i) shown += ColumnVisible(i) ? 1 : 0;
    item->SetChecked(ColumnVisible(column));
    item->SetEnabled(!(shown == 1 && ColumnVisible(column)));
  }
}

void TMainForm::idSortBy(int column) {
  THeaderSection* section = header->Section(column);
  if (!section || !section->AllowClick()) return;
  headerSectionClick(section);
}

bool TMainForm::ColumnVisible(int column) const {
  THeaderSection* section = header->Section(column);
  return section && section->Visible();
}

void TMainForm::SetColumnVisible(int column, bool visible) {
  THeaderSection* section = header->Section(column);
  if (!section || section->Visible() == visible) return;
  if (!visible) {
    int shown = 0;
    for (int i = 0; i < header->SectionCount(); ++i) shown += header->Section(i)->Visible() ? 1 : 0;
    if (shown <= 1) return;
  }
  section->SetVisible(visible);
  list->Invalidate();
}

void TMainForm::PopupAtCurrentRow() {
  // The Menu key may come as a key and as a menu event both: one popup.
  if (ppSiteList->isVisible()) return;
  const int row = list->ItemIndex();
  QPoint at(8, 8);
  if (row >= 0) {
    const QRect r = list->ItemRect(row).ToQRect();
    at = QPoint(r.left() + 8, std::clamp(r.bottom(), 0, list->viewport()->height() - 1));
  }
  ppSiteList->popup(list->viewport()->mapToGlobal(at));
}

// ---- list and details -----------------------------------------------------------

std::string TMainForm::Decoded(std::string_view bytes) const {
  return decoder_.Identity() ? std::string(bytes) : decoder_.ToUtf8(bytes);
}

QString TMainForm::LogText(std::string_view bytes) const {
  return decoder_.Identity() ? BytesToQString(bytes) : QString::fromStdString(decoder_.ToUtf8(bytes));
}

std::string TMainForm::CellText(int row, int section) {
  if (row < 0 || row >= model_.ShownCount()) return {};
  const RowData r = model_.Row(row);
  switch (section) {
    case 0: return Decoded(r.site);
    case 1: return model_.CollapseMode() != 0 ? "<ALL>" : Decoded(r.url);
    case 2: return HostText(Decoded(r.host));
    case 3: return SizeCell(r.size);
    case 4: return DateCell(r.time);
    case 5: return Grouped(int64_t(r.requests));
    default: return {};
  }
}

std::string TMainForm::DrawnCellText(int row, int section, int cellWidth) {
  std::string text = CellText(row, section);
  THeaderSection* s = header->Section(section);
  if ((section != 3 && section != 5) || !s || text.empty()) return text;
  // The room of the cell: narrowed by 5 on each side (and by the grid line
  // that the list takes off the column).
  const int room = (cellWidth >= 0 ? cellWidth : s->Width() - 1) - 10;
  const QFontMetrics metrics(list->Font().ToQFont());
  auto fits = [&](const std::string& t) { return metrics.horizontalAdvance(QString::fromStdString(t)) <= room; };
  if (fits(text)) return text;
  // A number is never shown cut: in readable units, or not at all.
  const RowData r = model_.Row(row);
  char human[40];
  text = section == 3 ? std::string(SizeToHuman(r.size, human, sizeof human)) : CountToReadable(r.requests);
  return fits(text) ? text : "\u2026";
}

bool TMainForm::listDrawItemSection(ZCustomBkList*, TCanvas& dc, int index, THeaderSection* section,
                                    const MyRect& rect, TOwnerDrawState) {
  if (index < 0 || index >= model_.ShownCount()) return false;
  const int column = section ? section->Index() : -1;
  const std::string text = DrawnCellText(index, column, rect.Right - rect.Left);
  if (text.empty()) return true;
  const MyRect inner{rect.Left + 5, rect.Top, rect.Right - 5, rect.Bottom};
  // A text too wide for its cell shows its start and "…"; a number never
  // comes to that (DrawnCellText).
  const unsigned flags = column == 3 || column == 5 ? DT_RIGHT : DT_LEFT | DT_END_ELLIPSIS;
  DrawTextTransparent(dc, inner, text.c_str(), kOneLine | flags);
  return true;
}

void TMainForm::listClick() {
  const int index = list->ItemIndex();
  if (index < 0 || index >= model_.ShownCount()) {
    edtFullUrl->clear();
    edtSite->clear();
    edtHost->clear();
    edtUrl->clear();
    edtSize->setText("0");
    edtTime->clear();
    edtRequests->setText("0");
    return;
  }
  const RowData r = model_.Row(index);
  // The rows of a search alone are records: their URL shows whole.
  const bool searchOnly = model_.CollapseMode() == 0 && (model_.GroupMode() == 0 || model_.GroupItem() == 0);
  if (model_.ShowsView() && !searchOnly) {
    edtFullUrl->clear();
  } else {
    std::string full(r.site);
    full += '/';
    full += r.url;
    edtFullUrl->setText(LogText(full));
    edtFullUrl->setCursorPosition(0);
  }
  edtSite->setPlainText(LogText(r.site));
  edtHost->setPlainText(Qs(HostText(Decoded(r.host))));
  // An aggregate's URLs are separated by CR LF: one per line.
  QString urls = LogText(r.url);
  urls.replace("\r\n", "\n");
  edtUrl->setPlainText(urls);
  edtSize->setText(QString::number(r.size));
  edtTime->setText(Qs(DateCell(r.time)));
  edtRequests->setText(QString::number(r.requests));
}

void TMainForm::cbItemDrawItem(TCanvas& dc, int index, const MyRect& rect) {
  dc.FillRect(rect);
  dc.SetBkMode(TRANSPARENT);
  Names* entry = model_.GroupEntry(index);
  if (!entry) {
    DrawTextTransparent(dc, rect, model_.FilterValueText(index), kOneLine | DT_LEFT);
    return;
  }
  auto edge = [&rect](int k, bool rightEdge) {
    const int e = kItemEdges[k];
    if (e > 0) return rect.Left + e;
    return rect.Right + e - (rightEdge ? 5 : 0);
  };
  MyRect cells[3];
  for (int k = 0; k < 3; ++k) cells[k] = MyRect{edge(k, false), rect.Top + 1, edge(k + 1, true), rect.Bottom - 1};

  const std::string key = FilterValueShown(index).toStdString();
  DrawTextTransparent(dc, cells[0], key.c_str(), kOneLine | DT_LEFT);
  auto counter = [&dc](const MyRect& cell, const char* caption, uint64_t value) {
    DrawTextTransparent(dc, cell, caption, kOneLine | DT_LEFT);
    dc.Font.Bold = true;
    DrawTextTransparent(dc, cell, Grouped(int64_t(value)).c_str(), kOneLine | DT_RIGHT);
    dc.Font.Bold = false;
  };
  counter(cells[1], "Visited:", entry->object.visited);
  counter(cells[2], "Loaded:", entry->object.loaded);
}

QString TMainForm::FilterValueShown(int item) {
  Names* entry = model_.GroupEntry(item);
  if (!entry) return Qs(model_.FilterValueText(item));
  switch (model_.GroupMode()) {
    case gkAddress: return Qs(HostText(Decoded(entry->Key())));
    case gkDate: return QString::fromStdString(isoDates_ ? IsoDay(entry->Key()) : std::string(entry->Key()));
    default: return LogText(entry->Key());
  }
}

void TMainForm::ppSiteListPopup() {
  const int index = list->ItemIndex();
  const bool hasRecord = index >= 0 && index < model_.ShownCount();
  for (int k = 1; k <= 3; ++k)
    ppFilter[k - 1]->setEnabled(hasRecord && (model_.CollapseMode() == 0 || model_.CollapseMode() == k));
}

void TMainForm::idSetFilter(int tag) {
  Busy busy(this);
  KeepSelection keep(this);
  model_.FilterToRow(tag, list->ItemIndex());
}

void TMainForm::headerSectionClick(THeaderSection* section) {
  if (!section) return;
  Busy busy(this);
  KeepSelection keep(this);
  model_.HeaderSectionClick(section->Index());
}

void TMainForm::cbGroupChange() {
  Busy busy(this);
  KeepSelection keep(this);
  model_.SetGroup(cbGroup->currentIndex());
}

void TMainForm::cbItemChange() {
  Busy busy(this);
  KeepSelection keep(this);
  model_.SetGroupItem(cbItem->currentIndex());
}

void TMainForm::cbCollapseChange() {
  Busy busy(this);
  KeepSelection keep(this);
  model_.SetCollapse(cbCollapse->currentIndex());
}

// ---- what the model tells ---------------------------------------------------

void TMainForm::CollapseSelected(int mode) {
  QSignalBlocker block(cbCollapse);
  cbCollapse->setCurrentIndex(mode);
}

void TMainForm::GroupSelected(int mode) {
  {
    QSignalBlocker block(cbGroup);
    cbGroup->setCurrentIndex(mode);
  }
  txtFilterItem->setVisible(mode != 0);
  cbItem->setVisible(mode != 0);
}

void TMainForm::FilterValuesRefilled() {
  QSignalBlocker block(cbItem);
  filterValues_->Reset();
  cbItem->setCurrentIndex(model_.FilterValueIndex());
}

void TMainForm::FilterValueSelected(int index) {
  QSignalBlocker block(cbItem);
  cbItem->setCurrentIndex(index);
}

void TMainForm::SortMarkChanged(int oldMode, int newMode) {
  if (THeaderSection* s = header->Section(std::abs(oldMode) - 1)) s->SetImageIndex(-1);
  if (THeaderSection* s = header->Section(std::abs(newMode) - 1)) s->SetImageIndex(newMode > 0 ? 0 : 1);
}

void TMainForm::ItemsCountChanged(int count) { list->SetItemsCountProp(count); }

void TMainForm::TotalsChanged() {
  // Every total in one format: digits in groups of three.
  txtCount->setText(QString::fromStdString(Grouped(model_.RecordCount())));
  ShowSkipped();
  txtFiltered->setText(QString::fromStdString(Grouped(model_.ShownCount())));
  txtSize->setText(QString::fromStdString(humanSizes_ ? SizeCell(model_.TotalSize()) : model_.SizeText()));
  txtSize->setToolTip(humanSizes_ ? QString::fromStdString(model_.SizeText()) : QString());
  FitNumberColumns();
}

void TMainForm::FitNumberColumns() {
  const QFontMetrics metrics(list->Font().ToQFont());
  auto width = [&metrics](const std::string& text) { return metrics.horizontalAdvance(QString::fromStdString(text)) + 12; };
  // The widest text of the largest value; readable sizes may come out wider
  // for a smaller one ("999.9 MB" beside "1.0 GB").
  int need[kColumns] = {};
  const std::string largest = SizeCell(model_.MaxSize());
  need[3] = width(largest);
  if (humanSizes_ && largest.find(' ') != std::string::npos)
    need[3] = std::max(need[3], width("999.9" + largest.substr(largest.find(' '))));
  need[5] = width(Grouped(int64_t(model_.MaxRequests())));
  for (int column : {3, 5}) {
    THeaderSection* s = header->Section(column);
    if (!s || !s->Visible() || s->Width() >= need[column]) continue;
    // The room the columns' own widths leave over, which the last one holds.
    int used = 0;
    for (int i = 0; i < header->SectionCount(); ++i)
      if (header->Section(i)->Visible()) used += header->Section(i)->SetWidthValue();
    const int room = std::max(0, header->width() - used);
    const int wider = std::min(need[column] - s->Width(), room);
    if (wider > 0) s->SetWidth(s->SetWidthValue() + wider);
  }
}

void TMainForm::Repaint() {
  list->Invalidate();
  // The list keeps its selected index across a new row count without telling;
  // the pane follows the row now under it, and empties when there is none.
  listClick();
}

// ---- display options, search, time range, copy and export ----------------------

void TMainForm::ApplyDisplayOptions() {
  if (!link_) return;
  humanSizes_ = link_->ReadBool("HumanSizes", false);
  isoDates_ = link_->ReadBool("IsoDates", false);
  // The command line's encoding holds for the run until one is chosen in
  // the configuration.
  const std::string encoding = link_->ReadString("LogEncoding", "");
  if (encoding != encoding_ && !encodingFromCommandLine_) {
    // A name the settings file holds but no converter knows is the default.
    const platform::TextDecoder decoder(encoding);
    encoding_ = decoder.Known() ? encoding : std::string();
    decoder_ = decoder.Known() ? decoder : platform::TextDecoder();
    model_.SetTextDecoder(decoder_);
    RefreshSearch();
  }
  TotalsChanged();
  FilterValuesRefilled();  // the items' texts follow the dates and the encoding
  cbItem->update();
  list->Invalidate();
  listClick();
}

bool TMainForm::SetLogEncoding(const std::string& name) {
  const platform::TextDecoder decoder(name);
  if (!decoder.Known()) return false;
  encodingFromCommandLine_ = true;
  encoding_ = decoder.Identity() ? std::string() : name;
  decoder_ = decoder;
  model_.SetTextDecoder(decoder_);
  RefreshSearch();
  FilterValuesRefilled();
  list->Invalidate();
  listClick();
  return true;
}

void TMainForm::RefreshSearch() {
  if (!model_.MatchActive() || model_.Updating() || loading_ > 0) return;
  Busy busy(this);
  KeepSelection keep(this);
  model_.RebuildView();
}

std::string TMainForm::SizeCell(int64_t size) const {
  if (!humanSizes_) return Grouped(size);
  char text[40];
  return SizeToHuman(size, text, sizeof text);
}

std::string TMainForm::DateCell(const TimeInfo& time) const { return DateText(time, isoDates_); }

QToolButton* TMainForm::CalendarButton(QWidget* parent, QLineEdit* field, bool endOfRange) {
  auto* button = new QToolButton(parent);
  button->setObjectName(endOfRange ? "btnToCalendar" : "btnFromCalendar");
  button->setText("...");
  button->setToolTip("Choose a day");
  auto* menu = new QMenu(button);
  menu->setObjectName("calendarMenu");
  auto* calendar = new QCalendarWidget(menu);
  calendar->setObjectName("calendar");
  calendar->setGridVisible(true);
  auto* action = new QWidgetAction(menu);
  action->setDefaultWidget(calendar);
  menu->addAction(action);
  // Shown without a loop of its own, so that the window's events go on meanwhile.
  connect(button, &QToolButton::clicked, this, [button, menu] {
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
  });
  // The pop-up opens on the day the field holds.
  connect(menu, &QMenu::aboutToShow, this, [field, calendar, endOfRange] {
    TimeInfo time;
    if (ParseRangeTime(field->text().toStdString(), endOfRange, time))
      calendar->setSelectedDate(QDate(time.year, time.month, time.day));
  });
  connect(calendar, &QCalendarWidget::clicked, this, Guarded(this, [this, field, menu, endOfRange](QDate day) {
            menu->close();
            // A whole day: from its first minute, or to its last.
            field->setText(day.toString("yyyy-MM-dd") + (endOfRange ? " 23:59" : " 00:00"));
            ApplyTimeRange();
          }));
  return button;
}

void TMainForm::FocusFind() {
  edtFind->setFocus(Qt::ShortcutFocusReason);
  edtFind->selectAll();
}

void TMainForm::ApplyFind() {
  // A load or pass under way (the key came from its pumped messages): later.
  if (model_.Updating() || loading_ > 0) {
    findTimer->start(kFindPauseMs);
    return;
  }
  Busy busy(this);
  KeepSelection keep(this);
  model_.SetMatchText(edtFind->text().toUtf8().toStdString());
  // A search the user stopped ("Terminate filtering process ?") is dropped with its text.
  if (model_.MatchText().empty() && !edtFind->text().isEmpty()) {
    QSignalBlocker block(edtFind);
    edtFind->clear();
  }
}

bool TMainForm::ApplyTimeRange() {
  const std::string fromText = edtFrom->text().trimmed().toStdString();
  const std::string toText = edtTo->text().trimmed().toStdString();
  TimeInfo from, to;
  const bool fromOk = fromText.empty() || ParseRangeTime(fromText, false, from);
  const bool toOk = toText.empty() || ParseRangeTime(toText, true, to);
  const bool ordered = !fromOk || !toOk || from.IsEmpty() || to.IsEmpty() || TimeInfo::Compare(from, to, false) <= 0;
  // A field in the wrong says why in its tooltip; a right one has its own back.
  for (auto [edit, ok, end] : {std::tuple{edtFrom, fromOk, false}, std::tuple{edtTo, toOk && ordered, true}}) {
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, ok ? QApplication::palette().color(QPalette::Base) : QColor(255, 220, 220));
    edit->setPalette(palette);
    const bool unparsed = end ? !toOk : !fromOk;
    edit->setToolTip(ok ? RangeFieldTip(end) : unparsed ? "Type YYYY-MM-DD HH:MM" : "\"To\" is before \"From\"");
  }
  if (!fromOk || !toOk || !ordered) return false;
  const std::string fromShown = RangeTimeText(from, false), toShown = RangeTimeText(to, true);
  if (fromShown == rangeFrom_ && toShown == rangeTo_) return true;
  if (model_.Updating() || loading_ > 0 || closed_ || closePending_) return false;
  Busy busy(this);
  KeepSelection keep(this);
  rangeFrom_ = fromShown;
  rangeTo_ = toShown;
  {
    QSignalBlocker a(edtFrom), b(edtTo);
    edtFrom->setText(QString::fromStdString(fromShown));
    edtTo->setText(QString::fromStdString(toShown));
  }
  ++loading_;
  const bool complete = model_.ReloadWithRange(from, to);
  --loading_;
  ShowSkipped();
  LogMessage("Time range %s .. %s: %d records", fromShown.c_str(), toShown.c_str(), model_.RecordCount());
  return complete;
}

void TMainForm::idCopyRows() {
  const std::vector<int> rows = list->SelectedIndexes();
  if (rows.empty()) return;
  Busy busy(this);
  // What a spreadsheet reads in any locale: exact numbers and ISO dates, as
  // the export writes them; the texts as shown.
  RowTextOptions options;
  options.exact = true;
  options.isoDates = true;
  options.text = [this](std::string_view text) { return Decoded(text); };
  options.hostText = [this](std::string_view host) { return HostText(host); };
  std::string text;
  if (!RowsAsTsv(model_, rows, options, static_cast<QWidget*>(this), text)) return;
  QApplication::clipboard()->setText(Qs(text));
}

void TMainForm::idExportRows() {
  if (!link_) return;
  Busy busy(this);
  save.title = "Export shown rows";
  save.filter = "CSV files|*.csv|All files|*.*";
  save.defaultExt = "csv";
  save.initialDir = link_->ReadString("LastUsedPath", "");
  if (!save.Execute(this) || !link_) return;
  RowTextOptions options;
  options.text = [this](std::string_view text) { return Decoded(text); };
  options.hostText = [this](std::string_view host) { return HostText(host); };
  const ExportOutcome outcome = ExportShownRows(model_, save.fileName, options, static_cast<QWidget*>(this));
  if (outcome.stopped) return;
  if (!outcome.written) {
    ErrorMessage(static_cast<QWidget*>(this), "Can not write file \"%s\":\n%s", save.fileName.c_str(),
                 outcome.error.c_str());
    return;
  }
  LogMessage("Exported %lld rows to \"%s\"", static_cast<long long>(outcome.rows), save.fileName.c_str());
}
