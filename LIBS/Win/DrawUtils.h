#pragma once
// Drawing helpers over the canvas: colour blending, frames and edges, background
// fills, text in colour or on end, arrows and grip dots, and scope-bound savers of
// pen, brush, font and clip state.
#include <QIcon>
#include <QPicture>
#include <functional>

#include "Graphics.h"

// Saves the chosen pen properties and writes them back on destruction.
class ZPenSave {
 public:
  static constexpr unsigned kColor = 1, kStyle = 2, kWidth = 4, kAll = 7;
  explicit ZPenSave(TCanvas* canvas, unsigned flags = kAll);
  ~ZPenSave();
  ZPenSave(const ZPenSave&) = delete;
  ZPenSave& operator=(const ZPenSave&) = delete;

 private:
  TCanvas* canvas_;
  unsigned flags_;
  TPen saved_;
};

class ZBrushSave {
 public:
  static constexpr unsigned kColor = 1, kStyle = 2, kAll = 3;
  explicit ZBrushSave(TCanvas* canvas, unsigned flags = kAll);
  ~ZBrushSave();
  ZBrushSave(const ZBrushSave&) = delete;
  ZBrushSave& operator=(const ZBrushSave&) = delete;

 private:
  TCanvas* canvas_;
  unsigned flags_;
  TColor color_ = clWhite;
  TBrushStyle style_ = bsSolid;
  QBrush pattern_;
};

class ZFontSave {
 public:
  static constexpr unsigned kCharset = 1, kColor = 2, kHeight = 4, kName = 8, kPitch = 16, kAll = 31;
  explicit ZFontSave(TCanvas* canvas, unsigned flags = kAll);
  ~ZFontSave();
  ZFontSave(const ZFontSave&) = delete;
  ZFontSave& operator=(const ZFontSave&) = delete;

 private:
  TCanvas* canvas_;
  unsigned flags_;
  TFont saved_;
};

// Clips a canvas to one rectangle until it goes out of scope.
class DCClipper {
 public:
  explicit DCClipper(TCanvas* canvas) : canvas_(canvas) {}
  ~DCClipper();
  DCClipper(const DCClipper&) = delete;
  DCClipper& operator=(const DCClipper&) = delete;
  void SetClip(const MyRect& r);

 private:
  TCanvas* canvas_;
  QRegion saved_;
  bool hadClip_ = false;
  bool active_ = false;
};

// A bitmap that carries an icon and a recorded picture along, and whose handle
// can be supplied by a hook.
class ZBitmap : public TBitmap {
 public:
  using TBitmap::TBitmap;
  QIcon& Icon() { return icon_; }
  QPicture& Metafile() { return metafile_; }
  std::function<const QImage*(ZBitmap* Sender)> HandleHook;
  virtual const QImage& GetHandle();

 private:
  QIcon icon_;
  QPicture metafile_;
};

// n = 0 or 1: a; n >= 9: b; else per channel ((n - 1) * b + a + (n + 1) / 2) / n.
TColor ColorMix(TColor a, TColor b, int n);

// The contrast of two colours as screen-reading guidelines measure it: from
// 1 (the same) to 21 (black on white).
double ContrastRatio(TColor a, TColor b);
// Text on background reads when it reaches this contrast.
inline constexpr double kReadableContrast = 4.5;
// preferred when it reads on background; else the first of the palette's
// highlighted text, the window text, black and white that does; else the one
// of them with the highest contrast.
TColor ReadableTextColor(TColor preferred, TColor background);

// Low byte of modeFlags: the mode.
inline constexpr unsigned kFillPlace = 0, kFillStretch = 1, kFillCenter = 2, kFillTile = 3, kFillFit = 4;
inline constexpr unsigned kFillTransparent = 0x100;  // leave out the transparent colour
inline constexpr unsigned kFillTileAtRect = 0x200;   // tiles start at the rect's corner
void FillBackground(TCanvas& dc, TBitmap* bitmap, const MyRect& r, unsigned modeFlags, TColor color);

void TransparentStretch(TCanvas& dst, int x, int y, int width, int height, const QImage& src, int sx, int sy,
                        int sw, int sh, TColor transparent);
void TransparentDraw(TCanvas& dst, int x, int y, TBitmap* bitmap, TColor transparent);

// A new pattern brush of width x height colours, row by row.
QBrush CreateColorPatternBrush(const TColor* colors, int width, int height);

// 0 menu (with the menu text colour), 1 caption, 2 small caption, 3 status,
// 4 message; other kinds the general system font.
void SetSystemFont(TFont& font, int kind);
// Horizontal and vertical pixels per inch of the screen, read once.
QPoint GetScreenDpi();

void FillRectColor(TCanvas& dc, const MyRect& r, TColor color);
void FrameRectColor(TCanvas& dc, const MyRect& r, TColor color);
void Draw3DRect(TCanvas& dc, const MyRect& r, TColor topLeft, TColor bottomRight);
// Frame types 0..13; see the frame table of the bordered window.
void DrawFrame(TCanvas& dc, MyRect r, TColor color, int type);
// Side 1 top, 2 bottom, 3 left, 4 right, 5 all four; kind picks width and colours.
void DrawRectSide(TCanvas& dc, const MyRect& r, int side, int kind, TColor color);
void DrawLineColor(TCanvas& dc, int x1, int y1, int x2, int y2, TColor color);
void DrawTextColor(TCanvas& dc, const MyRect& r, const char* text, TColor bkColor, unsigned format);
void DrawTextTransparent(TCanvas& dc, const MyRect& r, const char* text, unsigned format);
void MeasureText(TCanvas& dc, MyRect& r, const char* text, unsigned format);
void MeasureTextVertical(TCanvas& dc, MyRect& r, const char* text, unsigned format);
void DrawTextVertical(TCanvas& dc, const MyRect& r, const char* text, TColor bkColor, unsigned format);
// Direction 1 up, 2 down, 3 left, 4 right.
void DrawArrow(TCanvas& dc, int x, int y, int size, TColor color, int direction);
void DrawGripDots(TCanvas& dc, const MyRect& r, TColor color);
void DrawArrowButton(TCanvas& dc, MyRect r, TColor color, int direction, bool pressed);
