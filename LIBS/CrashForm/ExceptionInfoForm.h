#pragma once
// The crash report window: tells the user that the program performed an
// illegal operation and that the details went to the program log, shows the
// program, the exception and its address, and offers Ignore and Abort. A
// collapsible developer pane shows the call stack, the disassembly of the
// selected frame with its references and the frame's stack words.
//
// The same window serves the separate viewer of a report file, where Abort is
// the only choice.
#include <QDialog>
#include <memory>
#include <vector>

#include "ExceptionDialog.h"
#include "Graphics.h"
#include "Unassemble.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class ZBkList;
class ZWindow;
class THeaderControl;
class THeaderSection;
struct ParsedReport;

class TVCLExceptionInfoForm : public QDialog {
 public:
  explicit TVCLExceptionInfoForm(QWidget* parent = nullptr);
  ~TVCLExceptionInfoForm() override;

  // Prepares the window for exec(); the call stack may be null and stays the
  // caller's.
  void Fill(PEXCEPTION_RECORD ex, PCONTEXT context, CallStack* stack);
  // The same from a report read back from a file: the code lists come from
  // its listings, Save writes the report as it was read, Ignore is disabled.
  void FillFromReport(const ParsedReport& report);

  // The controls, for the user and for tests.
  QLineEdit* txtName = nullptr;
  QLineEdit* txtType = nullptr;
  QLineEdit* txtAddr = nullptr;
  QLineEdit* txtPlace = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnMask = nullptr;    // Ignore: modal result 5
  QPushButton* btnCancel = nullptr;  // Abort
  ZWindow* wndStack = nullptr;
  ZBkList* stackList = nullptr;
  ZBkList* stackDataList = nullptr;
  ZBkList* codeList = nullptr;

  const std::vector<OPCodeInfo>& CodeList(int entry) const { return code_[size_t(entry)]; }
  // The file Save writes to (null: ask with the save dialog).
  void SetSavePath(const QString& path) { savePath_ = path; }

  void btnSaveClick();
  void btnCancelClick();
  void stackListClick();

 protected:
  void reject() override;

 private:
  void FillCommon(const EXCEPTION_RECORD& ex, bool haveStack);
  // Sizes the window and its columns to the stack shown, within the screen.
  void FitToStack();
  bool stackListDrawItemSection(TCanvas& dc, int index, THeaderSection* section, const MyRect& rect);
  bool codeListDrawItemSection(TCanvas& dc, int index, THeaderSection* section, const MyRect& rect);
  bool codeListDrawItemSectionBk(TCanvas& dc, int index, const MyRect& rect, TOwnerDrawState state);
  bool stackDataListDrawItemSection(TCanvas& dc, int index, THeaderSection* section, const MyRect& rect);
  const StackEntry* SelectedEntry() const;

  EXCEPTION_RECORD record_{};
  CONTEXT context_{};
  bool haveContext_ = false;
  CallStack* stack_ = nullptr;
  std::unique_ptr<CallStack> ownStack_;  // a report's stack
  std::vector<std::vector<OPCodeInfo>> code_;
  std::string reportText_;  // a report read from a file
  bool fromReport_ = false;
  QString savePath_;
  QWidget* upper_ = nullptr;
  QSplitter* splitter_ = nullptr;
  THeaderControl* stackHeader_ = nullptr;
};

// Installs the window as what the crash handler shows, and the message box
// of the "Unrecoverable error!" path. Call once a QApplication exists.
void InstallCrashWindow();

// The separate viewer: shows the report in FILE with Save and Abort. Answers
// the process exit code: 3 after Abort or a closed window, 1 when the file
// could not be read. Needs a QApplication, or makes one.
int RunCrashReportViewer(const char* file);
