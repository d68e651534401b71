#include "LongOperation.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "Errors.h"
#include "MessagePump.h"
#include "Operation.h"
#include "Questions.h"
#include "Toolkit.h"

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
  Form()->btnAbort->click();
  EXPECT_TRUE(op.CheckAbort());
  EXPECT_FALSE(op.CheckAbort());
  Form()->btnAbort->click();
  op.EnableAbort(true);  // forgets the press
  EXPECT_FALSE(op.CheckAbort());
  op.SetText(nullptr);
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
