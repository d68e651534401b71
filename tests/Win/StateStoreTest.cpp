#include "StateStore.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "Errors.h"
#include "MessagePump.h"
#include "WinTestUtil.h"
#include "ZConfig.h"

namespace {

// A form holding a label and a panel; the panel holds two edits.
class ControlStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<QWidget>();
    label_ = new QLabel("label", form_.get());
    panel_ = new QFrame(form_.get());
    edit1_ = new QLineEdit(panel_);
    edit2_ = new QLineEdit(panel_);
    label_->setObjectName("label");
    panel_->setObjectName("panel");
    edit1_->setObjectName("edit1");
    edit2_->setObjectName("edit2");
  }
  std::vector<std::string> Names(const ZControlStatus& s) {
    std::vector<std::string> out;
    for (int i = 0; i < s.Count(); ++i) out.push_back(s.ControlAt(i)->objectName().toStdString());
    return out;
  }
  static bool OwnEnabled(QWidget* w) { return !w->testAttribute(Qt::WA_ForceDisabled); }

  std::unique_ptr<QWidget> form_;
  QLabel* label_;
  QFrame* panel_;
  QLineEdit* edit1_;
  QLineEdit* edit2_;
};

TEST_F(ControlStatusTest, CaptureOrderRecursiveAndFlat) {
  ZControlStatus status;
  status.Capture(form_.get(), true, -1);
  EXPECT_EQ(Names(status), (std::vector<std::string>{"label", "edit1", "edit2", "panel"}));
  status.Capture(form_.get(), false, -1);
  EXPECT_EQ(Names(status), (std::vector<std::string>{"label", "panel"}));
  status.Capture(form_.get(), true, 1);
  EXPECT_EQ(Names(status), (std::vector<std::string>{"label", "panel"})) << "depth 1 does not descend";
  status.Capture(form_.get(), true, 2);
  EXPECT_EQ(Names(status), (std::vector<std::string>{"label", "edit1", "edit2", "panel"}));
  status.Capture(panel_, true, 0);
  EXPECT_EQ(Names(status), (std::vector<std::string>{"label", "edit1", "edit2", "panel"})) << "depth 0 keeps the snapshot";
  EXPECT_EQ(status.Root(), form_.get());
}

TEST_F(ControlStatusTest, SetAllThenRestoreBringsBackEveryState) {
  edit2_->setEnabled(false);
  label_->setVisible(false);
  ZControlStatus status;
  status.Restore(3);  // before any capture: nothing
  status.SetAll(3, false);
  EXPECT_TRUE(OwnEnabled(edit1_));

  status.Capture(form_.get(), true, -1);
  status.SetAll(kStateEnabled, false);
  for (QWidget* w : {static_cast<QWidget*>(label_), static_cast<QWidget*>(panel_), static_cast<QWidget*>(edit1_)})
    EXPECT_FALSE(OwnEnabled(w)) << w->objectName().toStdString();
  status.SetAll(kStateVisible, false);
  EXPECT_TRUE(edit1_->isHidden());
  status.Restore(kStateEnabled | kStateVisible);
  EXPECT_TRUE(OwnEnabled(edit1_));
  EXPECT_FALSE(OwnEnabled(edit2_)) << "disabled before the capture, disabled after";
  EXPECT_TRUE(OwnEnabled(panel_));
  EXPECT_TRUE(label_->isHidden()) << "hidden before the capture, hidden after";
  EXPECT_FALSE(edit1_->isHidden());

  // Restore with one bit touches only that state.
  status.SetAll(kStateEnabled | kStateVisible, false);
  status.Restore(kStateVisible);
  EXPECT_FALSE(OwnEnabled(edit1_));
  EXPECT_FALSE(edit1_->isHidden());
}

TEST_F(ControlStatusTest, DestroyedControlIsSkipped) {
  ZControlStatus status;
  status.Capture(form_.get(), true, -1);
  delete edit1_;
  edit1_ = nullptr;
  status.SetAll(kStateEnabled, false);
  status.Restore(kStateEnabled);
  EXPECT_EQ(status.ControlAt(1), nullptr);
  EXPECT_TRUE(OwnEnabled(edit2_));
  status.ClearRecords();
  EXPECT_EQ(status.Count(), 0);
}

class PlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.reset(CreateTreeConfig());
    key_ = tree_->GetRoot()->CreateKey("IDE/MainWindow");
    form_.setGeometry(30, 40, 500, 400);
  }
  ZTreeConfigPtr tree_;
  ZConfigItem* key_ = nullptr;
  QWidget form_;
};

// The whole window comes back on the screen: a negative or far position of a
// damaged file once put it out of reach.
TEST_F(PlacementTest, RestoreKeepsTheFormOnScreen) {
  struct Row {
    int x, y, w, h;
    QRect want;
  } rows[] = {
      {100, 50, 5000, 300, QRect(0, 50, 1280, 300)},
      {2000, 50, 400, 300, QRect(880, 50, 400, 300)},
      {2000, 50, 5000, 300, QRect(0, 50, 1280, 300)},
      {-20, -10, 400, 300, QRect(0, 0, 400, 300)},
      {10, 2000, 400, 300, QRect(10, 694, 400, 300)},
      {900, 800, 400, 300, QRect(880, 694, 400, 300)},  // partly off the corner
      {-5000, -3, 400, 300, QRect(0, 0, 400, 300)},
      {-2147483647, 2147483647, 400, 300, QRect(0, 694, 400, 300)},
      {10, 20, 2147483647, -7, QRect(0, 20, 1280, 1)},
      {30, 40, 500, 400, QRect(30, 40, 500, 400)},  // on screen: as stored
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
    key_->WriteUInt("X", static_cast<uint32_t>(r.x));
    key_->WriteUInt("Y", static_cast<uint32_t>(r.y));
    key_->WriteUInt("W", static_cast<uint32_t>(r.w));
    key_->WriteUInt("H", static_cast<uint32_t>(r.h));
    key_->WriteUInt("WindowState", 0);
    RestoreFormPlacementIn(key_, &form_, QSize(1280, 994));
    EXPECT_EQ(QRect(form_.pos(), form_.size()), r.want);
  }
}

// With two screens the window stays on the one it was on; stored off both it
// comes back onto the primary one.
TEST_F(PlacementTest, RestoreChoosesTheScreenTheWindowWasOn) {
  const std::vector<QRect> screens = {QRect(0, 0, 1280, 1024), QRect(-1920, 0, 1920, 1080)};
  struct Row {
    int x, y, w, h;
    QRect want;
  } rows[] = {
      {-1800, 100, 800, 600, QRect(-1800, 100, 800, 600)},  // wholly on the left screen
      {-300, 100, 800, 600, QRect(0, 100, 800, 600)},       // mostly on the primary one
      {-1000, 900, 800, 600, QRect(-1000, 480, 800, 600)},  // mostly on the left one, too low
      {-9000, 100, 800, 600, QRect(0, 100, 800, 600)},      // on neither
      {5000, 5000, 800, 600, QRect(480, 424, 800, 600)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
    key_->WriteUInt("X", static_cast<uint32_t>(r.x));
    key_->WriteUInt("Y", static_cast<uint32_t>(r.y));
    key_->WriteUInt("W", static_cast<uint32_t>(r.w));
    key_->WriteUInt("H", static_cast<uint32_t>(r.h));
    key_->WriteUInt("WindowState", 0);
    RestoreFormPlacementIn(key_, &form_, screens);
    EXPECT_EQ(QRect(form_.pos(), form_.size()), r.want);
  }
}

// A width a damaged file holds (negative, zero, huge) comes back within the
// bounds; the widths a user sets are kept.
TEST(ColumnWidthTest, StoredWidthsAreBroughtWithinBounds) {
  struct Row {
    int32_t stored;
    int want;
  } rows[] = {
      {-3, kMinColumnUnits},          {0, kMinColumnUnits},
      {kMinColumnUnits - 1, kMinColumnUnits},
      {kMinColumnUnits, kMinColumnUnits}, {200, 200},
      {kMaxColumnUnits, kMaxColumnUnits}, {kMaxColumnUnits + 1, kMaxColumnUnits},
      {INT32_MAX, kMaxColumnUnits},   {INT32_MIN, kMinColumnUnits},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stored);
    EXPECT_EQ(ColumnUnitsInRange(r.stored), r.want);
  }
}

TEST_F(PlacementTest, FirstStartAndMaximisedState) {
  RestoreFormPlacementIn(key_, &form_, QSize(1280, 994));
  EXPECT_EQ(QRect(form_.pos(), form_.size()), QRect(30, 40, 500, 400));
  for (const char* name : {"X", "Y", "W", "H"}) EXPECT_EQ(key_->ReadUInt(name, 7), 0xFFFFFFFFu) << name;
  EXPECT_EQ(key_->ReadUInt("WindowState", 7), 0u);

  key_->WriteUInt("X", 1);
  key_->WriteUInt("Y", 2);
  key_->WriteUInt("W", 300);
  key_->WriteUInt("H", 200);
  key_->WriteUInt("WindowState", 0x102);  // only the low byte counts
  RestoreFormPlacementIn(key_, &form_, QSize(1280, 994));
  EXPECT_TRUE(form_.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(form_.size(), QSize(500, 400)) << "the stored bounds are not applied";

  RestoreFormPlacement(nullptr, &form_);
  SaveFormPlacement(key_, nullptr);
}

TEST_F(PlacementTest, SaveWritesBoundsAndState) {
  SaveFormPlacement(key_, &form_);
  EXPECT_EQ(key_->ReadUInt("X", 0), 30u);
  EXPECT_EQ(key_->ReadUInt("Y", 0), 40u);
  EXPECT_EQ(key_->ReadUInt("W", 0), 500u);
  EXPECT_EQ(key_->ReadUInt("H", 0), 400u);
  EXPECT_EQ(key_->ReadUInt("WindowState", 9), 0u);
  form_.setWindowState(Qt::WindowMinimized);
  SaveFormPlacement(key_, &form_);
  EXPECT_EQ(key_->ReadUInt("WindowState", 9), 1u);
}

TEST(ShiftStateTest, ModifiersAndButtons) {
  EXPECT_EQ(ShiftStateOf(Qt::ShiftModifier | Qt::ControlModifier, Qt::LeftButton | Qt::MiddleButton),
            ssShift | ssCtrl | ssLeft | ssMiddle);
  EXPECT_EQ(ShiftStateOf(Qt::AltModifier, Qt::RightButton), ssAlt | ssRight);
  EXPECT_EQ(GetCurrentShiftState(), 0u);
}

TEST(MessagePumpTest, ThrottledPumpDispatchesAtMostEveryInterval) {
  const MessagePumpHook previous = SetMessagePumpHook(&ThrottledPump);
  int fired = 0;
  QTimer::singleShot(0, [&] { ++fired; });
  ResetPumpThrottle();
  SetLastErrorCode(kErrRange);
  ProcessPendingMessages();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(LastError(), kErrRange);
  // Right after a dispatch, calls return without touching the queue.
  QTimer::singleShot(0, [&] { ++fired; });
  for (int i = 0; i < 100; ++i) ProcessPendingMessages();
  EXPECT_EQ(fired, 1);
  // Once the interval has passed, a later call hands over again.
  QDeadlineTimer deadline(5000);
  while (fired < 2 && !deadline.hasExpired()) ProcessPendingMessages();
  EXPECT_EQ(fired, 2);
  SetMessagePumpHook(previous);
}

TEST(MessagePumpTest, ControlFenceDropsForeignInput) {
  QWidget inside;
  QWidget outside;
  int insideKeys = 0, outsideKeys = 0;
  struct Counter : QObject {
    int* n;
    explicit Counter(int* c) : n(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress) ++*n;
      return false;
    }
  } countIn(&insideKeys), countOut(&outsideKeys);
  inside.installEventFilter(&countIn);
  outside.installEventFilter(&countOut);
  QCoreApplication::postEvent(&inside, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier));
  QCoreApplication::postEvent(&outside, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier));
  DispatchPendingMessages(&inside);
  EXPECT_EQ(insideKeys, 1);
  EXPECT_EQ(outsideKeys, 0);
}

TEST(MessagePumpTest, DispatchKeepsTheThreadsErrorCode) {
  QWidget target;
  struct Clobber : QObject {
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress) SetLastErrorCode(4);
      return false;
    }
  } clobber;
  target.installEventFilter(&clobber);
  QCoreApplication::postEvent(&target, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier));
  SetLastErrorCode(11);
  DispatchPendingMessages(nullptr);
  EXPECT_EQ(LastError(), 11) << "a reader reports the error it met before pumping";
}

}  // namespace
