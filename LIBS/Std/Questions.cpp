#include "Questions.h"

#include <cstdio>
#include <string>

#include "Errors.h"

namespace {

QuestionHook gHook;

std::string FormatV(const char* format, va_list args) {
  if (!format) return std::string();
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string text(size_t(n), '\0');
  vsnprintf(text.data(), size_t(n) + 1, format, args);
  return text;
}

// Shows one box; answers the handler's result, or dismissed when there is none.
int Show(WindowHandle owner, const char* text, int captionId, uint32_t style, int dismissed) {
  ErrorKeeper keep;
  if (!text) text = "";
  if (gHook.handler) return gHook.handler(gHook.data, QuestionBox{owner, text, captionId, style});
  const char* kind = captionId == kCaptionError ? "Error" : "Question";
  fprintf(stderr, "%s: %s\n", kind, text);
  return dismissed;
}

}  // namespace

QuestionHook SetQuestionHandler(QuestionHandler handler, void* data) {
  QuestionHook previous = gHook;
  gHook = QuestionHook{handler, data};
  return previous;
}

void ErrorMessageText(WindowHandle owner, bool* show, const char* text) {
  if (show && !*show) return;
  uint32_t style = kBoxErrorOk | (show ? kBoxDontTellAgain : 0);
  int result = Show(owner, text, kCaptionError, style, qaOk);
  if (show && (result & kBoxDontTellAgain)) *show = false;
}

bool AskYesNoText(WindowHandle owner, bool* ask, const char* text, uint32_t defaultButton) {
  if (ask && !*ask) return true;
  uint32_t style = kBoxAskYesNo | (ask ? kBoxDontTellAgain : 0) | (defaultButton & kBoxDefaultSecond);
  int result = Show(owner, text, kCaptionQuestion, style, qaNo);
  if ((result & 0xFFFF) == qaNo) return false;
  if (ask && (result & kBoxDontTellAgain)) *ask = false;
  return true;
}

int AskYesNoCancelText(WindowHandle owner, int* answer, const char* text) {
  if (answer && (*answer == qaYes || *answer == qaNo)) return *answer;
  uint32_t style = kBoxAskYesNoCancel | (answer ? kBoxDontTellAgain : 0);
  int result = Show(owner, text, kCaptionQuestion, style, qaCancel);
  int button = result & 0xFFFF;
  if (button != qaYes && button != qaNo) return qaCancel;
  if (answer && (result & kBoxDontTellAgain)) *answer = button;
  return button;
}

void ErrorMessageV(WindowHandle owner, bool* show, const char* format, va_list args) {
  if (show && !*show) return;
  ErrorKeeper keep;  // formatting may touch errno
  std::string text = FormatV(format, args);
  ErrorMessageText(owner, show, text.c_str());
}

bool AskYesNoV(WindowHandle owner, bool* ask, const char* format, va_list args) {
  if (ask && !*ask) return true;
  ErrorKeeper keep;
  std::string text = FormatV(format, args);
  return AskYesNoText(owner, ask, text.c_str());
}

int AskYesNoCancelV(WindowHandle owner, int* answer, const char* format, va_list args) {
  if (answer && (*answer == qaYes || *answer == qaNo)) return *answer;
  ErrorKeeper keep;
  std::string text = FormatV(format, args);
  return AskYesNoCancelText(owner, answer, text.c_str());
}

void ErrorMessage(WindowHandle owner, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ErrorMessageV(owner, nullptr, format, args);
  va_end(args);
}

bool AskYesNo(WindowHandle owner, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool yes = AskYesNoV(owner, nullptr, format, args);
  va_end(args);
  return yes;
}

bool AskYesNoDefaultNo(WindowHandle owner, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  {
    ErrorKeeper keep;
    text = FormatV(format, args);
  }
  va_end(args);
  return AskYesNoText(owner, nullptr, text.c_str(), kBoxDefaultSecond);
}

int AskYesNoCancel(WindowHandle owner, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int answer = AskYesNoCancelV(owner, nullptr, format, args);
  va_end(args);
  return answer;
}
