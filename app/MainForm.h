#pragma once
// The main window "Log list viewer": the loaded records as a virtual list under
// a header that chooses the sort, a top bar that chooses the collapse and the
// filter, and a bottom pane with the totals and the details of the current row.
// What the rows are, and in which order, is the model's business; the window
// binds it to the controls and keeps the settings.
#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Graphics.h"
#include "HeaderControl.h"
#include "Aliases.h"
#include "CommandGuard.h"
#include "ExceptionDialog.h"
#include "LogModel.h"
#include "LogRecord.h"
#include "MyFixedString.h"
#include "ZCfgStorage.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QTimer;
class QToolButton;
class QSplitter;
class THeaderControl;
class THeaderSection;
class ZBkList;
class ZCustomBkList;
class ZMainMenu;
class ZMenuItem;

// The one storage link of the application (key path "IDE"); null before the
// main window creates it and after the window has closed.
ZStorageLink* AppStorageLink();

// The folder of path with its trailing "/", or "" when it has none.
std::string FolderWithSlash(const std::string& path);

// From now on SIGTERM and SIGINT close window as its close box does. The
// signal handler only writes to a pipe; the close runs in the event loop.
void CloseOnSignals(QWidget* window);

// An open or save dialog set up the way the form's file dialog components are;
// the filter is "description|mask|description|mask...", filterIndex counts from 1.
// With folder set it chooses a folder instead (save and the filter unused).
struct ZFileDialog {
  bool save = false;
  bool folder = false;
  std::string title;
  std::string initialDir;
  std::string filter;
  int filterIndex = 1;
  std::string defaultExt;
  std::string fileName;  // the chosen file (or folder) after Execute
  // Runs the dialog modally; false when the user cancels.
  bool Execute(QWidget* owner);
};

class TMainForm;

// Commands whose dialogs and work live outside the window; empty ones do nothing.
struct TMainFormHooks {
  std::function<void(TMainForm& form)> loadNames;    // start-up, after the settings are read
  std::function<void(TMainForm& form)> saveNames;    // FormClose, before the file is written
  std::function<void(TMainForm& form)> configure;    // "Configuration..."
  std::function<void(TMainForm& form)> editNames;    // "Edit source names..."
  std::function<void(TMainForm& form, int period)> splitLogFile;  // period in days: 1, 7, 10, 33
};

// Every command and handler of the window runs guarded (CommandGuard.h): after
// a fault the user chose to ignore, the window and its data stay usable.
class TMainForm : public QMainWindow, public TCommandHost, private LogModelObserver {
  Q_OBJECT

 public:
  // Builds the window, reads the settings file and restores the saved layout,
  // then runs FormCreate.
  explicit TMainForm(QWidget* parent = nullptr, TMainFormHooks hooks = {});
  ~TMainForm() override;

  LogModel& Model() { return model_; }
  ZStorageLink* Link() const { return link_.get(); }

  // Reads a log file of the format (an index of kLogFormats) into the store,
  // as the load command does once the file is chosen: a file already loaded
  // is read again only when the user says so, and a file that gives no
  // record is reported with its line counts.
  void LoadFile(const char* path, int format);
  // The loads that follow take the read options of the settings ("Count
  // every request"); the rest of the model's options stay.
  void ApplyReadOptions();

  // ---- start and end
  void FormCreate();
  void FormClose();

  // ---- commands
  void idLoad(ZMenuItem* sender);
  // "Sort by" (Ctrl+1..6): as a click on the column's header.
  void idSortBy(int column);
  // The row popup at the current row, from the keyboard (Menu, Shift+F10).
  void PopupAtCurrentRow();
  // Shows or hides a column of the list; the last one shown stays.
  void SetColumnVisible(int column, bool visible);
  bool ColumnVisible(int column) const;
  void idClear();
  void idSetFilter(int tag);
  void idShowNames();
  // Ctrl+C in the list: the selected row as tab-separated text with a header line.
  void idCopyRows();
  // "List > Export shown rows...": the rows on screen, in their order, as CSV.
  void idExportRows();
  // Ctrl+K ("List > Find"), or "/" in the list: the focus to the "Find" box, its text selected.
  void FocusFind();
  // The "Find" box's text, once typing pauses: the model's search.
  void ApplyFind();
  // The "From" and "To" fields: re-reads the loaded files with the range.
  // Answers false, the range unchanged, when a field does not read as a time.
  bool ApplyTimeRange();
  // The texts of the "From" and "To" fields the loaded files were read with.
  const std::string& RangeFromText() const { return rangeFrom_; }
  const std::string& RangeToText() const { return rangeTo_; }
  // "HumanSizes", "IsoDates" and "LogEncoding" of the settings, read again.
  void ApplyDisplayOptions();
  // The encoding of the loaded logs' texts for this run ("" the default),
  // over what the settings say: the command line's --encoding. Answers
  // false, nothing changed, for a name no converter knows.
  bool SetLogEncoding(const std::string& name);
  const std::string& LogEncoding() const { return encoding_; }
  void idConfigure();
  void idNamesEdit();
  void SplitLogFile(int period);
  void D2Click() { SplitLogFile(1); }
  void N1Click() { SplitLogFile(7); }
  void D1Click() { SplitLogFile(10); }
  void M1Click() { SplitLogFile(33); }

  // ---- events
  bool listDrawItemSection(ZCustomBkList* sender, TCanvas& dc, int index, THeaderSection* section,
                           const MyRect& rect, TOwnerDrawState state);
  void listClick();
  void cbItemDrawItem(TCanvas& dc, int index, const MyRect& rect);
  void ppSiteListPopup();
  void headerSectionClick(THeaderSection* section);
  void ZMainMenu1MenuItemCheck(ZMenuItem* item);
  void cbGroupChange();
  void cbItemChange();
  void cbCollapseChange();

  // The text of one cell, as UTF-8 (the log's encoding converted); empty for
  // a row past the end or a section outside 0..5.
  std::string CellText(int row, int section);
  // The text drawn in the cell, cellWidth wide (-1: the column's width): a
  // number too wide for it in readable units ("1.4 GB"), "…" when even that
  // is too wide.
  std::string DrawnCellText(int row, int section, int cellWidth = -1);
  // A log text (site, URL, host) as shown: from the log's encoding.
  QString LogText(std::string_view bytes) const;
  // The text "Filter value" shows for item (names, ISO days, the encoding).
  QString FilterValueShown(int item);
  // "UseNames", false once the link is gone.
  bool UseNames();
  // A host text as shown: its addresses as their names while "UseNames" is on.
  std::string HostText(std::string_view host);
  // The width of header section index as "Header<index>" keeps it: in the
  // units of the form's design font.
  int HeaderUnits(int index) const;
  // The menu item carrying tag, or null (load items 1000 + i, "Show source names" 100).
  ZMenuItem* MenuItemByTag(int tag) const;
  static int Tag(const QObject* object);

  // ---- components and controls, named as in the form resource
  // The crash handler, with all eight options, for the life of the window.
  ZExceptionDialog ZExceptionDialog1;
  QComboBox* cbCollapse = nullptr;
  QComboBox* cbGroup = nullptr;
  QComboBox* cbItem = nullptr;
  QLabel* txtFilterItem = nullptr;
  THeaderControl* header = nullptr;
  ZBkList* list = nullptr;
  QSplitter* splitter = nullptr;
  QLabel* txtCount = nullptr;
  QLabel* txtSkipped = nullptr;  // lines of the loaded files that gave no record; the breakdown in its tooltip
  QLabel* txtFiltered = nullptr;
  QLabel* txtSize = nullptr;
  QLineEdit* edtFullUrl = nullptr;
  QLineEdit* edtSize = nullptr;
  QLineEdit* edtTime = nullptr;
  QLineEdit* edtRequests = nullptr;
  QLineEdit* edtFind = nullptr;      // "Find"
  QLineEdit* edtFrom = nullptr;      // "From": empty, or YYYY-MM-DD HH:MM
  QLineEdit* edtTo = nullptr;        // "To"
  QToolButton* btnFromCalendar = nullptr;
  QToolButton* btnToCalendar = nullptr;
  QTimer* findTimer = nullptr;       // the pause after typing in "Find"
  ZMenuItem* mnuExport = nullptr;
  QPlainTextEdit* edtSite = nullptr;
  QPlainTextEdit* edtHost = nullptr;
  QPlainTextEdit* edtUrl = nullptr;
  ZMainMenu* ZMainMenu1 = nullptr;
  ZMenuItem* mnuLoad = nullptr;
  QMenu* ppSiteList = nullptr;
  QMenu* ppColumns = nullptr;  // the header's popup: a check box per column
  QAction* ppFilter[3] = {};  // "Site" (tag 1), "User address" (tag 2), "Date" (tag 3)
  ZFileDialog open;
  ZFileDialog save;
  ZCfgStorage cfg;

  // Address names, read and written by the names hooks.
  NameArray aliases;

  TMainFormHooks hooks;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Marks a command that may run a long operation: a close asked for meanwhile
  // stops its work and waits until the outermost one has returned.
  class Busy;
  static constexpr int kColumns = 6;

  void BuildControls();
  void BuildMenus();
  // Size and Requests as wide as their widest value shown, as far as the
  // room left over allows; never narrower than they are.
  void FitNumberColumns();
  // The selection across a change of the rows: taken at the start of the
  // outermost change, found again at its end.
  class KeepSelection;
  int keepDepth_ = 0;
  void LoadDropped(const std::vector<std::string>& paths);
  // Loads, then notes in the program log how many records the file gave.
  void ReadFile(const char* path, int format);
  uint64_t RecordsRead();
  void ShowSkipped();

  // TCommandHost
  int CommandStarts() override;
  void CommandEnds(int mark, bool abandoned) override;
  // After an abandoned command that cut a load or a filtering pass short.
  void EndCutModelWork(bool cutLoad);

  // LogModelObserver
  void CollapseSelected(int mode) override;
  void GroupSelected(int mode) override;
  void FilterValuesRefilled() override;
  void FilterValueSelected(int index) override;
  void SortMarkChanged(int oldMode, int newMode) override;
  void ItemsCountChanged(int count) override;
  void TotalsChanged() override;
  void Repaint() override;

  LogModel model_;
  std::unique_ptr<ZStorageLink> link_;
  class FilterValues;
  FilterValues* filterValues_ = nullptr;  // cbItem's item model
  std::vector<ZMenuItem*> taggedItems_;
  int busy_ = 0;
  int loading_ = 0;  // loads under way
  // What each running command found at its start (CommandStarts).
  struct CommandMark {
    int busy;
    int loading;
    int progressRefs;  // the progress window's references
    bool updating;     // the model's updating flag
    int keepDepth;     // KeepSelection
  };
  std::vector<CommandMark> commandMarks_;
  bool closePending_ = false;
  bool closed_ = false;
  double digitWidth_ = kDesignDigitWidth;
  int headerUnits_[kColumns] = {};  // the widths as read, in design units
  std::string rangeFrom_, rangeTo_;
  bool humanSizes_ = false;
  bool isoDates_ = false;
  std::string encoding_;          // "" the default
  bool encodingFromCommandLine_ = false;
  platform::TextDecoder decoder_;
  QToolButton* CalendarButton(QWidget* parent, QLineEdit* field, bool endOfRange);
  std::string SizeCell(int64_t size) const;
  std::string DateCell(const TimeInfo& time) const;
  std::string Decoded(std::string_view bytes) const;
  // What a search or a rebuild shows anew after the texts it compares changed.
  void RefreshSearch();
};
