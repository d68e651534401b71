#pragma once
// Progress and abort polling of a long operation. ZOperation draws nothing: it
// forwards to the handlers installed on it, else to the default sink (the
// progress window, installed by the UI toolkit), else nowhere.
#include <cstdarg>

using WindowHandle = void*;  // an opaque window of the UI toolkit; null: none

class ZOperation;

// The progress window side of ZOperation. The toolkit installs one; GUI-free
// programs and tests run without it.
class ZOperationSink {
 public:
  virtual ~ZOperationSink() = default;
  // An operation was constructed / is being destroyed.
  virtual void Attach(ZOperation& op) = 0;
  virtual void Detach(ZOperation& op) = 0;
  // The finishing SetText: op.HoldsWindow() has already been counted down.
  virtual void Finish(ZOperation& op) = 0;
  virtual void ShowText(ZOperation& op, const char* format, va_list args) = 0;
  virtual void SetPercent(ZOperation& op, int percent) = 0;
  virtual void ShowAbort(ZOperation& op, bool show) = 0;
  // Whether Abort was pressed since the last check; forgets the press.
  virtual bool CheckAbort(ZOperation& op) = 0;
};

// Installs the sink used by operations without handlers; answers the previous one.
ZOperationSink* SetDefaultOperationSink(ZOperationSink* sink);
ZOperationSink* DefaultOperationSink();

using OpTextHandler = void (*)(void* data, const char* format, va_list args);
using OpPercentHandler = void (*)(void* data, int percent);
using OpAbortButtonHandler = void (*)(void* data, bool show);
using OpAbortCheckHandler = bool (*)(void* data);

class ZOperation {
 public:
  explicit ZOperation(WindowHandle owner = nullptr);
  ~ZOperation();
  ZOperation(const ZOperation&) = delete;
  ZOperation& operator=(const ZOperation&) = delete;

  // printf-style progress text; a null format finishes the operation's display.
  void SetText(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void SetTextV(const char* format, va_list args);
  // 0..100; 0 hides the bar.
  void SetPercent(int percent);
  // Shows or hides the Abort button and forgets a pending press.
  void EnableAbort(bool enable);
  // Whether Abort was pressed since the last check; the press is forgotten.
  bool CheckAbort();

  // A handler replaces the sink for its one kind of call; null removes it.
  void SetTextHandler(OpTextHandler handler, void* data);
  void SetPercentHandler(OpPercentHandler handler, void* data);
  void SetAbortButtonHandler(OpAbortButtonHandler handler, void* data);
  void SetAbortCheckHandler(OpAbortCheckHandler handler, void* data);

  WindowHandle Owner() const { return owner_; }
  // The sink's bookkeeping: 1 after construction and whenever this operation
  // creates the progress window; counted down by the finishing SetText.
  int HoldsWindow() const { return holdsWindow_; }
  void SetHoldsWindow(int value) { holdsWindow_ = value; }

 private:
  template <typename F>
  struct Handler {
    F fn = nullptr;
    void* data = nullptr;
  };

  WindowHandle owner_;
  int holdsWindow_ = 1;
  Handler<OpTextHandler> text_;
  Handler<OpPercentHandler> percent_;
  Handler<OpAbortButtonHandler> abortButton_;
  Handler<OpAbortCheckHandler> abortCheck_;
};
