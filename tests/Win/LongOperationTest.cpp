#include "LongOperation.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <functional>
#include <QPushButton>

#include "Errors.h"
#include "MessageBox.h"
#include "MessagePump.h"
#include "Operation.h"
#include "Questions.h"
#include "Toolkit.h"
#include "WinTestUtil.h"

namespace {

class LongOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetDefaultOperationSink(nullptr);
    InstallLongOperationSink();
  }
  void TearDown() override {
    EXPECT_EQ(TZLongOperationForm::Instance(), nullptr) << "every test ends with the window gone";
    SetDefaultOperationSink(previous_);
  }
  static TZLongOperationForm* Form() { return TZLongOperationForm::Instance(); }

  ZOperationSink* previous_ = nullptr;
};

TEST_F(LongOperationTest, AbortButtonWithoutTextStaysHidden) {
  {
    ZOperation op;
    EXPECT_EQ(Form(), nullptr) << "no window until a call needs it";
    op.EnableAbort(true);
    ASSERT_NE(Form(), nullptr);
    EXPECT_TRUE(Form()->AbortShown());
    op.SetPercent(40);
    EXPECT_FALSE(op.CheckAbort());
    EXPECT_FALSE(Form()->isVisible());
    EXPECT_EQ(Form()->Percent(), 0) << "without text the bar stays at 0";
    op.SetText(nullptr);
    EXPECT_EQ(Form(), nullptr) << "the finishing call closes the window at once";
  }
}

TEST_F(LongOperationTest, TextShowsAtOnceAndTheOperationClosesIt) {
  {
    ZOperation op;
    op.SetText("Sorting...");
    ASSERT_NE(Form(), nullptr);
    EXPECT_TRUE(Form()->isVisible());
    EXPECT_EQ(Form()->windowTitle(), QString::fromUtf8("Выполняется операция..."));
    EXPECT_EQ(Form()->btnAbort->text(), QString::fromUtf8("Прервать"));
    EXPECT_EQ(Form()->txtText->text(), "Sorting...");
    EXPECT_EQ(Form()->width(), 444);
    op.SetText("Loaded %llu records, %3d%%", 1234567ULL, 42);
    EXPECT_EQ(Form()->txtText->text(), "Loaded 1234567 records,  42%");
    // A path that is not UTF-8 shows its stray byte as the Latin-1 character.
    op.SetText("Loading [%s]...", "/logs/caf\xE9.log");
    EXPECT_EQ(Form()->txtText->text(), QString::fromStdU16String(u"Loading [/logs/caf\u00E9.log]..."));
  }
  EXPECT_EQ(Form(), nullptr);
}

TEST_F(LongOperationTest, LayoutFollowsTextBarAndButton) {
  ZOperation op;
  op.SetText("one line");
  TZLongOperationForm* f = Form();
  const int one = f->txtText->height();
  EXPECT_EQ(f->height(), one + 6);
  EXPECT_EQ(f->txtText->y(), 2);

  op.SetText("first\nsecond\nthird");
  const int three = f->txtText->height();
  EXPECT_GT(three, 2 * one);
  EXPECT_EQ(f->height(), three + 6);

  op.SetPercent(50);
  EXPECT_TRUE(f->pbProgress->isVisible());
  EXPECT_EQ(f->pbProgress->value(), 50);
  EXPECT_EQ(f->pbProgress->size(), QSize(441, 7));
  EXPECT_EQ(f->pbProgress->y(), three + 4);
  EXPECT_EQ(f->height(), three + 4 + 9 + 2);

  op.EnableAbort(true);
  EXPECT_TRUE(f->btnAbort->isVisible());
  EXPECT_EQ(f->btnAbort->size(), QSize(75, 25));
  EXPECT_EQ(f->btnAbort->y(), three + 4 + 9);
  EXPECT_EQ(f->height(), three + 4 + 9 + 27 + 2);

  op.SetPercent(0);
  op.EnableAbort(false);
  EXPECT_FALSE(f->pbProgress->isVisible());
  EXPECT_FALSE(f->btnAbort->isVisible());
  EXPECT_EQ(f->height(), three + 6);
  op.SetText(nullptr);
}

TEST_F(LongOperationTest, AbortPressIsReadOnce) {
  ZOperation op;
  op.SetText("Reading...");
  op.EnableAbort(true);
  Click(Form()->btnAbort);
  EXPECT_TRUE(op.CheckAbort());
  EXPECT_FALSE(op.CheckAbort());
  Click(Form()->btnAbort);
  op.EnableAbort(true);  // forgets the press
  EXPECT_FALSE(op.CheckAbort());
  op.SetText(nullptr);
}

// The window once grabbed the pointer: every click, Abort's too, went to the
// window itself, and other programs got none.
TEST_F(LongOperationTest, AbortTakesAClickOrAKeyAndNothingGrabsThePointer) {
  struct Press {
    const char* name;
    std::function<void(TZLongOperationForm*)> press;
  } presses[] = {
      {"click", [](TZLongOperationForm* f) { Click(f->btnAbort); }},
      {"Esc", [](TZLongOperationForm* f) { TypeKey(f, Qt::Key_Escape); }},
      {"Space on the button", [](TZLongOperationForm* f) { TypeKey(f->btnAbort, Qt::Key_Space); }},
      {"Enter", [](TZLongOperationForm* f) { TypeKey(f, Qt::Key_Return); }},
      {"keypad Enter", [](TZLongOperationForm* f) { TypeKey(f, Qt::Key_Enter, Qt::KeypadModifier); }},
  };
  for (const Press& p : presses) {
    SCOPED_TRACE(p.name);
    ZOperation op;
    op.EnableAbort(true);
    op.SetText("Loading...");
    ASSERT_TRUE(Form()->isVisible());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(Form()->focusWidget(), Form()->btnAbort) << "with Abort shown the window takes the keyboard";
    EXPECT_FALSE(op.CheckAbort());
    p.press(Form());
    EXPECT_TRUE(op.CheckAbort());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    op.SetText(nullptr);
  }
}

TEST_F(LongOperationTest, OtherWindowsTakeNoInputWhileTheWindowShows) {
  QPushButton other("Other");
  int pressed = 0;
  QObject::connect(&other, &QPushButton::clicked, [&] { ++pressed; });
  other.show();
  {
    ZOperation op;
    op.EnableAbort(true);
    op.SetText("Filtering...");
    Click(&other);
    TypeKey(&other, Qt::Key_Space);
    EXPECT_EQ(pressed, 0) << "the windows the work runs for wait";
    Click(Form()->btnAbort);
    EXPECT_TRUE(op.CheckAbort());
    op.SetText(nullptr);
  }
  Click(&other);
  EXPECT_EQ(pressed, 1) << "the fence goes with the window";
}

// A question asked from inside a long step is answered by a click on its box.
TEST_F(LongOperationTest, ABoxAskedDuringTheWorkTakesAClick) {
  const QuestionHook questions = SetQuestionHandler(nullptr, nullptr);
  InstallMessageBox();
  ZOperation op;
  op.EnableAbort(true);
  op.SetText("Loading...");
  ASSERT_TRUE(Form()->isVisible());
  {
    ModalClicker yes([](QDialog* box) { return box->findChild<QWidget*>(QStringLiteral("id%1").arg(IDYES)); });
    EXPECT_TRUE(AskYesNo(nullptr, "Terminate loading?"));
    EXPECT_EQ(yes.Runs(), 1);
    EXPECT_FALSE(yes.Missed()) << "the click did not reach the box";
  }
  {
    ModalClicker no([](QDialog* box) { return box->findChild<QWidget*>(QStringLiteral("id%1").arg(IDNO)); });
    EXPECT_EQ(AskYesNoCancel(nullptr, "Loaded: 10 items, error: bad time"), qaNo);
    EXPECT_FALSE(no.Missed());
  }
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  op.SetText(nullptr);
  SetQuestionHandler(questions.handler, questions.data);
}

// A close of the program stops the work as Abort answered Yes would: the next
// check reports Abort, the question right after it is answered Yes unseen, and
// other questions get the answer of a box closed without a choice.
TEST_F(LongOperationTest, ClosingAbortsAndAnswersTheTerminationQuestion) {
  const QuestionHook questions = SetQuestionHandler(nullptr, nullptr);
  InstallMessageBox();
  int boxes = 0;
  ModalDriver count([&](QDialog* box) {
    ++boxes;
    box->reject();
  });
  {
    ZOperation op;
    op.EnableAbort(true);
    op.SetText("Loading...");
    SetLongOperationsClosing(true);
    EXPECT_TRUE(op.CheckAbort());
    EXPECT_TRUE(AskYesNo(nullptr, "Terminate loading?"));
    EXPECT_TRUE(op.CheckAbort()) << "every check while closing";
    op.SetText("Loading...\nmore");
    EXPECT_FALSE(AskYesNo(nullptr, "Delete the source file?")) << "not asked right after a check";
    EXPECT_EQ(AskYesNoCancel(nullptr, "What you wana do?"), qaCancel);
    ErrorMessage(nullptr, "Can not load");
    op.SetText(nullptr);
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes, 0) << "no box while closing";
  SetLongOperationsClosing(false);
  {
    ZOperation op;
    op.EnableAbort(true);
    EXPECT_FALSE(op.CheckAbort());
    op.SetText(nullptr);
  }
  SetQuestionHandler(questions.handler, questions.data);
}

TEST_F(LongOperationTest, NestedOperationsShareAndReopenTheWindow) {
  ZOperation outer;
  outer.SetText("outer");
  TZLongOperationForm* first = Form();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->RefCount(), 1);
  {
    ZOperation inner;
    EXPECT_EQ(Form(), first);
    EXPECT_EQ(first->RefCount(), 2);
    inner.SetText("inner");
    inner.SetText(nullptr);
    EXPECT_EQ(Form(), first) << "the inner finish gives back only its own reference";
    EXPECT_EQ(first->RefCount(), 1);
  }
  EXPECT_EQ(Form(), nullptr) << "the inner destructor released the last reference";
  outer.SetText("outer again");
  ASSERT_NE(Form(), nullptr);
  EXPECT_TRUE(Form()->isVisible());
  outer.SetText(nullptr);
}

TEST_F(LongOperationTest, CallsKeepTheErrorCode) {
  ZOperation op;
  SetLastErrorCode(kErrTimeout);
  op.SetText("x");
  op.SetPercent(10);
  op.EnableAbort(true);
  op.CheckAbort();
  EXPECT_EQ(LastError(), kErrTimeout);
  op.SetText(nullptr);
}

TEST(ToolkitTest, InstallPlugsEverySeam) {
  ZOperationSink* sink = SetDefaultOperationSink(nullptr);
  const QuestionHook questions = SetQuestionHandler(nullptr, nullptr);
  const MessagePumpHook pump = SetMessagePumpHook(nullptr);
  InstallWinToolkit();
  EXPECT_NE(DefaultOperationSink(), nullptr);
  EXPECT_NE(SetQuestionHandler(questions.handler, questions.data).handler, nullptr);
  EXPECT_NE(SetMessagePumpHook(pump), nullptr);
  SetDefaultOperationSink(sink);
}

}  // namespace
