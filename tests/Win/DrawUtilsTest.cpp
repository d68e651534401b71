/*
 * Exercises the drawing helpers by painting into a small in-memory image and comparing pixels with
 * exact colours or coordinates. CanvasTest owns the image and the canvas on it. A test draws
 * through dc() and reads back through At or Inked, which close the painter for the read and open
 * it again. Reset starts over with a white image and a new canvas, so pen, brush, font and clip
 * settings have to be made again after it. TileTest adds a marked source picture for the
 * background fills. The ColorMix, BytesToQString and pattern brush tests need no canvas.
 */
#include "DrawUtils.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QFontMetrics>
#include <QPainter>
#include <functional>
#include <string>
#include <vector>

namespace {

// Inked reports whatever differs from this value, so a pixel painted white counts as not inked.
constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kInk = 0x3050A0;

// A white picture with a canvas on it; pixels are read after the canvas closes.
class CanvasTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(64, 64); }

  // The old canvas goes first because its painter is still open on image_, and Qt does not allow a
  // paint device to be replaced while it is being painted on.
  void Reset(int w, int h) {
    canvas_.reset();
    image_ = QImage(w, h, QImage::Format_RGB32);
    image_.fill(Qt::white);
    canvas_ = std::make_unique<TCanvas>(&image_);
  }
  TCanvas& dc() { return *canvas_; }
  // QPainter::begin puts the painter's own state back to defaults, so only settings kept in the
  // canvas object itself outlast a read. Tests that read a pixel and then check dc().Pen or
  // dc().Brush rely on that.
  TColor At(int x, int y) {
    canvas_->Painter()->end();
    const TColor c = FromQColor(image_.pixelColor(x, y));
    canvas_->Painter()->begin(&image_);
    return c;
  }
  // Every pixel that is not white, as "x,y" texts.
  std::vector<std::string> Inked() {
    // The scan goes row by row from the top, so expected lists must be ordered by y first and then
    // x, for example "3,1" before "1,2".
    canvas_->Painter()->end();
    std::vector<std::string> out;
    for (int y = 0; y < image_.height(); ++y)
      for (int x = 0; x < image_.width(); ++x)
        if (FromQColor(image_.pixelColor(x, y)) != kWhite) out.push_back(std::to_string(x) + "," + std::to_string(y));
    canvas_->Painter()->begin(&image_);
    return out;
  }

  QImage image_;
  // Declared after image_ so that it is destroyed before it; the canvas holds a pointer to the
  // image and may still have a painter open on it.
  std::unique_ptr<TCanvas> canvas_;
};

// The first colour gets a share of 1/n and the second (n-1)/n, rounded to nearest in each channel.
// For black and white, n=8 gives 255*7/8 = 223.1, which is 0xDF, and n=2 gives 127.5, rounded up
// to 0x80. With n at 0 or 1 the first colour comes back unchanged, with 9 or 20 the second.
TEST(ColorMixTest, WeightsBlendPerChannel) {
  struct Row {
    TColor a, b;
    int n;
    TColor want;
  } rows[] = {
      {0x000000, 0xFFFFFF, 2, 0x808080},  {0x000000, 0xFFFFFF, 8, 0xDFDFDF}, {0x000000, 0xFFFFFF, 0, 0x000000},
      {0x000000, 0xFFFFFF, 9, 0xFFFFFF},  {0x000000, 0xFFFFFF, 1, 0x000000}, {0x000000, 0xFFFFFF, 20, 0xFFFFFF},
      {0x0000FF, 0xFF0000, 2, 0x800080},  {0x102030, 0x102030, 5, 0x102030}, {0xFFFFFF, 0x000000, 4, 0x404040},
      {0x000000, 0xFFFFFF, 3, 0xAAAAAA},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.a << " " << r.b << " n=" << std::dec << r.n);
    EXPECT_EQ(ColorMix(r.a, r.b, r.n), r.want);
  }
}

TEST(ColorMixTest, SystemColoursAreResolvedFirst) {
  const TColor window = ColorToRGB(clWindow);
  EXPECT_EQ(ColorMix(clWindow, clWindow, 2), window);
  // n=9 selects the second colour outright, so black is expected whatever clWindow resolves to.
  EXPECT_EQ(ColorMix(clWindow, 0x000000, 9), 0u);
  // For a plain colour only the low 24 bits count; the top byte 0x12 is dropped.
  EXPECT_EQ(ColorToRGB(0x12345678), 0x345678u);
}

TEST_F(CanvasTest, FillBackgroundWithoutBitmap) {
  TBitmap empty;
  // An empty bitmap and a null one are treated alike: with clNone as the colour nothing is
  // painted.
  FillBackground(dc(), &empty, MyRect{2, 2, 10, 10}, kFillTile, clNone);
  FillBackground(dc(), nullptr, MyRect{2, 2, 10, 10}, kFillTile, clNone);
  EXPECT_TRUE(Inked().empty());
  // With a real colour the rect is filled instead. Right and bottom are exclusive, so the area is
  // 10-2 = 8 by 10-3 = 7 pixels and the last one painted is 9,9.
  FillBackground(dc(), &empty, MyRect{2, 3, 10, 10}, kFillTile, kInk);
  EXPECT_EQ(Inked().size(), 8u * 7u);
  EXPECT_EQ(At(2, 3), kInk);
  EXPECT_EQ(At(9, 9), kInk);
  EXPECT_EQ(At(10, 9), kWhite);
}

// A picture whose pixel (0, 0) is marked, the rest plain, so each copied tile
// shows where its corner went.
class TileTest : public CanvasTest {
 protected:
  // The base SetUp has to run as well, since it creates the image and canvas that the tests draw
  // on.
  void SetUp() override {
    CanvasTest::SetUp();
    bitmap_.SetSize(16, 16);
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(ToQColor(0x00FF00));
    img.setPixelColor(0, 0, ToQColor(0x0000FF));
    bitmap_.Assign(img);
  }
  // Matches the marker colour exactly and in the same row-by-row order as Inked, so each unscaled
  // tile contributes one entry.
  std::vector<std::string> Corners() {
    canvas_->Painter()->end();
    std::vector<std::string> out;
    for (int y = 0; y < image_.height(); ++y)
      for (int x = 0; x < image_.width(); ++x)
        if (FromQColor(image_.pixelColor(x, y)) == 0x0000FF) out.push_back(std::to_string(x) + "," + std::to_string(y));
    canvas_->Painter()->begin(&image_);
    return out;
  }
  TBitmap bitmap_;
};

TEST_F(TileTest, TilesAnchoredAtOriginOrAtRect) {
  // Tiles start at multiples of 16 counted from the canvas origin, not from the rect. The one
  // covering 20 starts at 16, the next at 32, and 48 is already past 40, so paint reaches from 16
  // to 47 on both axes.
  FillBackground(dc(), &bitmap_, MyRect{20, 20, 40, 40}, kFillTile, clNone);
  EXPECT_EQ(Corners(), (std::vector<std::string>{"16,16", "32,16", "16,32", "32,32"}));
  EXPECT_EQ(At(47, 47), 0x00FF00u);  // whole tiles: the last ones reach beyond the rect
  EXPECT_EQ(At(48, 47), kWhite);
  EXPECT_EQ(At(15, 20), kWhite);

  Reset(64, 64);
  // With kFillTileAtRect the first tile starts at the rect's own corner: 20, then 20+16 = 36,
  // while 52 would lie outside.
  FillBackground(dc(), &bitmap_, MyRect{20, 20, 40, 40}, kFillTile | kFillTileAtRect, clNone);
  EXPECT_EQ(Corners(), (std::vector<std::string>{"20,20", "36,20", "20,36", "36,36"}));
}

TEST_F(TileTest, PlaceCentreStretchAndFit) {
  // The rect is 10x7 and the picture 16x16, so the single copy is cut off at the rect's right and
  // bottom edges.
  FillBackground(dc(), &bitmap_, MyRect{5, 5, 15, 12}, kFillPlace, clNone);
  EXPECT_EQ(Corners(), std::vector<std::string>{"5,5"});
  EXPECT_EQ(At(14, 11), 0x00FF00u);
  EXPECT_EQ(At(15, 11), kWhite);
  EXPECT_EQ(At(14, 12), kWhite);

  Reset(64, 64);
  // The offsets are (40-16)/2 = 12 and (41-16)/2 = 12.5, cut to 12; the odd height pins down the
  // rounding.
  FillBackground(dc(), &bitmap_, MyRect{0, 0, 40, 41}, kFillCenter, clNone);
  EXPECT_EQ(Corners(), std::vector<std::string>{"12,12"});

  Reset(64, 64);
  FillBackground(dc(), &bitmap_, MyRect{8, 8, 40, 40}, kFillStretch, clNone);
  EXPECT_EQ(At(8, 8), 0x0000FFu);
  EXPECT_EQ(At(9, 9), 0x0000FFu);  // a 2x magnified corner
  EXPECT_EQ(At(39, 39), 0x00FF00u);
  EXPECT_EQ(At(40, 40), kWhite);

  // Fit: 16x8 into 40x40 scales by 250 % to 40x20, centred vertically.
  QImage wide(16, 8, QImage::Format_RGB32);
  wide.fill(ToQColor(0x00FF00));
  bitmap_.Assign(wide);
  Reset(64, 64);
  // The free height is 40-20 = 20, half of it above the picture, so rows 10 to 29 are painted and
  // rows 9 and 30 stay white.
  FillBackground(dc(), &bitmap_, MyRect{0, 0, 40, 40}, kFillFit, clNone);
  EXPECT_EQ(At(0, 9), kWhite);
  EXPECT_EQ(At(0, 10), 0x00FF00u);
  EXPECT_EQ(At(39, 29), 0x00FF00u);
  EXPECT_EQ(At(39, 30), kWhite);
}

TEST_F(TileTest, TransparentCopyLeavesKeyColourOut) {
  // With clNone the key is the picture's pixel (1, 1): the plain green.
  FillBackground(dc(), &bitmap_, MyRect{0, 0, 16, 16}, kFillPlace | kFillTransparent, clNone);
  EXPECT_EQ(Inked(), std::vector<std::string>{"0,0"});
  Reset(64, 64);
  // For a transparent copy the last argument is the key colour, not a background fill. Naming the
  // marker colour reverses the result: the corner is left out and the green is drawn.
  FillBackground(dc(), &bitmap_, MyRect{0, 0, 16, 16}, kFillPlace | kFillTransparent, 0x0000FF);
  EXPECT_EQ(At(0, 0), kWhite);
  EXPECT_EQ(At(1, 0), 0x00FF00u);
}

// Sides 1 to 4 are top, bottom, left and right, and side 5 is all four. The kind selects how many
// lines are drawn and in which colours; lines are stacked inwards from the edge, inside the rect.
TEST_F(CanvasTest, DrawRectSideColumnsAndRows) {
  // The right side lies in column 10-1 = 9 and covers all five rows, both corners included.
  DrawRectSide(dc(), MyRect{0, 0, 10, 5}, 4, 4, kInk);
  EXPECT_EQ(Inked(), (std::vector<std::string>{"9,0", "9,1", "9,2", "9,3", "9,4"}));

  struct Row {
    const char* name;
    int side, kind;
    // For the bottom and right sides the points run towards the edge, so the outermost line comes
    // last in the list.
    std::vector<std::pair<int, int>> at;  // points of successive lines
    std::vector<TColor> colours;
  } rows[] = {
      {"top raised-in", 1, 0, {{3, 0}, {3, 1}}, {clGray, kWhite}},
      {"bottom kind 1", 2, 1, {{3, 8}, {3, 9}}, {kWhite, clGray}},
      {"left kind 2", 3, 2, {{0, 3}, {1, 3}}, {kWhite, clGray}},
      {"right kind 2", 4, 2, {{8, 3}, {9, 3}}, {clGray, kWhite}},
      {"top kind 3", 1, 3, {{5, 0}, {5, 1}, {5, 2}}, {kInk, kInk, kWhite}},
      {"left kind 5", 3, 5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}}, {kInk, kWhite, kInk, kWhite}},
      {"bottom kind 6", 2, 6, {{5, 6}, {5, 7}, {5, 8}, {5, 9}}, {kWhite, kInk, kWhite, kInk}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Reset(16, 16);
    // A pen colour unlike any expected one shows that DrawRectSide puts the caller's pen back.
    dc().Pen.Color = clRed;
    DrawRectSide(dc(), MyRect{0, 0, 10, 10}, r.side, r.kind, kInk);
    for (size_t i = 0; i < r.at.size(); ++i) EXPECT_EQ(At(r.at[i].first, r.at[i].second), r.colours[i]) << i;
    EXPECT_EQ(dc().Pen.Color, clRed);
  }
  Reset(16, 16);
  // Kinds 3 and 4 draw in the given colour, so clNone leaves nothing to draw.
  DrawRectSide(dc(), MyRect{0, 0, 10, 10}, 4, 4, clNone);
  DrawRectSide(dc(), MyRect{0, 0, 10, 10}, 1, 3, clNone);
  EXPECT_TRUE(Inked().empty());
  // Four edges of 10 pixels share four corners: 4*10 - 4 = 36.
  DrawRectSide(dc(), MyRect{0, 0, 10, 10}, 5, 4, kInk);
  EXPECT_EQ(Inked().size(), 36u);  // the four edges of a 10x10 square
}

// Most rows probe from the corner inwards, and the first kInk after the border colours shows where
// the fill begins: 1 pixel in for type 0, 4 for type 4, 5 for type 5. Types 8 and 14 have the fill
// colour right up to the corners, type 9 leaves the probed pixels white, and type 10 draws only an
// outline in the colour. In type 0 the top right and bottom left corners belong to the darker
// bottom and right lines.
TEST_F(CanvasTest, DrawFrameTypes) {
  struct Row {
    int type;
    std::vector<std::pair<int, int>> at;
    std::vector<TColor> colours;
  } rows[] = {
      {0, {{0, 0}, {18, 0}, {19, 0}, {0, 19}, {19, 19}, {1, 1}}, {kWhite, kWhite, clGray, clGray, clGray, kInk}},
      {1, {{0, 0}, {19, 0}, {0, 19}, {1, 1}}, {clGray, kWhite, kWhite, kInk}},
      {2, {{0, 0}, {18, 18}, {19, 19}, {1, 1}, {2, 2}}, {kWhite, kWhite, 0, 0, kInk}},
      {3, {{0, 0}, {19, 19}, {1, 1}}, {0, 0, kInk}},
      {4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {16, 16}, {4, 4}}, {kWhite, clSilver, clSilver, clGray, kWhite, kInk}},
      {5, {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {5, 5}}, {0, kWhite, clSilver, clGray, kInk}},
      {6, {{0, 0}, {1, 1}, {18, 18}, {2, 2}}, {0, kWhite, clGray, kInk}},
      {7, {{0, 0}, {1, 1}, {18, 18}, {2, 2}}, {0, clGray, kWhite, kInk}},
      {8, {{0, 0}, {19, 19}}, {kInk, kInk}},
      {9, {{0, 0}, {5, 5}}, {kWhite, kWhite}},
      {10, {{0, 0}, {19, 19}, {1, 1}}, {kInk, kInk, kWhite}},
      {12, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, {clGray, kWhite, clGray, kWhite, kInk}},
      {13, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, {kWhite, clGray, kWhite, clGray, kInk}},
      {14, {{0, 0}, {19, 19}}, {kInk, kInk}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.type);
    Reset(24, 24);
    image_.fill(Qt::white);
    DrawFrame(dc(), MyRect{0, 0, 20, 20}, kInk, r.type);
    for (size_t i = 0; i < r.at.size(); ++i)
      EXPECT_EQ(At(r.at[i].first, r.at[i].second), r.colours[i]) << r.at[i].first << "," << r.at[i].second;
    // The first pixel past the exclusive right and bottom edges must stay untouched for each type.
    EXPECT_EQ(At(20, 20), kWhite);
  }
}

TEST_F(CanvasTest, LinesAndOutlinesLeaveTheEndPointOut) {
  DrawLineColor(dc(), 2, 3, 7, 3, kInk);
  EXPECT_EQ(Inked(), (std::vector<std::string>{"2,3", "3,3", "4,3", "5,3", "6,3"}));
  Reset(16, 16);
  // The outline lies inside the rect: for 1 to 4 it covers columns and rows 1 to 3 and leaves 2,2
  // open.
  FrameRectColor(dc(), MyRect{1, 1, 4, 4}, kInk);
  EXPECT_EQ(Inked(), (std::vector<std::string>{"1,1", "2,1", "3,1", "1,2", "3,2", "1,3", "2,3", "3,3"}));
  Reset(16, 16);
  // The first colour is for the top and left edges, the second for right and bottom. The second
  // also takes the two shared corners 3,0 and 0,3.
  Draw3DRect(dc(), MyRect{0, 0, 4, 4}, kInk, clRed);
  EXPECT_EQ(At(0, 0), kInk);
  EXPECT_EQ(At(2, 0), kInk);
  EXPECT_EQ(At(3, 0), clRed);
  EXPECT_EQ(At(0, 3), clRed);
  EXPECT_EQ(At(3, 3), clRed);
}

// A dotted pen runs three pixels on and three off. Pixel 12 would begin a new run, so its absence
// from the list also shows that LineTo leaves out the end point.
TEST_F(CanvasTest, StyledPensFollowTheirRuns) {
  dc().Pen.Style = psDot;
  dc().Pen.Color = kInk;
  // A clear brush keeps the gaps unpainted; with a solid one they take the brush colour, as the
  // second half checks.
  dc().Brush.Style = bsClear;
  dc().MoveTo(0, 0);
  dc().LineTo(12, 0);
  const std::vector<std::string> dots{"0,0", "1,0", "2,0", "6,0", "7,0", "8,0"};
  EXPECT_EQ(Inked(), dots);
  // An opaque background fills the gaps.
  Reset(16, 4);
  dc().Pen.Style = psDot;
  dc().Pen.Color = kInk;
  dc().Brush.Color = clRed;
  dc().MoveTo(0, 1);
  dc().LineTo(6, 1);
  EXPECT_EQ(At(3, 1), clRed);
  EXPECT_EQ(At(2, 1), kInk);
}

// The coordinates give the top left of the arrow's bounding box, not its tip. Size 4 means a base
// of 2*4+1 = 9 pixels and a depth of 5. Directions 1 to 4 point up, down, left and right, so up
// has its tip at 14,10 and its base on row 14 from 10 to 18.
TEST_F(CanvasTest, ArrowsPointTheirWay) {
  struct Row {
    int dir;
    std::vector<std::pair<int, int>> on, off;
  } rows[] = {
      {1, {{14, 10}, {10, 14}, {18, 14}, {14, 14}}, {{10, 10}, {18, 10}, {14, 15}}},
      {2, {{10, 10}, {18, 10}, {14, 14}}, {{10, 14}, {18, 14}, {14, 9}}},
      {3, {{14, 18}, {10, 14}, {14, 10}}, {{10, 10}, {10, 18}, {15, 14}}},
      {4, {{10, 18}, {14, 14}, {10, 10}}, {{14, 10}, {14, 18}, {9, 14}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "direction " << r.dir);
    Reset(32, 32);
    dc().Pen.Color = clRed;
    dc().Brush.Color = clBlue;
    DrawArrow(dc(), 10, 10, 4, kInk, r.dir);
    for (auto [x, y] : r.on) EXPECT_EQ(At(x, y), kInk) << x << "," << y;
    for (auto [x, y] : r.off) EXPECT_EQ(At(x, y), kWhite) << x << "," << y;
    EXPECT_EQ(dc().Pen.Color, clRed);
    EXPECT_EQ(dc().Brush.Color, clBlue);
  }
}

// The pattern repeats in 3x3 cells with a navy centre and a blank top left pixel. Nine columns
// hold three cells; seven rows hold two, because a third would need nine.
TEST_F(CanvasTest, GripDotsInWholeRows) {
  DrawGripDots(dc(), MyRect{0, 0, 9, 7}, kInk);
  EXPECT_EQ(At(0, 0), kWhite);
  EXPECT_EQ(At(1, 1), clNavy);
  EXPECT_EQ(At(2, 2), kInk);
  EXPECT_EQ(At(1, 0), kInk);
  EXPECT_EQ(At(4, 4), clNavy);
  EXPECT_EQ(At(8, 5), kInk);
  EXPECT_EQ(At(0, 6), kWhite);  // a third row would not fit
  EXPECT_EQ(At(1, 6), kWhite);
  EXPECT_EQ(At(9, 1), kWhite);
}

TEST_F(CanvasTest, ArrowButtonSmallPressedAndFull) {
  // At a height of 7 the whole area is covered and no frame is drawn: the corner already has the
  // button colour.
  DrawArrowButton(dc(), MyRect{0, 0, 30, 7}, kInk, 1, false);
  EXPECT_EQ(Inked().size(), 30u * 7u);
  EXPECT_EQ(At(0, 0), kInk);

  Reset(40, 20);
  // Mode 1 puts the up arrow at the left end and the down arrow at the right; mode 2 below swaps
  // them. Pressing sinks the frame and moves both arrows down by one pixel.
  DrawArrowButton(dc(), MyRect{0, 0, 30, 10}, kInk, 1, true);
  EXPECT_EQ(At(0, 0), clGray);           // sunken frame
  EXPECT_EQ(At(1, 1), TColor{0xFFCFCF});  // the pressed colour fills
  // Arrows of size 5 (height 6 after shrinking twice), navy.
  EXPECT_EQ(At(2 + 5, 2 + 1), clNavy);  // apex of the up arrow, moved down by one
  EXPECT_EQ(At(27 - 5, 3 + 5), clNavy);  // apex of the down arrow at the right end

  Reset(40, 20);
  DrawArrowButton(dc(), MyRect{0, 0, 30, 10}, kInk, 2, false);
  EXPECT_EQ(At(0, 0), kWhite);
  EXPECT_EQ(At(29, 9), clGray);
  EXPECT_EQ(At(2 + 5, 2 + 5), clNavy);  // down arrow apex at the left end
  EXPECT_EQ(At(27 - 5, 2), clNavy);    // up arrow apex at the right end
}

// Each save object records the flagged properties when constructed and writes them back when
// destroyed. The inner braces end its life before the checks; without them nothing would have been
// restored yet.
TEST_F(CanvasTest, SaveObjectsRestoreOnlyFlaggedProperties) {
  dc().Pen = TPen{kInk, psDash, 3};
  {
    // Only the colour is flagged, so the dotted style and width 5 set inside the block remain
    // afterwards.
    ZPenSave save(&dc(), ZPenSave::kColor);
    dc().Pen = TPen{clRed, psDot, 5};
  }
  EXPECT_EQ(dc().Pen.Color, kInk);
  EXPECT_EQ(dc().Pen.Style, psDot);
  EXPECT_EQ(dc().Pen.Width, 5);
  {
    ZPenSave save(&dc(), ZPenSave::kStyle | ZPenSave::kWidth);
    dc().Pen = TPen{clBlue, psSolid, 1};
  }
  EXPECT_EQ(dc().Pen.Color, clBlue);
  EXPECT_EQ(dc().Pen.Style, psDot);
  EXPECT_EQ(dc().Pen.Width, 5);

  dc().Brush.Color = kInk;
  {
    ZBrushSave save(&dc(), ZBrushSave::kColor);
    dc().Brush.Color = clRed;
    dc().Brush.Style = bsClear;
  }
  EXPECT_EQ(dc().Brush.Color, kInk);
  EXPECT_EQ(dc().Brush.Style, bsClear);

  dc().Font.Height = -11;
  dc().Font.Name = "A";
  dc().Font.Color = kInk;
  {
    // Height and colour return to -11 and kInk, while the name, which is not flagged, stays "B".
    ZFontSave save(&dc(), ZFontSave::kHeight | ZFontSave::kColor);
    dc().Font.Height = -20;
    dc().Font.Name = "B";
    dc().Font.Color = clRed;
  }
  EXPECT_EQ(dc().Font.Height, -11);
  EXPECT_EQ(dc().Font.Color, kInk);
  EXPECT_EQ(dc().Font.Name, "B");
  ZPenSave none(nullptr);  // records nothing, restores nothing
}

TEST_F(CanvasTest, ClipperLimitsDrawingWhileAlive) {
  {
    DCClipper clip(&dc());
    clip.SetClip(MyRect{5, 5, 10, 10});
    // The fill asks for 20x20, but only the 5x5 clip area lets paint through, hence 25 pixels.
    FillRectColor(dc(), MyRect{0, 0, 20, 20}, kInk);
  }
  EXPECT_FALSE(dc().HasClip());
  EXPECT_EQ(Inked().size(), 25u);
  FillRectColor(dc(), MyRect{0, 0, 2, 2}, kInk);
  EXPECT_EQ(At(0, 0), kInk);

  // A clip that existed before comes back.
  const QRegion outer(QRect(0, 0, 30, 30));
  dc().SetClipRegion(&outer);
  {
    DCClipper clip(&dc());
    // A much smaller clip than the outer one, so a clip left behind would show in the bounding
    // rect.
    clip.SetClip(MyRect{0, 0, 1, 1});
  }
  ASSERT_TRUE(dc().HasClip());
  EXPECT_EQ(dc().ClipRegion().boundingRect(), QRect(0, 0, 30, 30));
}

// clNone paints nothing and clDefault paints with the brush colour already set. An explicit colour
// is used for that one call, and the brush must still be red afterwards.
TEST_F(CanvasTest, FillRectColorHonoursNoneAndDefault) {
  dc().Brush.Color = clRed;
  FillRectColor(dc(), MyRect{0, 0, 4, 4}, clNone);
  EXPECT_TRUE(Inked().empty());
  FillRectColor(dc(), MyRect{0, 0, 4, 4}, clDefault);
  EXPECT_EQ(At(3, 3), clRed);
  FillRectColor(dc(), MyRect{4, 4, 8, 8}, kInk);
  EXPECT_EQ(At(4, 4), kInk);
  EXPECT_EQ(dc().Brush.Color, clRed);
  EXPECT_EQ(dc().BkMode(), TRANSPARENT);
}

TEST_F(CanvasTest, TextColourTransparencyAndEmptyText) {
  // Set beforehand so the check below can tell that empty and null text return without changing
  // the mode.
  dc().SetBkMode(OPAQUE);
  DrawTextColor(dc(), MyRect{0, 0, 60, 20}, "", kInk, DT_SINGLELINE);
  DrawTextColor(dc(), MyRect{0, 0, 60, 20}, nullptr, kInk, DT_SINGLELINE);
  EXPECT_TRUE(Inked().empty());
  EXPECT_EQ(dc().BkMode(), OPAQUE);

  dc().Font.Color = clRed;
  dc().Font.Height = -12;
  // The background colour acts as a tracer: if the transparent call filled the cell behind the
  // letters, kInk would turn up among the inked pixels.
  dc().SetBkColor(kInk);
  DrawTextTransparent(dc(), MyRect{2, 2, 60, 20}, "WWW", DT_SINGLELINE | DT_VCENTER);
  const auto inked = Inked();
  EXPECT_FALSE(inked.empty());
  for (const auto& p : inked) {
    // stoi stops at the comma, so the whole "x,y" text gives x, and the part after the comma gives
    // y.
    const int x = std::stoi(p);
    const int y = std::stoi(p.substr(p.find(',') + 1));
    EXPECT_TRUE(x >= 2 && x < 60 && y >= 2 && y < 20) << p;
    EXPECT_NE(At(x, y), kInk) << "no background fill when transparent";
  }

  Reset(64, 32);
  dc().Font.Color = clRed;
  DrawTextColor(dc(), MyRect{0, 0, 60, 20}, "i", kInk, DT_SINGLELINE);
  EXPECT_EQ(At(0, 0), kInk);  // the opaque background behind the glyph cell
  EXPECT_EQ(dc().BkMode(), OPAQUE);
}

// MeasureText takes its rect as input and output: left and top are kept, right and bottom are
// moved to fit the text. When wrapping, the incoming width is the limit and the height is
// computed, so it may start at 0.
TEST_F(CanvasTest, MeasureTextSingleWrappedAndVertical) {
  dc().Font.Height = -12;
  MyRect one{5, 7, 500, 500};
  MeasureText(dc(), one, "Hello", DT_SINGLELINE);
  EXPECT_EQ(one.Left, 5);
  EXPECT_EQ(one.Top, 7);
  EXPECT_GT(one.Width(), 10);
  const int lineHeight = one.Height();
  EXPECT_GT(lineHeight, 8);

  MyRect wrapped{0, 0, 60, 0};
  MeasureText(dc(), wrapped, "one two three four five six", DT_WORDBREAK);
  EXPECT_LE(wrapped.Width(), 60);
  EXPECT_GE(wrapped.Height(), 3 * lineHeight);

  MyRect tall{3, 4, 100, 100};
  // Vertical text puts one character on each line, so "abc" is three line heights tall and
  // narrower than "Hello" on one line.
  MeasureTextVertical(dc(), tall, "abc", DT_SINGLELINE);
  EXPECT_EQ(tall.Left, 3);
  EXPECT_EQ(tall.Height(), 3 * lineHeight);
  EXPECT_LT(tall.Width(), one.Width());

  // Vertical drawing stays inside its rect.
  dc().Font.Color = kInk;
  // Four stacked letters need four line heights; the rect offers one plus 2 pixels, so the rest
  // has to be cut off at the bottom.
  DrawTextVertical(dc(), MyRect{10, 0, 30, lineHeight + 2}, "WWWW", clNone, DT_SINGLELINE);
  for (const auto& p : Inked()) {
    const int y = std::stoi(p.substr(p.find(',') + 1));
    EXPECT_LT(y, lineHeight + 2) << p;
  }
}

// ---- bytes from outside the program

TEST(BytesToQStringTest, WellFormedUtf8IsDecodedAndEveryOtherByteIsItsLatin1Character) {
  struct Row {
    const char* what;
    // Some literals are split, as in "\x82" "A", because a hex escape would otherwise take the
    // following A or b as another digit. The NUL row passes its length, since a plain literal
    // would end at the zero.
    std::string bytes;
    std::u16string want;
  } rows[] = {
      {"ASCII", "http://a.example/", u"http://a.example/"},
      {"UTF-8 of two, three and four bytes", "caf\xC3\xA9 \xD0\x96 \xE2\x82\xAC \xF0\x9F\x98\x80",
       u"caf\u00E9 \u0416 \u20AC \U0001F600"},
      {"Latin-1", "caf\xE9 na\xEFve", u"caf\u00E9 na\u00EFve"},
      {"cp1251", "\xCF\xF0\xE8\xE2\xE5\xF2", u"\u00CF\u00F0\u00E8\u00E2\u00E5\u00F2"},
      {"C1 range bytes", "\x80\x9F", u"\u0080\u009F"},
      {"a cut sequence: each byte alone", "\xE2\x82" "A", u"\u00E2\u0082A"},
      {"a cut sequence at the end", "ok\xF0\x9F\x98", u"ok\u00F0\u009F\u0098"},
      {"a lone continuation byte", "a\xA9" "b", u"a\u00A9b"},
      {"an overlong form", "\xC0\xAF", u"\u00C0\u00AF"},
      {"an encoded surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u0080"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},
      {"a stray byte before a good sequence", "\xE9\xC3\xA9", u"\u00E9\u00E9"},
      {"a NUL inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"empty", "", u""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(BytesToQString(r.bytes), QString::fromStdU16String(r.want));
  }
  // The cast picks the pointer overload; a null pointer yields an empty string.
  EXPECT_EQ(BytesToQString(static_cast<const char*>(nullptr)), QString());
  EXPECT_EQ(BytesToQString("caf\xE9"), QString::fromStdU16String(u"caf\u00E9"));
  // The length counts bytes: 4 covers "caf" and E9, and the text after that is not read.
  EXPECT_EQ(BytesToQString("caf\xE9-and-more", 4), QString::fromStdU16String(u"caf\u00E9"));
  // No byte from 0x80 up is valid UTF-8 alone, so all 128 of them must map to their own code.
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    const char one[2] = {char(byte), 0};
    EXPECT_EQ(BytesToQString(one), QString(QChar(char16_t(byte))));
  }
}

// Two texts that differ only in a stray byte were drawn alike, both with U+FFFD.
TEST_F(CanvasTest, StrayBytesAreDrawnAndMeasuredAsTheirLatin1Characters) {
  dc().Font.Height = -12;
  dc().Font.Color = kInk;
  // Paints on a fresh page and returns a copy, which the next Reset cannot touch. The painter is
  // left closed afterwards, so Reset has to be called before dc() is used again.
  auto drawn = [this](std::function<void()> paint) {
    Reset(64, 32);
    dc().Font.Height = -12;
    dc().Font.Color = kInk;
    paint();
    canvas_->Painter()->end();
    return image_.copy();
  };
  const QString acute = QString::fromStdU16String(u"caf\u00E9");
  const unsigned flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
  const QImage latin1 = drawn([&] { DrawTextTransparent(dc(), MyRect{2, 2, 60, 20}, "caf\xE9", flags); });
  const QImage grave = drawn([&] { DrawTextTransparent(dc(), MyRect{2, 2, 60, 20}, "caf\xE8", flags); });
  const QImage utf8 = drawn([&] { DrawTextTransparent(dc(), MyRect{2, 2, 60, 20}, "caf\xC3\xA9", flags); });
  // The reference picture draws an already decoded QString, bypassing the byte conversion under
  // test.
  const QImage wanted = drawn([&] {
    MyRect r{2, 2, 60, 20};
    dc().SetBkMode(TRANSPARENT);
    dc().DrawText(acute, r, flags);
  });
  EXPECT_EQ(latin1, wanted);
  EXPECT_EQ(utf8, wanted);
  // Two different stray bytes must give different pictures; a shared replacement character would
  // make them equal.
  EXPECT_NE(latin1, grave);

  Reset(64, 32);
  dc().Font.Height = -12;
  const int width = dc().TextWidth("\xE9\xE9\xE9");
  EXPECT_EQ(width, QFontMetrics(dc().Font.ToQFont()).horizontalAdvance(QString(3, QChar(0xE9))));
  MyRect measured{0, 0, 0, 0}, reference{0, 0, 0, 0};
  MeasureText(dc(), measured, "\xE9\xE9\xE9", DT_SINGLELINE);
  // Six bytes but three characters, so it must measure the same as the three single bytes above.
  MeasureText(dc(), reference, "\xC3\xA9\xC3\xA9\xC3\xA9", DT_SINGLELINE);
  EXPECT_EQ(measured, reference);
  MyRect tall{0, 0, 0, 0};
  MeasureTextVertical(dc(), tall, "\xE9\xE8", DT_SINGLELINE);
  MyRect line{0, 0, 0, 0};
  MeasureText(dc(), line, "e", DT_SINGLELINE);
  EXPECT_EQ(tall.Height(), 2 * line.Height()) << "two characters, one per line";
}

TEST(PatternBrushTest, PixelsRowByRow) {
  const TColor colours[9] = {kInk, kWhite, kWhite, kWhite, kInk, kWhite, kWhite, kWhite, kInk};
  const QBrush brush = CreateColorPatternBrush(colours, 3, 3);
  QImage image(9, 3, QImage::Format_RGB32);
  // Black is neither of the pattern's colours, so a pixel the brush missed would fail the
  // comparison.
  image.fill(Qt::black);
  {
    QPainter p(&image);
    p.fillRect(image.rect(), brush);
  }
  // The ink sits at indexes 0, 4 and 8, the diagonal of the 3x3 pattern. The image is three
  // patterns wide, so x % 3 == y also checks that the brush repeats.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(FromQColor(image.pixelColor(x, y)), (x % 3 == y) ? kInk : kWhite) << x << "," << y;
}

}  // namespace
