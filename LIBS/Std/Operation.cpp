#include "Operation.h"

#include "Errors.h"

namespace {
ZOperationSink* gSink = nullptr;
}

ZOperationSink* SetDefaultOperationSink(ZOperationSink* sink) {
  ZOperationSink* previous = gSink;
  gSink = sink;
  return previous;
}

ZOperationSink* DefaultOperationSink() { return gSink; }

ZOperation::ZOperation(WindowHandle owner) : owner_(owner) {
  if (!gSink) return;
  ErrorKeeper keep;
  gSink->Attach(*this);
}

ZOperation::~ZOperation() {
  if (!gSink) return;
  ErrorKeeper keep;
  gSink->Detach(*this);
}

void ZOperation::SetText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SetTextV(format, args);
  va_end(args);
}

void ZOperation::SetTextV(const char* format, va_list args) {
  ErrorKeeper keep;
  // The finishing call gives up this operation's hold on the window even
  // when a text handler takes the text itself.
  if (!format) {
    if (holdsWindow_ != 0) --holdsWindow_;
    if (gSink) gSink->Finish(*this);
  }
  if (text_.fn) {
    text_.fn(text_.data, format, args);
    return;
  }
  if (format && gSink) gSink->ShowText(*this, format, args);
}

void ZOperation::SetPercent(int percent) {
  ErrorKeeper keep;
  if (percent_.fn) {
    percent_.fn(percent_.data, percent);
    return;
  }
  if (gSink) gSink->SetPercent(*this, percent);
}

void ZOperation::EnableAbort(bool enable) {
  ErrorKeeper keep;
  if (abortButton_.fn) {
    abortButton_.fn(abortButton_.data, enable);
    return;
  }
  if (gSink) gSink->ShowAbort(*this, enable);
}

bool ZOperation::CheckAbort() {
  ErrorKeeper keep;
  if (abortCheck_.fn) return abortCheck_.fn(abortCheck_.data);
  return gSink && gSink->CheckAbort(*this);
}

void ZOperation::SetTextHandler(OpTextHandler handler, void* data) { text_ = {handler, data}; }
void ZOperation::SetPercentHandler(OpPercentHandler handler, void* data) { percent_ = {handler, data}; }
void ZOperation::SetAbortButtonHandler(OpAbortButtonHandler handler, void* data) {
  abortButton_ = {handler, data};
}
void ZOperation::SetAbortCheckHandler(OpAbortCheckHandler handler, void* data) {
  abortCheck_ = {handler, data};
}
