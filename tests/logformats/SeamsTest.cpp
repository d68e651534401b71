// The progress, question and message-pump seams the readers talk through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Errors.h"
#include "MessagePump.h"
#include "Operation.h"
#include "Questions.h"
#include "ReaderHarness.h"

namespace {

// Records every call that reaches the default sink.
class RecordingSink : public ZOperationSink {
 public:
  // Installs itself for its own lifetime and puts the earlier sink back at the end. Declare it
  // before the ZOperation it watches, so that the operation is destroyed first and its detach
  // still arrives here.
  RecordingSink() { previous_ = SetDefaultOperationSink(this); }
  ~RecordingSink() override { SetDefaultOperationSink(previous_); }

  void Attach(ZOperation& op) override { Log("attach", op); }
  void Detach(ZOperation& op) override { Log("detach", op); }
  // The hold count is logged as it stands during the call, which shows whether the hold was
  // already given up when the sink is told to finish.
  void Finish(ZOperation& op) override { Log("finish holds=" + std::to_string(op.HoldsWindow()), op); }
  void ShowText(ZOperation& op, const char* format, va_list args) override {
    char buf[256];
    vsnprintf(buf, sizeof buf, format, args);
    Log(std::string("text ") + buf, op);
  }
  void SetPercent(ZOperation& op, int percent) override { Log("percent " + std::to_string(percent), op); }
  void ShowAbort(ZOperation& op, bool show) override { Log(show ? "abort on" : "abort off", op); }
  bool CheckAbort(ZOperation& op) override {
    Log("check", op);
    // Set by the test to play the user pressing the abort button.
    return pressed;
  }

  std::vector<std::string> calls;
  bool pressed = false;
  // Only compared by address, to check that the sink is handed the very operation that was called.
  const ZOperation* last = nullptr;

 private:
  void Log(const std::string& s, ZOperation& op) {
    calls.push_back(s);
    last = &op;
    // Every recorded call overwrites the code with 5, so a test that sets another value and still
    // finds it afterwards proves that ZOperation restores it.
    SetLastErrorCode(5);  // a window system is free to change the error code
  }
  ZOperationSink* previous_;
};

TEST(OperationTest, WithoutSinkOrHandlersNothingHappens) {
  // Fatal, because a sink left installed by another test would make the rest of this one
  // meaningless.
  ASSERT_EQ(DefaultOperationSink(), nullptr);
  ZOperation op;
  op.SetText("Sorting...");
  op.SetPercent(50);
  op.EnableAbort(true);
  EXPECT_FALSE(op.CheckAbort());
  op.SetText(nullptr);
  EXPECT_EQ(op.HoldsWindow(), 0);
}

TEST(OperationTest, CallsGoToTheSinkAndKeepTheErrorCode) {
  RecordingSink sink;
  int owner = 0;
  {
    ZOperation op(&owner);
    EXPECT_EQ(op.Owner(), &owner);
    // Any value other than the sink's 5 would do; it has to survive each call below.
    SetLastErrorCode(13);
    op.SetText("Loaded: %d items", 42);
    op.SetPercent(30);
    op.EnableAbort(true);
    EXPECT_FALSE(op.CheckAbort());
    sink.pressed = true;
    EXPECT_TRUE(op.CheckAbort());
    EXPECT_EQ(LastError(), 13);
    // Finishing twice is allowed: both calls reach the sink, and the hold count stays at 0 instead
    // of going negative.
    op.SetText(nullptr);
    op.SetText(nullptr);
    EXPECT_EQ(sink.last, &op);
  }
  // The inner block has ended by now, so the list closes with the detach sent by the operation's
  // destructor.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"attach", "text Loaded: 42 items", "percent 30", "abort on",
                                                  "check", "check", "finish holds=0", "finish holds=0", "detach"}));
  EXPECT_EQ(LastError(), 13);
}

TEST(OperationTest, HandlersReplaceTheSinkOneKindAtATime) {
  RecordingSink sink;
  OperationProbe probe;
  ZOperation op;
  // With only this handler set, the percent goes to the probe while the text on the next line
  // still reaches the sink.
  op.SetPercentHandler([](void* d, int p) { static_cast<OperationProbe*>(d)->percents.push_back(p); }, &probe);
  op.SetText("to the sink");
  op.SetPercent(70);
  probe.Attach(op);  // now every kind
  // The probe counts checks from 1, so the first check compares 1 with 2 and answers false, and
  // the second answers true.
  probe.abortAt = 2;
  op.SetText("to the handler %s", "x");
  op.EnableAbort(false);
  EXPECT_FALSE(op.CheckAbort());
  EXPECT_TRUE(op.CheckAbort());
  // The finishing call still gives up the window hold through the sink, and
  // reaches the text handler as a null format.
  SetLastErrorCode(21);
  op.SetText(nullptr);
  EXPECT_EQ(LastError(), 21);
  EXPECT_EQ(probe.percents, std::vector<int>{70});
  EXPECT_EQ(probe.texts, (std::vector<std::string>{"to the handler x", "<finish>"}));
  EXPECT_EQ(probe.abortButton, std::vector<bool>{false});
  // Percent, abort button and abort checks are missing here because handlers took them, and there
  // is no detach because op is still alive.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"attach", "text to the sink", "finish holds=0"}));
}

TEST(QuestionsTest, BoxesCarryTextStyleAndCaption) {
  // One answer for each box, used up in order; a box beyond the third would get qaCancel.
  QuestionScript script({qaOk, qaYes, qaYes});
  ErrorMessage(nullptr, "Can not load \"%s\" file", "a.txt");
  EXPECT_TRUE(AskYesNo(nullptr, "Clear list of %d entries?", 120));
  EXPECT_EQ(AskYesNoCancel(nullptr, "Loaded: %llu items", 7ULL), qaYes);
  ASSERT_EQ(script.asked().size(), 3u);
  EXPECT_EQ(script.asked()[0].text, "Can not load \"a.txt\" file");
  EXPECT_EQ(script.asked()[0].style, 0x10u);
  EXPECT_EQ(script.asked()[0].captionId, 1030);
  EXPECT_EQ(script.asked()[1].text, "Clear list of 120 entries?");
  EXPECT_EQ(script.asked()[1].style, 0x24u);
  EXPECT_EQ(script.asked()[1].captionId, 1031);
  EXPECT_EQ(script.asked()[2].text, "Loaded: 7 items");
  EXPECT_EQ(script.asked()[2].style, 0x23u);
  EXPECT_EQ(script.asked()[2].captionId, 1031);
}

TEST(QuestionsTest, AnswersMapToTheHelpersResults) {
  // AskYesNo is false only in the rows whose button is No, so Cancel and Ok count as yes.
  // AskYesNoCancel passes Yes and No through and turns Ok into Cancel. The tick flag and higher
  // bits are dropped before the comparison, as 0x10000 | qaNo shows.
  struct Row {
    int pressed;
    bool yesNo;
    int yesNoCancel;
  } rows[] = {
      {qaYes, true, qaYes},
      {qaNo, false, qaNo},
      {qaCancel, true, qaCancel},
      {qaOk, true, qaCancel},
      {qaNo | int(kBoxDontTellAgain), false, qaNo},
      {0x10000 | qaNo, false, qaNo},  // only the low 16 bits name the button
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pressed);
    // Two equal answers, because each helper below opens a box of its own and takes one.
    QuestionScript script({row.pressed, row.pressed});
    EXPECT_EQ(AskYesNo(nullptr, "q"), row.yesNo);
    EXPECT_EQ(AskYesNoCancel(nullptr, "q"), row.yesNoCancel);
  }
}

TEST(QuestionsTest, DontTellAgainFlags) {
  const int ticked = int(kBoxDontTellAgain);
  {
    SCOPED_TRACE("ErrorMessage");
    QuestionScript script({qaOk | ticked});
    bool show = true;
    ErrorMessageText(nullptr, &show, "once");
    EXPECT_FALSE(show);
    // The flag is false by now, so no box may open; the size check after it would otherwise find
    // two.
    ErrorMessageText(nullptr, &show, "never");
    ASSERT_EQ(script.asked().size(), 1u);
    EXPECT_EQ(script.asked()[0].style, kBoxErrorOk | kBoxDontTellAgain);
  }
  {
    SCOPED_TRACE("AskYesNo");
    // The flag is cleared only by a ticked Yes. If a ticked No were kept as well, the third call
    // could not simply answer true without asking.
    QuestionScript script({qaNo | ticked, qaYes | ticked});
    bool ask = true;
    EXPECT_FALSE(AskYesNoText(nullptr, &ask, "q"));  // No keeps asking
    EXPECT_TRUE(ask);
    EXPECT_TRUE(AskYesNoText(nullptr, &ask, "q"));
    EXPECT_FALSE(ask);
    EXPECT_TRUE(AskYesNoText(nullptr, &ask, "q"));  // not asked
    EXPECT_EQ(script.asked().size(), 2u);
  }
  {
    SCOPED_TRACE("AskYesNoCancel");
    // The third answer must stay unused: if the third call did open a box, it would return
    // qaCancel instead of the remembered qaNo.
    QuestionScript script({qaNo, qaNo | ticked, qaCancel | ticked});
    // Zero stands for no remembered answer; a ticked Yes or No would be stored here in its place.
    int answer = 0;
    EXPECT_EQ(AskYesNoCancelText(nullptr, &answer, "q"), qaNo);
    EXPECT_EQ(answer, 0);  // not ticked: not remembered
    EXPECT_EQ(AskYesNoCancelText(nullptr, &answer, "q"), qaNo);
    EXPECT_EQ(answer, qaNo);
    EXPECT_EQ(AskYesNoCancelText(nullptr, &answer, "q"), qaNo);  // remembered, not asked
    EXPECT_EQ(script.asked().size(), 2u);
    int other = 0;
    // Takes over as handler while the outer script is still alive, and hands back to it when
    // destroyed first at the end of the block.
    QuestionScript cancel({qaCancel | ticked});
    EXPECT_EQ(AskYesNoCancelText(nullptr, &other, "q"), qaCancel);
    EXPECT_EQ(other, 0);  // Cancel is never remembered
  }
}

TEST(QuestionsTest, WithoutHandlerTheTextGoesToStderrWithTheSafeAnswer) {
  // Removes whatever handler is set and keeps it, so that it can be put back before the results
  // are checked.
  QuestionHook previous = SetQuestionHandler(nullptr, nullptr);
  SetLastErrorCode(17);
  testing::internal::CaptureStderr();
  ErrorMessage(nullptr, "Error opening source file:\n\"%s\"", "x.log");
  bool yes = AskYesNo(nullptr, "Delete the file %s?", "x.log");
  int answer = AskYesNoCancel(nullptr, "What now?");
  // Ends the capture, so it has to come after the last box and before the text is compared.
  std::string err = testing::internal::GetCapturedStderr();
  SetQuestionHandler(previous.handler, previous.data);
  EXPECT_FALSE(yes);
  // With nobody to ask, the answers are the ones that do nothing: false for a yes-or-no question
  // and Cancel for the other.
  EXPECT_EQ(answer, qaCancel);
  EXPECT_EQ(err, "Error: Error opening source file:\n\"x.log\"\nQuestion: Delete the file x.log?\nQuestion: What now?\n");
  EXPECT_EQ(LastError(), 17);
}

TEST(QuestionsTest, HandlerMayChangeTheErrorCodeWithoutEffect) {
  QuestionHook previous = SetQuestionHandler(
      [](void*, const QuestionBox&) {
        // Differs from the 9 set before the question, so the last check fails if the handler's
        // code leaks through to the caller.
        SetLastErrorCode(2);
        return int(qaYes);
      },
      nullptr);
  SetLastErrorCode(9);
  EXPECT_TRUE(AskYesNo(nullptr, "q"));
  EXPECT_EQ(LastError(), 9);
  SetQuestionHandler(previous.handler, previous.data);
}

// The hook receives only the control and no data pointer, so what it sees has to be kept in
// globals.
WindowHandle gPumped = nullptr;
int gPumps = 0;

TEST(MessagePumpTest, HookGetsTheControl) {
  ProcessPendingMessages();  // no hook: nothing
  MessagePumpHook previous = SetMessagePumpHook([](WindowHandle control) {
    gPumped = control;
    ++gPumps;
  });
  int control = 0;
  ProcessPendingMessages(&control);
  // Called without an argument, this passes a null control, which replaces the address recorded by
  // the call before it.
  ProcessPendingMessages();
  EXPECT_EQ(gPumps, 2);
  EXPECT_EQ(gPumped, nullptr);
  ProcessPendingMessages(&control);
  EXPECT_EQ(gPumped, &control);
  SetMessagePumpHook(previous);
  // The test's hook is no longer installed, so this call must leave the count at 3.
  ProcessPendingMessages();
  EXPECT_EQ(gPumps, 3);
}

}  // namespace
