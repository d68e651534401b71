#include "BkList.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <map>
#include <string>
#include <vector>

#include "WinTestUtil.h"

namespace {

constexpr TColor kBack = 0xFFFFFF;
constexpr TColor kHigh = 0x0000C0;  // explicit selection colour, independent of the palette

class BkListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = std::make_unique<ZBkList>();
    list_->SetBkColor(kBack);
    list_->SetHighlightColor(kHigh);
    list_->SetItemHeight(14);
    list_->resize(600, 14 * 10 + 4);
    list_->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    // A press left held would make the next test's moves a drag.
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
      if (QTestPrivate::qtestMouseButtons.testFlag(b)) QTest::mouseRelease(WindowOf(list_.get()), b);
  }

  // Three sections 200, 172 and 150 wide, as the main window's columns.
  void AddHeader() {
    header_ = std::make_unique<THeaderControl>();
    header_->AddSection("Site", 200);
    header_->AddSection("URL", 172);
    header_->AddSection("Host", 150);
    list_->SetHeader(header_.get());
  }

  void MakeVirtual(int count) {
    list_->SetOptions({bkoVirtual, bkoTrackItem, bkoColLines, bkoShowSelection});
    list_->SetItemsCountProp(count);
  }

  QImage Paint() { return list_->viewport()->grab().toImage(); }
  static TColor Px(const QImage& img, int x, int y) { return FromQColor(img.pixelColor(x, y)); }

  void Press(int x, int y, Qt::MouseButton button = Qt::LeftButton) { SendMouse(list_->viewport(), QEvent::MouseButtonPress, x, y, button); }
  void Release(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    SendMouse(list_->viewport(), QEvent::MouseButtonRelease, x, y, button);
  }
  void Move(int x, int y) { SendMouse(list_->viewport(), QEvent::MouseMove, x, y, Qt::NoButton); }

  std::unique_ptr<THeaderControl> header_;
  std::unique_ptr<ZBkList> list_;
};

TEST_F(BkListTest, DefaultsAfterConstruction) {
  ZBkList fresh;
  EXPECT_EQ(fresh.Options(), (ZBkListOptions{bkoTrackItem, bkoShowSelection, bkoShowBorder}));
  EXPECT_EQ(fresh.TrackItemColor(), 0xFF00FFu);
  EXPECT_EQ(fresh.GridColor(), 0x808080u);
  EXPECT_EQ(fresh.HighlightColor(), clHighlight);
  EXPECT_EQ(fresh.HighlightTextColor(), clHighlightText);
  EXPECT_TRUE(fresh.BlendDraw());
  EXPECT_EQ(fresh.RowGrid(), psDot);
  EXPECT_EQ(fresh.ColGrid(), psSolid);
  EXPECT_EQ(fresh.ColumnWidth(), 50);
  EXPECT_EQ(fresh.ItemsLimit(), 0);
  EXPECT_EQ(fresh.SectionDelimiters(), ";");
  EXPECT_EQ(fresh.Header(), nullptr);
  EXPECT_TRUE(fresh.Background().Empty());
  EXPECT_EQ(fresh.TrackIndex(), -1);
  EXPECT_EQ(fresh.ItemsCount(), 0);
  EXPECT_EQ(fresh.ItemIndex(), -1);
  fresh.SetOptions({bkoForceSelection});
  EXPECT_TRUE(fresh.Has(bkoShowSelection)) << "forced selection implies showing it";
}

TEST_F(BkListTest, OneClickPerSelectionChange) {
  MakeVirtual(50);
  std::vector<int> clicks;
  list_->OnClick = [&](ZCustomBkList* s) { clicks.push_back(s->ItemIndex()); };
  list_->SetItemIndex(3);
  list_->SetItemIndex(3);
  list_->SetItemIndex(7);
  list_->SetItemIndex(-1);
  list_->SetItemIndex(-1);
  list_->SetItemIndex(500);  // no such row: nothing selected, no click
  EXPECT_EQ(clicks, (std::vector<int>{3, 7, -1}));

  // A press selects the row under the pointer; the same row again fires nothing.
  clicks.clear();
  Press(10, 14 * 2 + 3);
  Release(10, 14 * 2 + 3);
  Press(10, 14 * 2 + 5);
  EXPECT_EQ(clicks, std::vector<int>{2});
  EXPECT_EQ(list_->ItemIndex(), 2);
}

// A hidden section is no column: it is never drawn, draws no grid line, and
// the sections after it take its place.
TEST_F(BkListTest, AHiddenSectionIsNotDrawn) {
  MakeVirtual(3);
  AddHeader();
  header_->Section(1)->SetVisible(false);
  std::map<std::string, std::vector<int>> lefts;
  list_->OnDrawItemSection = [&](ZCustomBkList*, TCanvas&, int, THeaderSection* s, const MyRect& r, TOwnerDrawState) {
    lefts[s->Text().toStdString()].push_back(r.Left);
    return true;
  };
  Paint();
  EXPECT_EQ(lefts.count("URL"), 0u);
  ASSERT_EQ(lefts["Host"].size(), 3u);
  EXPECT_EQ(lefts["Host"][0], 200) << "Host right after Site";
  header_->Section(1)->SetVisible(true);
  lefts.clear();
  Paint();
  ASSERT_EQ(lefts["URL"].size(), 3u);
  EXPECT_EQ(lefts["Host"][0], 372);
}

// The program chooses the rows: the current one and the others with it,
// scrolled into view, without a click.
TEST_F(BkListTest, SelectRowsChoosesTheCurrentRowAndTheOthers) {
  MakeVirtual(200);
  list_->SetMultiSelect(true);
  int clicks = 0;
  list_->OnClick = [&](ZCustomBkList*) { ++clicks; };
  list_->SelectRows(150, {3, 150, 7, 400});
  EXPECT_EQ(list_->ItemIndex(), 150);
  EXPECT_EQ(list_->SelectedIndexes(), (std::vector<int>{3, 7, 150})) << "rows past the end are dropped";
  EXPECT_LE(list_->TopIndex(), 150);
  EXPECT_GT(list_->TopIndex() + 10, 150) << "the current row is in view";
  list_->SelectRows(-1);
  EXPECT_EQ(list_->ItemIndex(), -1);
  EXPECT_TRUE(list_->SelectedIndexes().empty());
  EXPECT_EQ(clicks, 0);
}

TEST_F(BkListTest, SectionPressGoesToTheSpanHoldingX) {
  MakeVirtual(20);
  AddHeader();
  list_->SetItemIndex(1);
  struct Row {
    int x;
    const char* section;
  } rows[] = {{0, "Site"}, {200, "Site"}, {201, "URL"}, {372, "URL"}, {373, "Host"}, {522, "Host"}, {540, ""}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "x=" << r.x);
    std::string got;
    int gotIndex = -2;
    list_->OnSectionMouseDown = [&](ZCustomBkList*, int index, TMouseButton, TShiftState, THeaderSection* s, int,
                                    int, bool&) {
      got = s->Text().toStdString();
      gotIndex = index;
    };
    Press(r.x, 5);
    EXPECT_EQ(got, r.section);
    if (*r.section) {
      EXPECT_EQ(gotIndex, 0) << "the index after the press selected row 0";
    }
  }
}

TEST_F(BkListTest, ProcessedPressSkipsMouseDown) {
  MakeVirtual(20);
  AddHeader();
  std::vector<std::string> events;
  bool consume = true;
  list_->OnSectionMouseDown = [&](ZCustomBkList*, int, TMouseButton, TShiftState, THeaderSection* s, int, int,
                                  bool& processed) {
    events.push_back("section " + s->Text().toStdString());
    processed = consume;
  };
  list_->OnMouseDown = [&](ZCustomBkList*, TMouseButton, TShiftState, int x, int) {
    events.push_back("down " + std::to_string(x));
  };
  Press(250, 5);
  consume = false;
  Press(450, 5);
  EXPECT_EQ(events, (std::vector<std::string>{"section URL", "section Host", "down 450"}));

  // Without a selection there is no section press: a press below the last row
  // selects nothing.
  events.clear();
  list_->SetItemsCountProp(3);
  list_->SetItemIndex(-1);
  Press(250, 14 * 5, Qt::RightButton);
  EXPECT_EQ(list_->ItemIndex(), -1);
  EXPECT_EQ(events, std::vector<std::string>{"down 250"});
}

// A popup acts on the current row: the right button selects the row under the
// pointer first, as the left one does.
TEST_F(BkListTest, RightPressSelectsTheRowUnderThePointer) {
  MakeVirtual(20);
  std::vector<int> clicks;
  list_->OnClick = [&](ZCustomBkList* s) { clicks.push_back(s->ItemIndex()); };
  list_->SetItemIndex(1);
  clicks.clear();
  Press(30, 14 * 6 + 4, Qt::RightButton);
  Release(30, 14 * 6 + 4, Qt::RightButton);
  EXPECT_EQ(list_->ItemIndex(), 6);
  EXPECT_EQ(clicks, std::vector<int>{6});
  Press(30, 14 * 6 + 8, Qt::MiddleButton);
  Release(30, 14 * 6 + 8, Qt::MiddleButton);
  Press(30, 14 * 2 + 4, Qt::MiddleButton);
  Release(30, 14 * 2 + 4, Qt::MiddleButton);
  EXPECT_EQ(list_->ItemIndex(), 6) << "the middle button selects nothing";
}

TEST_F(BkListTest, LogLimitRemovesOldestBeforeEachAdd) {
  struct Case {
    const char* name;
    bool atEnd;
    std::vector<std::string> rows;
    std::vector<std::string> events;
  } cases[] = {
      {"new at top", false, {"5", "4", "3", "2"}, {"add 1", "add 2", "add 3", "add 4", "remove 3 of 4 (1)", "add 5"}},
      {"new at end", true, {"2", "3", "4", "5"}, {"add 1", "add 2", "add 3", "add 4", "remove 0 of 4 (1)", "add 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZBkList log;
    ZBkListOptions options{bkoLogStyle, bkoLimitedSize, bkoRemoveOnLimitExceed};
    if (c.atEnd) options.Include(bkoNewLogAtEnd);
    log.SetOptions(options);
    log.SetItemsLimit(3);
    std::vector<std::string> events;
    log.OnItemAutoRemove = [&](ZCustomBkList* s, int index) {
      events.push_back("remove " + std::to_string(index) + " of " + std::to_string(s->ItemsCount()) + " (" +
                       s->Items()[index] + ")");
    };
    for (int i = 1; i <= 5; ++i) {
      log.Items().Add(std::to_string(i));
      events.push_back("add " + std::to_string(i));
    }
    std::vector<std::string> rows;
    for (int i = 0; i < log.ItemsCount(); ++i) rows.push_back(log.Items()[i]);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(BkListTest, AutoScrollSelectsEachAddedString) {
  list_->SetOptions({bkoLogStyle, bkoNewLogAtEnd, bkoAutoScrollToLastUsed});
  for (int i = 0; i < 30; ++i) list_->Items().Add("line " + std::to_string(i));
  EXPECT_EQ(list_->ItemIndex(), 29);
  EXPECT_EQ(list_->TopIndex(), 30 - 10);
}

TEST_F(BkListTest, VirtualCountAndStableSelectionOnRewrite) {
  MakeVirtual(1000);
  list_->SetItemIndex(500);
  const int top = list_->TopIndex();
  ASSERT_LE(top, 500);
  list_->SetItemsCountProp(1000);
  EXPECT_EQ(list_->ItemIndex(), 500);
  EXPECT_EQ(list_->TopIndex(), top);

  int reported = 7;
  list_->OnGetCount = [&](ZCustomBkList*) { return reported; };
  EXPECT_EQ(list_->ItemsCount(), 7);
  EXPECT_EQ(list_->verticalScrollBar()->maximum(), 1000 - 10) << "the window still knows 1000 rows";
  list_->SetItemsCountProp(reported);
  EXPECT_EQ(list_->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(list_->ItemIndex(), -1) << "row 500 is gone";

  // A string list written with its own count only repaints.
  ZBkList strings;
  strings.Items().Add("a");
  strings.Items().Add("b");
  strings.SetItemIndex(1);
  strings.SetItemsCountProp(2);
  EXPECT_EQ(strings.ItemIndex(), 1);
  EXPECT_EQ(strings.Items().Count(), 2);
}

TEST_F(BkListTest, TenMillionRowsPaintOnlyTheVisibleOnes) {
  MakeVirtual(10'000'000);
  AddHeader();
  int calls = 0;
  int lowest = 1 << 30;
  list_->OnDrawItemSection = [&](ZCustomBkList*, TCanvas&, int index, THeaderSection*, const MyRect&, TOwnerDrawState) {
    ++calls;
    lowest = std::min(lowest, index);
    return true;
  };
  list_->SetItemIndex(10'000'000 - 1);
  EXPECT_EQ(list_->TopIndex(), 10'000'000 - 10);
  Paint();
  EXPECT_EQ(lowest, 10'000'000 - 10);
  EXPECT_LE(calls, 11 * 3);
  EXPECT_GE(calls, 10 * 3);
}

TEST_F(BkListTest, EmptyListPaintsBackgroundOnly) {
  MakeVirtual(0);
  AddHeader();
  list_->SetBkColor(0x30A030);
  bool drawn = false;
  list_->OnDrawItemSection = [&](auto&&...) { return drawn = true; };
  const QImage img = Paint();
  EXPECT_FALSE(drawn);
  for (int y = 0; y < img.height(); y += 7)
    for (int x = 0; x < img.width(); x += 13) ASSERT_EQ(Px(img, x, y), 0x30A030u) << x << "," << y;
}

// Pixel checks of drawn rows: a section handler paints its rect in the font
// colour it was given, so colours and rects can be read back.
class RowPixelTest : public BkListTest {
 protected:
  void SetUp() override {
    BkListTest::SetUp();
    MakeVirtual(30);
    AddHeader();
    list_->SetGridColor(0x000000);
    list_->Font().Color = 0x202020;
    list_->OnDrawItemSection = [this](ZCustomBkList*, TCanvas& dc, int index, THeaderSection* s, const MyRect& r,
                                      TOwnerDrawState) {
      rects_[{index, s->Index()}] = r;
      FillRectColor(dc, MyRect{r.Left + 2, r.Top + 2, r.Left + 6, r.Top + 6}, dc.Font.Color);
      return true;
    };
  }
  std::map<std::pair<int, int>, MyRect> rects_;
};

TEST_F(RowPixelTest, GridLinesAndNarrowerSections) {
  list_->SetColGrid(psSolid);
  list_->SetOptions({bkoVirtual, bkoColLines, bkoRowLines, bkoShowSelection});
  list_->SetRowGrid(psSolid);
  const QImage img = Paint();
  const TColor grid = ColorMix(kBack, 0x000000, 2);
  EXPECT_EQ(grid, 0x808080u);
  EXPECT_EQ(Px(img, 199, 3), grid);  // right edge of the first section
  EXPECT_EQ(Px(img, 371, 3), grid);
  EXPECT_EQ(Px(img, 198, 3), kBack);
  EXPECT_EQ(Px(img, 50, 13), grid);  // row line at the row's bottom
  EXPECT_EQ(Px(img, 50, 12), kBack);
  EXPECT_EQ(Px(img, 50, 27), grid);
  EXPECT_EQ((rects_[{0, 0}]), (MyRect{0, 0, 199, 13}));
  EXPECT_EQ((rects_[{1, 1}]), (MyRect{200, 14, 371, 27}));
  EXPECT_EQ((rects_[{0, 0}]).Right, 199);

  // Sparse dots: one pixel in three along the line has the grid colour.
  list_->SetRowGrid(psInsideFrame);
  list_->SetColGrid(psInsideFrame);
  list_->SetBlendDraw(false);
  const QImage dots = Paint();
  int inked = 0;
  for (int x = 0; x < 150; ++x) inked += Px(dots, x, 13) == 0x000000 ? 1 : 0;
  EXPECT_EQ(inked, 50);
  for (int y = 0; y < 12; ++y) EXPECT_EQ(Px(dots, 199, y), (199 % 3 == y % 3) ? 0x000000u : kBack) << y;
}

TEST_F(RowPixelTest, SelectionTrackingAndDisabledColours) {
  list_->SetOptions({bkoVirtual, bkoTrackItem, bkoShowSelection});
  list_->SetHighlightTextColor(0x400000);  // dark blue: reads on the light selection
  list_->SetItemIndex(2);
  Move(30, 14 * 4 + 3);
  EXPECT_EQ(list_->TrackIndex(), 4);
  QImage img = Paint();
  const TColor selection = ColorMix(kBack, kHigh, 2);
  const TColor frame = ColorMix(kBack, kHigh, 8);
  EXPECT_EQ(Px(img, 100, 14 * 2 + 7), selection);
  EXPECT_EQ(Px(img, 100, 14 * 2), frame);  // outline of the selected row
  EXPECT_EQ(Px(img, 599 - 16, 14 * 2 + 13), frame);
  EXPECT_EQ(Px(img, 3, 14 * 2 + 3), 0x400000u);  // selected text colour
  EXPECT_EQ(Px(img, 3, 14 * 4 + 3), 0xFF00FFu);  // tracked text colour
  EXPECT_EQ(Px(img, 3, 14 * 1 + 3), 0x202020u);  // plain rows keep the font colour
  EXPECT_EQ(Px(img, 100, 14 * 4 + 7), kBack);

  // The tracked row selected, on the selection background: its colour would
  // not read there, so the text takes one that does.
  list_->SetItemIndex(4);
  img = Paint();
  EXPECT_EQ(Px(img, 100, 14 * 4 + 7), selection);
  EXPECT_GE(ContrastRatio(Px(img, 3, 14 * 4 + 3), selection), kReadableContrast);

  list_->SetBlendDraw(false);
  img = Paint();
  EXPECT_EQ(Px(img, 100, 14 * 4 + 7), kHigh);

  list_->setEnabled(false);
  EXPECT_FALSE(header_->isEnabled());
  img = Paint();
  for (int row : {1, 2, 4}) EXPECT_EQ(Px(img, 3, 14 * row + 3), 0x808080u) << row;
  list_->setEnabled(true);
  EXPECT_TRUE(header_->isEnabled());
}

// The palette's highlight text (white) on the blended, light selection read at
// 1.8:1; a selected row's text always reads.
TEST_F(RowPixelTest, SelectedTextReadsOnTheSelection) {
  struct Row {
    const char* name;
    TColor highlight;
    TColor text;
    bool blend;
  } rows[] = {
      {"palette colours, blended", clHighlight, clHighlightText, true},
      {"white on light grey", 0xC0C0C0, clWhite, false},
      {"black on black", clBlack, clBlack, false},
      {"readable as asked", 0x800000, clWhite, false},
  };
  list_->SetOptions({bkoVirtual, bkoShowSelection});
  list_->SetItemIndex(1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    list_->SetHighlightColor(r.highlight);
    list_->SetHighlightTextColor(r.text);
    list_->SetBlendDraw(r.blend);
    const QImage img = Paint();
    const TColor fill = Px(img, 100, 14 + 7);
    EXPECT_EQ(fill, ColorToRGB(list_->SelectionColor()));
    const TColor ink = Px(img, 3, 14 + 3);
    EXPECT_GE(ContrastRatio(ink, fill), kReadableContrast);
    if (ContrastRatio(r.text, fill) >= kReadableContrast) {
      EXPECT_EQ(ink, ColorToRGB(r.text)) << "kept when it reads";
    }
  }
}

TEST_F(RowPixelTest, DoubleBufferGivesTheSamePixels) {
  list_->SetItemIndex(3);
  const QImage direct = Paint();
  list_->SetOptions(ZBkListOptions(list_->Options()).Include(bkoDoubleBuffer));
  const QImage buffered = Paint();
  EXPECT_EQ(direct, buffered);
}

TEST_F(RowPixelTest, TrackingFollowsThePointerAndLeaves) {
  std::vector<int> tracked;
  list_->OnItemTrack = [&](ZCustomBkList*, int index) { tracked.push_back(index); };
  Move(10, 3);
  Move(10, 5);
  Move(10, 14 + 3);
  Move(10, 14 * 40);  // below the client: no row
  Move(10, 3);
  EXPECT_EQ(tracked, (std::vector<int>{0, 1, 0}));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(list_->viewport(), &leave);
  EXPECT_EQ(list_->TrackIndex(), -1);
}

TEST_F(BkListTest, StringRowsSplitIntoSections) {
  list_->SetOptions({bkoShowSelection});
  AddHeader();
  list_->Font().Color = 0x0000FF;
  list_->Font().Height = -12;
  list_->Items().Add("WWW;;WWW");
  list_->Items().Add("WWW");
  const QImage img = Paint();
  auto inked = [&](int row, int left, int right) {
    for (int y = row * 14; y < row * 14 + 14; ++y)
      for (int x = left; x < right; ++x)
        if (Px(img, x, y) != kBack) return true;
    return false;
  };
  EXPECT_TRUE(inked(0, 0, 200));
  EXPECT_FALSE(inked(0, 200, 372));
  EXPECT_TRUE(inked(0, 372, 522));
  EXPECT_TRUE(inked(1, 0, 200));
  EXPECT_FALSE(inked(1, 200, 600)) << "missing fields are empty";
}

TEST_F(BkListTest, ForcedSelectionPicksARowAtTheNextErase) {
  MakeVirtual(5);
  list_->SetOptions({bkoVirtual, bkoForceSelection});
  EXPECT_EQ(list_->ItemIndex(), -1);
  Paint();
  EXPECT_EQ(list_->ItemIndex(), 0);
}

TEST_F(BkListTest, RedrawLockAndDeferredPaint) {
  MakeVirtual(20);
  int rows = 0;
  list_->OnDrawItem = [&](auto&&...) { return ++rows, true; };
  list_->LockRedraw();
  list_->LockRedraw();
  Paint();
  list_->UnlockRedraw();
  Paint();
  EXPECT_EQ(rows, 0);
  list_->UnlockRedraw();
  Paint();
  const int visible = (list_->viewport()->height() + 13) / 14;  // the last one partly
  EXPECT_EQ(rows, visible);

  static bool pending;
  pending = true;
  ZCustomBkList::SetInputPendingProbe([] { return pending; });
  rows = 0;
  Paint();
  EXPECT_EQ(rows, 0) << "input waits: the paint is dropped";
  pending = false;
  Paint();
  EXPECT_EQ(rows, visible);
  ZCustomBkList::SetInputPendingProbe(nullptr);
}

TEST_F(BkListTest, HeaderDestroyedUnlinks) {
  AddHeader();
  EXPECT_EQ(list_->Header(), header_.get());
  EXPECT_TRUE(header_->OnSectionResize != nullptr);
  header_.reset();
  EXPECT_EQ(list_->Header(), nullptr);
  Paint();
}

TEST_F(BkListTest, ItemsLimitCutsTheCount) {
  MakeVirtual(100);
  list_->SetOptions({bkoVirtual, bkoRemoveOnLimitExceed});
  list_->SetItemsLimit(40);
  EXPECT_EQ(list_->ItemsCount(), 40);
  list_->SetItemsLimit(0);
  EXPECT_EQ(list_->ItemsCount(), 40);
}

TEST_F(BkListTest, KeysMoveTheSelection) {
  MakeVirtual(100);
  std::vector<int> clicks;
  list_->OnClick = [&](ZCustomBkList* s) { clicks.push_back(s->ItemIndex()); };
  list_->setFocus();
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_End, Qt::Key_End, Qt::Key_PageUp, Qt::Key_Home})
    TypeKey(list_.get(), key);
  EXPECT_EQ(clicks, (std::vector<int>{0, 1, 99, 90, 0}));
}

// With several rows allowed: Shift with a click or a key selects from the
// anchor, Ctrl with a click adds or removes one row, Ctrl+A takes every row,
// a right click keeps the selection, and a plain click or a new count leaves
// one row. Without, Shift and Ctrl change nothing of the one-row selection.
TEST_F(BkListTest, ShiftAndCtrlSelectSeveralRows) {
  MakeVirtual(100);
  auto at = [](int row) { return QPoint(10, 14 * row + 5); };
  QWidget* area = list_->viewport();
  ClickAt(area, at(2));
  ClickAt(area, at(5), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(list_->SelectedIndexes(), std::vector<int>{5}) << "one row unless turned on";

  list_->SetMultiSelect(true);
  std::vector<int> clicks;
  list_->OnClick = [&](ZCustomBkList* s) { clicks.push_back(s->ItemIndex()); };
  ClickAt(area, at(2));
  ClickAt(area, at(5), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(list_->SelectedIndexes(), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(list_->ItemIndex(), 5);
  ClickAt(area, at(3), Qt::LeftButton, Qt::ControlModifier);
  ClickAt(area, at(8), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(list_->SelectedIndexes(), (std::vector<int>{2, 4, 5, 8}));
  EXPECT_EQ(clicks, (std::vector<int>{2, 5, 3, 8})) << "a click for each move of the current row";
  // Shift with the keys, from the anchor the last Ctrl click set.
  list_->setFocus();
  TypeKey(list_.get(), Qt::Key_Up, Qt::ShiftModifier);
  TypeKey(list_.get(), Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(list_->SelectedIndexes(), (std::vector<int>{6, 7, 8}));
  EXPECT_EQ(list_->ItemIndex(), 6);
  // Drawn as selected, the rows between too; the others not.
  const QImage img = Paint();
  EXPECT_EQ(Px(img, 300, 14 * 7 + 7), Px(img, 300, 14 * 8 + 7));
  EXPECT_NE(Px(img, 300, 14 * 7 + 7), Px(img, 300, 14 * 4 + 7));
  EXPECT_EQ(Px(img, 300, 14 * 4 + 7), kBack);
  // A right click on one of them makes it the current row, the selection stays.
  ClickAt(area, at(7), Qt::RightButton);
  EXPECT_EQ(list_->ItemIndex(), 7);
  EXPECT_EQ(list_->SelectedIndexes(), (std::vector<int>{6, 7, 8}));
  ClickAt(area, at(1), Qt::RightButton);
  EXPECT_EQ(list_->SelectedIndexes(), std::vector<int>{1}) << "a row outside: that row alone";
  TypeKey(list_.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(list_->SelectedIndexes().size(), 100u);
  EXPECT_TRUE(list_->IsSelected(99));
  ClickAt(area, at(4));
  EXPECT_EQ(list_->SelectedIndexes(), std::vector<int>{4});
  TypeKey(list_.get(), Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(list_->SelectedIndexes(), (std::vector<int>{4, 5}));
  list_->SetItemsCountProp(50);
  EXPECT_EQ(list_->SelectedIndexes(), std::vector<int>{5}) << "a new count: the current row alone";
}

// An empty list has nothing to move over: its keys go on to the parents, so
// that Esc still closes the dialog the list is in.
TEST_F(BkListTest, AnEmptyListPassesItsKeysOn) {
  QDialog dialog;
  auto* list = new ZBkList(&dialog);
  list->SetOptions({bkoVirtual, bkoShowSelection});
  dialog.show();
  list->setFocus();
  ASSERT_EQ(dialog.focusWidget(), list);
  TypeKey(list, Qt::Key_Escape);
  EXPECT_TRUE(WaitUntil([&] { return !dialog.isVisible(); }));
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(BkListTest, ColumnarLayoutAndUncoveredArea) {
  MakeVirtual(25);
  list_->SetOptions({bkoVirtual, bkoColumnar, bkoShowSelection});
  list_->SetColumnWidth(100);
  const int perColumn = list_->viewport()->height() / 14;
  ASSERT_GE(perColumn, 5);
  EXPECT_EQ(list_->ItemRect(0), (MyRect{0, 0, 100, 14}));
  EXPECT_EQ(list_->ItemRect(perColumn + 1), (MyRect{100, 14, 200, 28}));
  EXPECT_EQ(list_->ItemAtPos(150, 20), perColumn + 1);
  EXPECT_EQ(list_->ItemAtPos(590, 3), -1) << "no row that far right";
  list_->SetBkColor(0x00C000);
  std::vector<int> drawn;
  list_->OnDrawItem = [&](ZCustomBkList*, TCanvas&, int index, const MyRect& r, TOwnerDrawState) {
    drawn.push_back(index);
    EXPECT_EQ(r.Width(), 100);
    return true;
  };
  const QImage img = Paint();
  EXPECT_EQ(static_cast<int>(drawn.size()), 25);
  const int lastColumnRight = (24 / perColumn + 1) * 100;
  EXPECT_EQ(Px(img, lastColumnRight + 5, 3), 0x00C000u) << "right of the last column";
  EXPECT_EQ(Px(img, lastColumnRight - 50, (24 % perColumn + 1) * 14 + 2), 0x00C000u) << "below the last row";

  // A column-width message with a new width turns a plain list columnar.
  ZBkList plain;
  plain.ColumnWidthMessage(50);
  EXPECT_FALSE(plain.Has(bkoColumnar)) << "the same width changes nothing";
  plain.ColumnWidthMessage(80);
  EXPECT_TRUE(plain.Has(bkoColumnar));
}

TEST_F(BkListTest, VariableHeightRowsAskTheMeasureHandler) {
  list_->SetOptions({bkoVirtual, bkoVariableHeight});
  list_->OnMeasureItem = [](QWidget*, int index, int& height) { height = index % 2 ? 30 : 10; };
  list_->SetItemsCountProp(20);
  EXPECT_EQ(list_->ItemRect(0), (MyRect{0, 0, list_->viewport()->width(), 10}));
  EXPECT_EQ(list_->ItemRect(3).Top, 10 + 30 + 10);
  EXPECT_EQ(list_->ItemAtPos(5, 45), 2);
  EXPECT_EQ(list_->ItemAtPos(5, 55), 3);
  list_->SetOptions({bkoVirtual});
  EXPECT_EQ(list_->ItemRect(3).Top, 3 * 14) << "fixed rows ignore the handler";
}

TEST_F(BkListTest, BackgroundTilesAnchoredAtTheClientOrigin) {
  MakeVirtual(3);
  TBitmap tile(8, 8);
  QImage img(8, 8, QImage::Format_RGB32);
  img.fill(ToQColor(0x00FF00));
  img.setPixelColor(0, 0, ToQColor(0x0000FF));
  tile.Assign(img);
  list_->SetBackground(&tile);
  list_->SetOptions({bkoVirtual});
  const QImage shot = Paint();
  // Row 1 starts at y = 14: its tiles still sit on the grid of 8.
  EXPECT_EQ(Px(shot, 0, 16), 0x0000FFu);
  EXPECT_EQ(Px(shot, 8, 16), 0x0000FFu);
  EXPECT_EQ(Px(shot, 0, 14), 0x00FF00u);
  EXPECT_EQ(Px(shot, 16, 64), 0x0000FFu) << "below the rows, the same tiling";
}

TEST_F(BkListTest, BorderFollowsOptions) {
  EXPECT_NE(list_->frameStyle(), static_cast<int>(QFrame::NoFrame));
  list_->SetOptions({bkoShowSelection});
  EXPECT_EQ(list_->frameStyle(), static_cast<int>(QFrame::NoFrame));
  list_->SetOptions({bkoShowBorder, bkoFlat});
  QCursor::setPos(list_->mapToGlobal(QPoint(-50, -50)));
  list_->SetOptions({bkoShowBorder, bkoFlat, bkoShowItemHint});
  EXPECT_EQ(list_->frameStyle(), static_cast<int>(QFrame::NoFrame)) << "flat: no border while the pointer is away";
}

TEST_F(BkListTest, LogStyleTurnsSortingOffAndSortedAddsInOrder) {
  list_->SetSorted(true);
  list_->Items().Add("b");
  list_->Items().Add("a");
  list_->Items().Add("c");
  EXPECT_EQ(list_->Items()[0], "a");
  EXPECT_EQ(list_->Items()[2], "c");
  list_->SetOptions({bkoLogStyle});
  EXPECT_FALSE(list_->Sorted());
  list_->Items().Add("0");
  EXPECT_EQ(list_->Items()[0], "0") << "log style inserts at the top";
}

TEST_F(BkListTest, ForcedSelectionMovesOffADeletedRow) {
  list_->SetOptions({bkoForceSelection});
  for (const char* s : {"a", "b", "c"}) list_->Items().Add(s);
  list_->SetItemIndex(0);
  std::vector<int> clicks;
  list_->OnClick = [&](ZCustomBkList* s) { clicks.push_back(s->ItemIndex()); };
  list_->Items().Delete(0);
  EXPECT_EQ(clicks, std::vector<int>{1});
  EXPECT_EQ(list_->Items()[list_->ItemIndex()], "b");
}

}  // namespace
