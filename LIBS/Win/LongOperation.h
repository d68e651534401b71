#pragma once
// The one progress window of the application: a text of any number of lines, an
// optional progress bar and an optional Abort button, sized to what it shows and
// shown only once there is a text. ZOperation reaches it as its default sink.
//
// While it shows, the other windows of the program take no input (clicks and
// keys meant for them are dropped); the window itself, and boxes asked from
// inside the work, do. The pointer is never grabbed: other programs keep theirs.
#include <QPointer>
#include <QWidget>
#include <cstdarg>

class QLabel;
class QProgressBar;
class QPushButton;

class TZLongOperationForm : public QWidget {
  Q_OBJECT

 public:
  // The window while it exists, else null.
  static TZLongOperationForm* Instance();

  void AddRef() { ++refCount_; }
  // Destroys the window when no reference is left.
  void Release();
  int RefCount() const { return refCount_; }

  void ShowText(const char* format, va_list args);
  // Answers whether the flag changed.
  bool SetAborted(bool aborted);
  bool Aborted() const { return aborted_; }
  void SetPercent(int percent);
  int Percent() const { return percent_; }
  void ShowAbort(bool show);
  bool AbortShown() const { return abortShown_; }
  void Arrange();

  QLabel* txtText = nullptr;
  QProgressBar* pbProgress = nullptr;
  QPushButton* btnAbort = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // Esc, Enter and keypad Enter press Abort.
  void keyPressEvent(QKeyEvent* event) override;
  // The input fence of the other windows.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class LongOperationSink;
  TZLongOperationForm();
  ~TZLongOperationForm() override;
  void btnAbortClick() { SetAborted(true); }
  void FormHide();

  int refCount_ = 1;
  bool abortShown_ = false;
  bool aborted_ = false;
  int percent_ = 0;
  bool disableOwner_ = true;
  bool ownerWasEnabled_ = true;
  QWidget* ownerControl_ = nullptr;  // none: the window is created without an owner
  bool fenced_ = false;
  // The window took the keyboard for its Abort button; it hands it back to
  // the window that had it when it hides.
  bool activated_ = false;
  QPointer<QWidget> previousActive_;
};

// Makes the progress window the default sink of every ZOperation.
void InstallLongOperationSink();

// A close of the program was asked for while long work runs. From now on
// every operation that reports to the progress window is told Abort at its
// next check, and the toolkit's box answers the question asked right after
// that check (the "Terminate ...?" of the readers and the filtering pass) with
// Yes, without showing it; any other box gets, unseen, the answer of a box
// closed without a choice. Cleared once the program's window has closed.
void SetLongOperationsClosing(bool closing);
bool LongOperationsClosing();
// Whether the last thing an operation did was a check that reported the
// close; the answer is forgotten.
bool TakeClosingAbort();
