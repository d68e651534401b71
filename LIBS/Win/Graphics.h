#pragma once
// The drawing surface of the toolkit: colours in the 0x00BBGGRR form, pen, brush
// and font objects and a canvas over QPainter that draws with GDI's pixel rules
// (line end points excluded, right and bottom rect edges exclusive).
#include <QBrush>
#include <QFont>
#include <QImage>
#include <QRegion>
#include <QString>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

class QPainter;
class QPaintDevice;

// ---- colours -------------------------------------------------------------

using TColor = uint32_t;

inline constexpr TColor clNone = 0x1FFFFFFF;     // draw nothing, transparent
inline constexpr TColor clDefault = 0x20000000;  // keep what the canvas has

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clWhite = 0xFFFFFF;

// System colours: the high bit set, the low byte names the element.
inline constexpr TColor kSysColorFlag = 0x80000000;
inline constexpr TColor clScrollBar = kSysColorFlag | 0;
inline constexpr TColor clBackground = kSysColorFlag | 1;
inline constexpr TColor clActiveCaption = kSysColorFlag | 2;
inline constexpr TColor clInactiveCaption = kSysColorFlag | 3;
inline constexpr TColor clMenu = kSysColorFlag | 4;
inline constexpr TColor clWindow = kSysColorFlag | 5;
inline constexpr TColor clWindowFrame = kSysColorFlag | 6;
inline constexpr TColor clMenuText = kSysColorFlag | 7;
inline constexpr TColor clWindowText = kSysColorFlag | 8;
inline constexpr TColor clCaptionText = kSysColorFlag | 9;
inline constexpr TColor clActiveBorder = kSysColorFlag | 10;
inline constexpr TColor clInactiveBorder = kSysColorFlag | 11;
inline constexpr TColor clAppWorkSpace = kSysColorFlag | 12;
inline constexpr TColor clHighlight = kSysColorFlag | 13;
inline constexpr TColor clHighlightText = kSysColorFlag | 14;
inline constexpr TColor clBtnFace = kSysColorFlag | 15;
inline constexpr TColor clBtnShadow = kSysColorFlag | 16;
inline constexpr TColor clGrayText = kSysColorFlag | 17;
inline constexpr TColor clBtnText = kSysColorFlag | 18;
inline constexpr TColor clInactiveCaptionText = kSysColorFlag | 19;
inline constexpr TColor clBtnHighlight = kSysColorFlag | 20;
inline constexpr TColor cl3DDkShadow = kSysColorFlag | 21;
inline constexpr TColor cl3DLight = kSysColorFlag | 22;
inline constexpr TColor clInfoText = kSysColorFlag | 23;
inline constexpr TColor clInfoBk = kSysColorFlag | 24;

// A colour as 0x00BBGGRR: system colours are looked up in the application
// palette; other values keep their low 24 bits.
TColor ColorToRGB(TColor color);
QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);
inline constexpr TColor RGBColor(int r, int g, int b) {
  return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline constexpr int RedOf(TColor c) { return static_cast<int>(c & 0xFF); }
inline constexpr int GreenOf(TColor c) { return static_cast<int>((c >> 8) & 0xFF); }
inline constexpr int BlueOf(TColor c) { return static_cast<int>((c >> 16) & 0xFF); }

// ---- geometry -------------------------------------------------------------

// Right and bottom edges are exclusive.
struct MyRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
  static MyRect FromQRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
  bool operator==(const MyRect&) const = default;
};

inline MyRect Rect(int left, int top, int right, int bottom) { return {left, top, right, bottom}; }

// ---- shift state and owner-draw state --------------------------------------

using TShiftState = unsigned;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssAlt = 2;
inline constexpr TShiftState ssCtrl = 4;
inline constexpr TShiftState ssLeft = 8;
inline constexpr TShiftState ssRight = 16;
inline constexpr TShiftState ssMiddle = 32;
inline constexpr TShiftState ssDouble = 64;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

using TOwnerDrawState = unsigned;
inline constexpr TOwnerDrawState odSelected = 1;
inline constexpr TOwnerDrawState odGrayed = 2;
inline constexpr TOwnerDrawState odDisabled = 4;
inline constexpr TOwnerDrawState odChecked = 8;
inline constexpr TOwnerDrawState odFocused = 16;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// ---- pen, brush, font -----------------------------------------------------

enum TPenStyle : uint8_t {
  psSolid = 0,
  psDash = 1,
  psDot = 2,
  psDashDot = 3,
  psDashDotDot = 4,
  psClear = 5,
  psInsideFrame = 6,
};

enum TBrushStyle : uint8_t { bsSolid, bsClear, bsPattern };

enum TFontPitch : uint8_t { fpDefault, fpVariable, fpFixed };

struct TPen {
  TColor Color = clBlack;
  TPenStyle Style = psSolid;
  int Width = 1;
};

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
  QBrush Pattern;  // the picture of a pattern brush (bsPattern)
};

struct TFont {
  TFont();
  QString Name;
  int Height = -11;  // pixels; negative: the character height without leading
  int Charset = 1;   // DEFAULT_CHARSET
  TFontPitch Pitch = fpDefault;
  TColor Color = clWindowText;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;

  QFont ToQFont() const;
  void Assign(const QFont& font);
};

// ---- text format flags of DrawText ---------------------------------------

inline constexpr unsigned DT_TOP = 0x0000;
inline constexpr unsigned DT_LEFT = 0x0000;
inline constexpr unsigned DT_CENTER = 0x0001;
inline constexpr unsigned DT_RIGHT = 0x0002;
inline constexpr unsigned DT_VCENTER = 0x0004;
inline constexpr unsigned DT_BOTTOM = 0x0008;
inline constexpr unsigned DT_WORDBREAK = 0x0010;
inline constexpr unsigned DT_SINGLELINE = 0x0020;
inline constexpr unsigned DT_EXPANDTABS = 0x0040;
inline constexpr unsigned DT_NOCLIP = 0x0100;
inline constexpr unsigned DT_CALCRECT = 0x0400;
inline constexpr unsigned DT_NOPREFIX = 0x0800;
// A single line that does not fit ends in "…" ...
inline constexpr unsigned DT_END_ELLIPSIS = 0x8000;
// ... or starts with it, keeping the end (the low digits of a number).
inline constexpr unsigned DT_START_ELLIPSIS = 0x01000000;

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Stretch modes; only recorded, Qt always copies pixels without blending.
inline constexpr int BLACKONWHITE = 1;
inline constexpr int COLORONCOLOR = 3;

// ---- text from outside the program ------------------------------------------

// Bytes from outside the program (log fields, file contents, file paths) as
// the screen shows them: a well-formed UTF-8 sequence is its character, every
// other byte the Latin-1 character of its value. The locale comparison reads
// them by the same rule, so texts the list keeps apart never look alike, and a
// Latin-1 or cp1251 text shows its bytes instead of U+FFFD.
QString BytesToQString(const char* bytes, qsizetype n);
inline QString BytesToQString(std::string_view bytes) {
  return BytesToQString(bytes.data(), qsizetype(bytes.size()));
}
inline QString BytesToQString(const char* text) {
  return text ? BytesToQString(text, qsizetype(std::strlen(text))) : QString();
}

// ---- canvas ---------------------------------------------------------------

class TCanvas {
 public:
  // Paints on device with a painter of its own for the canvas's lifetime.
  explicit TCanvas(QPaintDevice* device);
  // Paints through painter, which stays the caller's.
  explicit TCanvas(QPainter* painter);
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TPen Pen;
  TBrush Brush;
  TFont Font;

  QPainter* Painter() const { return painter_; }
  QPaintDevice* Device() const;

  int BkMode() {
    RealizeBrush();
    return bkMode_;
  }
  int SetBkMode(int mode);
  TColor BkColor() {
    RealizeBrush();
    return bkColor_;
  }
  TColor SetBkColor(TColor color);
  int StretchMode() const { return stretchMode_; }
  int SetStretchMode(int mode);

  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  int PenX() const { return penX_; }
  int PenY() const { return penY_; }
  // Fills r with the brush; right and bottom excluded.
  void FillRect(const MyRect& r);
  void FillRect(const MyRect& r, const QBrush& brush);
  // Filled with the brush and outlined with the pen.
  void Polygon(const QPoint* points, int count);
  void Pixel(int x, int y, TColor color);
  TColor PixelAt(int x, int y) const;
  // XOR of a dotted rectangle, as focus rectangles are drawn.
  void DrawFocusRect(const MyRect& r);

  void Draw(int x, int y, const QImage& image);
  void StretchDraw(const MyRect& r, const QImage& image);
  // Copies a part of image into r, scaled to r.
  void CopyRect(const MyRect& dst, const QImage& image, const MyRect& src);

  // Formatted text drawing with DT_ flags. With DT_CALCRECT r receives the size
  // the text needs and nothing is drawn. Answers the height of the text.
  int DrawText(const char* text, int length, MyRect& r, unsigned format);
  int DrawText(const QString& text, MyRect& r, unsigned format);
  int TextWidth(const char* text);
  int TextHeight(const char* text);

  // Clipping: whether a clip is set and which; SetClipRegion(nullptr) clears it.
  bool HasClip() const;
  QRegion ClipRegion() const;
  void SetClipRegion(const QRegion* region);

 private:
  void ApplyPen();
  void ApplyBrush();
  void ApplyFont();
  void StyledLine(int x1, int y1, int x2, int y2);
  // As GDI canvases do: a changed brush also becomes the text and line-gap
  // background (opaque for a solid brush, transparent otherwise).
  void RealizeBrush();

  std::unique_ptr<QPainter> own_;
  QPainter* painter_ = nullptr;
  int bkMode_ = OPAQUE;
  TColor bkColor_ = clWhite;
  int stretchMode_ = BLACKONWHITE;
  int penX_ = 0;
  int penY_ = 0;
  TColor realizedColor_ = clNone;
  TBrushStyle realizedStyle_ = bsPattern;
};

// ---- bitmap ---------------------------------------------------------------

// A picture with a canvas of its own; the canvas is opened on first use and
// closed whenever the picture itself is read.
class TBitmap {
 public:
  TBitmap() = default;
  TBitmap(int width, int height);
  virtual ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }
  bool Empty() const { return image_.isNull() || image_.width() == 0 || image_.height() == 0; }
  void SetSize(int width, int height);
  void Assign(const TBitmap* other);
  void Assign(const QImage& image);
  TCanvas& Canvas();
  // The picture; ends painting first.
  const QImage& Image();
  TColor Pixel(int x, int y);

 protected:
  void CloseCanvas();

 private:
  QImage image_;
  std::unique_ptr<TCanvas> canvas_;
};
