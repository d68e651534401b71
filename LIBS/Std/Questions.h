#pragma once
// Messages and questions to the user, printf-style. Every box goes through one
// installable question handler (the toolkit's message box, or scripted answers
// in tests). The thread's error code is kept across each call.
//
// Without a handler the text goes to stderr and the answer is the one a box
// closed without a choice would give: AskYesNo answers No, AskYesNoCancel
// answers qaCancel.
#include <cstdarg>
#include <cstdint>

using WindowHandle = void*;  // an opaque window of the UI toolkit; null: none

// Button identifiers a box answers with.
enum QuestionAnswer : int { qaOk = 1, qaCancel = 2, qaYes = 6, qaNo = 7 };

// Style words of the three boxes (message-box style bits).
inline constexpr uint32_t kBoxErrorOk = 0x10;         // error icon, OK
inline constexpr uint32_t kBoxAskYesNo = 0x24;        // question icon, Yes and No
inline constexpr uint32_t kBoxAskYesNoCancel = 0x23;  // question icon, Yes, No, Cancel
inline constexpr uint32_t kBoxDontTellAgain = 0x02000000;  // check box; also its result flag
inline constexpr uint32_t kBoxButtonMask = 0xF;
// The second button is the default one (Enter answers it, it has the focus):
// No of Yes/No. Without it the first button is.
inline constexpr uint32_t kBoxDefaultSecond = 0x100;

// Caption string resources of the boxes.
inline constexpr int kCaptionError = 1030;
inline constexpr int kCaptionQuestion = 1031;

struct QuestionBox {
  WindowHandle owner;  // null: the application's main window
  const char* text;    // the finished message
  int captionId;       // kCaptionError or kCaptionQuestion
  uint32_t style;      // kBox... bits
};

// Answers the pressed button's identifier, plus kBoxDontTellAgain when the
// check box was shown and ticked.
using QuestionHandler = int (*)(void* data, const QuestionBox& box);
struct QuestionHook {
  QuestionHandler handler = nullptr;
  void* data = nullptr;
};
// Installs the handler (null: none); answers the previous one.
QuestionHook SetQuestionHandler(QuestionHandler handler, void* data);

void ErrorMessage(WindowHandle owner, const char* format, ...) __attribute__((format(printf, 2, 3)));
// True for Yes.
bool AskYesNo(WindowHandle owner, const char* format, ...) __attribute__((format(printf, 2, 3)));
// AskYesNo for a question where Yes costs something: No is the default button,
// so that Enter answers No.
bool AskYesNoDefaultNo(WindowHandle owner, const char* format, ...) __attribute__((format(printf, 2, 3)));
// qaYes, qaNo or qaCancel.
int AskYesNoCancel(WindowHandle owner, const char* format, ...) __attribute__((format(printf, 2, 3)));

// With a "Don't tell me again" flag: a false *show (or *ask) skips the box
// (AskYesNo then answers Yes); ticking the box clears the flag. A remembered
// answer of qaYes or qaNo is answered without asking. Null pointers: no check box.
void ErrorMessageV(WindowHandle owner, bool* show, const char* format, va_list args);
bool AskYesNoV(WindowHandle owner, bool* ask, const char* format, va_list args);
int AskYesNoCancelV(WindowHandle owner, int* answer, const char* format, va_list args);

// The same with a finished text; defaultButton: 0 or kBoxDefaultSecond.
void ErrorMessageText(WindowHandle owner, bool* show, const char* text);
bool AskYesNoText(WindowHandle owner, bool* ask, const char* text, uint32_t defaultButton = 0);
int AskYesNoCancelText(WindowHandle owner, int* answer, const char* text);
