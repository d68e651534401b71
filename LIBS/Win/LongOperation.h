#pragma once
// The one progress window of the application: a text of any number of lines, an
// optional progress bar and an optional Abort button, sized to what it shows and
// shown only once there is a text. ZOperation reaches it as its default sink.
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
  void hideEvent(QHideEvent* event) override;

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
  bool arranging_ = false;
};

// Makes the progress window the default sink of every ZOperation.
void InstallLongOperationSink();
