// The bordered window: its layout, what points of its strips hit, and the
// states and buttons a user reaches with real clicks through the window system.
#include "ZWindow.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QWindow>
#include <memory>

#include "WinTestUtil.h"

namespace {

// A top-level host with the window placed in it, shown on the screen.
struct Host {
  std::unique_ptr<QWidget> top = std::make_unique<QWidget>();
  ZWindow* window = nullptr;

  explicit Host(QRect where = QRect(50, 40, 300, 100)) {
    top->resize(800, 600);
    window = new ZWindow(top.get());
    window->setGeometry(where);
    top->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(top.get()));
  }
  // A point of the window, in the host's window coordinates.
  QPoint At(int x, int y) const { return window->mapTo(top.get(), QPoint(x, y)); }
  QPoint Center(const MyRect& r) const { return At((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2); }
  void Click(QPoint p) { QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, p); }
  void DoubleClick(QPoint p) { QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, p); }
};

TEST(ZWindowLayout, DefaultStripsFrameAndClient) {
  ZWindow w;
  ASSERT_EQ(w.size(), QSize(300, 100));
  // Heavy box outside (5), top and bottom across, left and right between them,
  // the inner rectangle frame (1) around the client.
  EXPECT_EQ(w.BorderTop().Rect(), Rect(5, 5, 295, 23));
  EXPECT_EQ(w.BorderBottom().Rect(), Rect(5, 88, 295, 95));
  EXPECT_EQ(w.BorderLeft().Rect(), Rect(5, 23, 23, 88));
  EXPECT_EQ(w.BorderRight().Rect(), Rect(288, 23, 295, 88));
  EXPECT_EQ(w.ClientRect(), Rect(24, 24, 287, 87));
  EXPECT_EQ(w.Client()->geometry(), QRect(24, 24, 263, 63));
  EXPECT_EQ(w.MinimumLayoutSize(), QSize(35, 35));
  EXPECT_EQ(w.minimumSize(), QSize(35, 35));

  struct Strip {
    ZWindowBorder& b;
    ZWinBorderType type;
    int size, scroll;
    ZCaptionButtons buttons;
  } strips[] = {
      {w.BorderLeft(), zbtToolbar, 18, 70, ButtonSet(zcbClose, zcbRoller, zcbCaption)},
      {w.BorderTop(), zbtWindows, 18, 90, ButtonSet(zcbClose, zcbRoller, zcbCaption)},
      {w.BorderRight(), zbtNSScroller, 7, 50, 0},
      {w.BorderBottom(), zbtNSScroller, 7, 50, 0},
  };
  for (const Strip& s : strips) {
    SCOPED_TRACE(int(s.b.Side()));
    EXPECT_EQ(s.b.Type(), s.type);
    EXPECT_EQ(s.b.Size(), s.size);
    EXPECT_EQ(s.b.ScrollSize(), s.scroll);
    EXPECT_EQ(s.b.Buttons(), s.buttons);
  }
}

TEST(ZWindowLayout, HiddenAndUnfittingStripsTakeNoRoom) {
  ZWindow w;
  w.BorderLeft().SetVisible(false);
  w.SetOutBorder(ZBOX_Raise);  // 1 pixel
  w.SetInBorder(ZBOX_None);
  EXPECT_TRUE(w.BorderLeft().Rect().IsEmpty());
  EXPECT_EQ(w.BorderTop().Rect(), Rect(1, 1, 299, 19));
  EXPECT_EQ(w.ClientRect(), Rect(1, 19, 292, 92));
  EXPECT_EQ(w.MinimumLayoutSize(), QSize(2 + 7, 2 + 18 + 7));

}

TEST(ZWindowLayout, ResizingKeepsTheStripsRoom) {
  Host host;
  ZWindow& w = *host.window;
  w.SetOutBorder(ZBOX_Raise);
  w.SetInBorder(ZBOX_None);
  w.BorderBottom().SetSize(10);
  w.resize(300, 25);
  EXPECT_EQ(w.height(), 30);  // the smallest height the strips allow
  w.BorderBottom().SetVisible(false);
  w.resize(300, 22);
  EXPECT_EQ(w.height(), 22);
  EXPECT_EQ(w.BorderTop().Rect(), Rect(1, 1, 299, 19));
  EXPECT_EQ(w.ClientRect(), Rect(19, 19, 292, 21));
}

TEST(ZWindowHitTest, ButtonsGripsAndCaptions) {
  ZWindow w;
  w.BorderTop().SetButtons(ButtonSet(zcbClose, zcbMaximize, zcbMinimize, zcbRoller, zcbHelp, zcbCaption));
  w.BorderLeft().SetType(zbtNSRoller);
  w.BorderLeft().SetButtons(0);
  w.BorderLeft().SetScrollSize(20);  // per cent: 13 of 65 pixels
  struct Case {
    const char* what;
    int x, y;
    ZCaptionButton hit;
    ZWindowBorder* strip;
  } cases[] = {
      {"close, rightmost on top", 285, 14, zcbClose, &w.BorderTop()},
      {"maximise next to it", 268, 14, zcbMaximize, &w.BorderTop()},
      {"minimise", 250, 14, zcbMinimize, &w.BorderTop()},
      {"roller", 232, 14, zcbRoller, &w.BorderTop()},
      {"help, the last square", 214, 14, zcbHelp, &w.BorderTop()},
      {"top caption", 100, 14, zcbCaption, &w.BorderTop()},
      {"edge pixel of a strip", 100, 5, zcbNone, &w.BorderTop()},
      {"right grip, centred", 291, 55, zcbResize, &w.BorderRight()},
      {"right strip off the grip", 291, 26, zcbCaption, &w.BorderRight()},
      {"bottom grip", 150, 91, zcbResize, &w.BorderBottom()},
      {"left roller grip at the start", 14, 26, zcbRoller, &w.BorderLeft()},
      {"left strip after the grip", 14, 60, zcbCaption, &w.BorderLeft()},
      {"client", 150, 50, zcbNone, nullptr},
      {"outer frame", 2, 50, zcbNone, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZWindowBorder* strip = nullptr;
    EXPECT_EQ(w.HitTest(c.x, c.y, &strip), c.hit);
    EXPECT_EQ(strip, c.strip);
  }
  // A disabled button counts as nothing.
  w.BorderTop().SetDisabledButtons(ButtonSet(zcbClose));
  EXPECT_EQ(w.HitTest(285, 14), zcbNone);
  // An owner-drawn strip asks.
  w.BorderTop().SetButtons(0);
  w.BorderTop().SetType(zbtOwnerDraw);
  w.ZOnBorderHitTest = [](ZCustomWindow*, ZWindowBorder*, int x, int) { return x < 50 ? zcbHelp : zcbCaption; };
  EXPECT_EQ(w.HitTest(20, 14), zcbHelp);
  EXPECT_EQ(w.HitTest(200, 14), zcbCaption);
}

TEST(ZWindowMouse, ClickOnTheRightGripRollsAndASecondRestores) {
  Host host;
  ZWindow& w = *host.window;
  QPoint grip = host.Center(w.BorderRight().GripRect());
  host.Click(grip);
  EXPECT_EQ(w.WindowState(), zcbMinimize);
  // Only the right and left strips and the frame remain, at the right edge.
  EXPECT_EQ(w.geometry(), QRect(50 + 300 - 35, 40, 35, 100));
  EXPECT_TRUE(w.HasSavedRect());

  host.Click(host.Center(w.BorderRight().GripRect()));
  EXPECT_EQ(w.WindowState(), zcbNone);
  EXPECT_EQ(w.geometry(), QRect(50, 40, 300, 100));
  EXPECT_FALSE(w.HasSavedRect());

  // Without zcoSizeClickRoll the grip only resizes.
  w.BorderRight().SetOptions(w.BorderRight().Options() & ~zcoSizeClickRoll);
  host.Click(host.Center(w.BorderRight().GripRect()));
  EXPECT_EQ(w.WindowState(), zcbNone);
  EXPECT_EQ(w.geometry(), QRect(50, 40, 300, 100));
}

TEST(ZWindowMouse, MaximiseWithoutConstraintsDoesNothing) {
  Host host;
  ZWindow& w = *host.window;
  w.BorderTop().SetButtons(ButtonSet(zcbClose, zcbMaximize, zcbMinimize, zcbCaption));
  host.Click(host.Center(w.BorderTop().ButtonRect(zcbMaximize)));
  EXPECT_EQ(w.WindowState(), zcbNone);
  EXPECT_EQ(w.geometry(), QRect(50, 40, 300, 100));
  EXPECT_FALSE(w.HasSavedRect());

  w.Constraints.MaxWidth = 420;
  w.Constraints.MaxHeight = 260;
  host.Click(host.Center(w.BorderTop().ButtonRect(zcbMaximize)));
  EXPECT_EQ(w.WindowState(), zcbMaximize);
  EXPECT_EQ(w.geometry(), QRect(50, 40, 420, 260));
  // Maximised: restore in place of minimise and maximise.
  EXPECT_EQ(w.BorderTop().Buttons(), ButtonSet(zcbClose, zcbRestore, zcbCaption));
  host.Click(host.Center(w.BorderTop().ButtonRect(zcbRestore)));
  EXPECT_EQ(w.WindowState(), zcbNone);
  EXPECT_EQ(w.geometry(), QRect(50, 40, 300, 100));

  // A double click on the caption maximises too, where the strip says so.
  w.BorderTop().SetOptions(w.BorderTop().Options() | zcoCaptionDblClick);
  host.DoubleClick(host.At(100, 14));
  EXPECT_EQ(w.WindowState(), zcbMaximize);
  host.DoubleClick(host.At(100, 14));
  EXPECT_EQ(w.WindowState(), zcbNone);
}

TEST(ZWindowMouse, ButtonSetsFollowTheState) {
  Host host;
  ZWindow& w = *host.window;
  w.BorderTop().SetButtons(ButtonSet(zcbClose, zcbMaximize, zcbMinimize, zcbCaption));
  w.BorderBottom().SetVisible(false);
  w.Constraints.MaxWidth = 400;
  w.Constraints.MaxHeight = 300;
  struct Step {
    ZCaptionButton click;
    ZCaptionButton state;
    ZCaptionButtons top;
    QRect geometry;
  } steps[] = {
      // Rolled up to the top strip: frame and top strip only.
      {zcbMinimize, zcbMinimize, ButtonSet(zcbClose, zcbRestore, zcbCaption), QRect(50, 40, 300, 28)},
      {zcbRestore, zcbNone, ButtonSet(zcbClose, zcbMaximize, zcbMinimize, zcbCaption), QRect(50, 40, 300, 100)},
      {zcbMaximize, zcbMaximize, ButtonSet(zcbClose, zcbRestore, zcbCaption), QRect(50, 40, 400, 300)},
      {zcbRestore, zcbNone, ButtonSet(zcbClose, zcbMaximize, zcbMinimize, zcbCaption), QRect(50, 40, 300, 100)},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(int(s.click));
    MyRect button = w.BorderTop().ButtonRect(s.click);
    ASSERT_FALSE(button.IsEmpty());
    host.Click(host.Center(button));
    EXPECT_EQ(w.WindowState(), s.state);
    EXPECT_EQ(w.BorderTop().Buttons(), s.top);
    EXPECT_EQ(w.geometry(), s.geometry);
  }
  // Restoring brings back only the buttons the actions allow.
  w.Actions &= ~ButtonSet(zcbMaximize);
  host.Click(host.Center(w.BorderTop().ButtonRect(zcbMinimize)));
  host.Click(host.Center(w.BorderTop().ButtonRect(zcbRestore)));
  EXPECT_EQ(w.BorderTop().Buttons(), ButtonSet(zcbClose, zcbMinimize, zcbCaption));
}

TEST(ZWindowMouse, MinimisingToAHiddenStateStripDoesNothing) {
  Host host;
  ZWindow& w = *host.window;
  w.StateBorder = alBottom;
  w.BorderBottom().SetVisible(false);
  w.SetWindowState(zcbMinimize);
  EXPECT_EQ(w.WindowState(), zcbNone);
  EXPECT_EQ(w.geometry(), QRect(50, 40, 300, 100));
}

TEST(ZWindowMouse, VetoedButtonsAndActionsNotAllowed) {
  Host host;
  ZWindow& w = *host.window;
  int before = 0, after = 0;
  w.ZOnBeforeButtonPress = [&](ZCustomWindow*, ZWindowBorder*, ZCaptionButton) { return ++before > 1; };
  w.ZOnAfterButtonPress = [&](ZCustomWindow*, ZWindowBorder*, ZCaptionButton) { ++after; };
  QPoint roller = host.Center(w.BorderTop().ButtonRect(zcbRoller));
  host.Click(roller);  // vetoed
  EXPECT_EQ(w.WindowState(), zcbNone);
  host.Click(roller);
  EXPECT_EQ(w.WindowState(), zcbMinimize);
  EXPECT_EQ(after, 1);
  host.Click(host.Center(w.BorderTop().ButtonRect(zcbRoller)));
  EXPECT_EQ(w.WindowState(), zcbNone);

  w.Actions &= ~ButtonSet(zcbRoller);
  host.Click(host.Center(w.BorderTop().ButtonRect(zcbRoller)));
  EXPECT_EQ(w.WindowState(), zcbNone);
}

TEST(ZWindowMouse, DraggingTheCaptionMovesAndTheGripResizes) {
  Host host;
  ZWindow& w = *host.window;
  QWindow* win = host.top->windowHandle();
  QPoint from = host.At(100, 14);
  QTest::mousePress(win, Qt::LeftButton, {}, from);
  QTest::mouseMove(win, from + QPoint(30, 20));
  QTest::mouseRelease(win, Qt::LeftButton, {}, from + QPoint(30, 20));
  EXPECT_EQ(w.geometry(), QRect(80, 60, 300, 100));
  EXPECT_EQ(w.WindowState(), zcbNone);

  QPoint grip = host.Center(w.BorderBottom().GripRect());
  QTest::mousePress(win, Qt::LeftButton, {}, grip);
  QTest::mouseMove(win, grip + QPoint(0, 50));
  QTest::mouseRelease(win, Qt::LeftButton, {}, grip + QPoint(0, 50));
  EXPECT_EQ(w.geometry(), QRect(80, 60, 300, 150));
  EXPECT_EQ(w.WindowState(), zcbNone) << "a moved grip does not roll";
}

TEST(ZWindowMouse, CloseHidesOrAsksFirst) {
  Host host;
  ZWindow& w = *host.window;
  bool allow = false;
  int closes = 0;
  w.HideOnClose = true;
  w.OnCloseQuery = [&](ZCustomWindow*, bool& canClose) { canClose = allow; };
  w.OnClose = [&](ZCustomWindow*, bool) { ++closes; };
  host.Click(host.Center(w.BorderTop().ButtonRect(zcbClose)));
  EXPECT_TRUE(w.isVisible());
  allow = true;
  host.Click(host.Center(w.BorderTop().ButtonRect(zcbClose)));
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(closes, 2);
}

TEST(ZWindowClient, PlacedControlsGoIntoTheClient) {
  ZWindow w;
  auto* label = new QLabel("x", &w);
  EXPECT_TRUE(WaitUntil([&] { return label->parentWidget() == w.Client(); }));
}

TEST(ZWindowActive, FollowsTheActiveType) {
  ZWindow w;
  int activations = 0, deactivations = 0;
  w.OnActivate = [&](ZCustomWindow*) { ++activations; };
  w.OnDeactivate = [&](ZCustomWindow*) { ++deactivations; };
  w.SetActiveType(zwaAllways);
  EXPECT_TRUE(w.BorderTop().IsActive());
  w.PaintActive = 1u << alLeft;
  w.SetActiveType(zwaProperty);
  EXPECT_FALSE(w.BorderTop().IsActive());
  w.SetActive(true);
  EXPECT_TRUE(w.BorderLeft().IsActive());
  EXPECT_FALSE(w.BorderTop().IsActive());
  w.SetActiveType(zwaNeither);
  EXPECT_FALSE(w.BorderLeft().IsActive());
  EXPECT_EQ(activations, 2);
  EXPECT_EQ(deactivations, 2);
}

}  // namespace
