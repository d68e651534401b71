#include "DrawUtils.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

// ---- save objects ---------------------------------------------------------

ZPenSave::ZPenSave(TCanvas* canvas, unsigned flags) : canvas_(canvas), flags_(flags) {
  if (canvas_) saved_ = canvas_->Pen;
}

ZPenSave::~ZPenSave() {
  if (!canvas_) return;
  if (flags_ & kColor) canvas_->Pen.Color = saved_.Color;
  if (flags_ & kStyle) canvas_->Pen.Style = saved_.Style;
  if (flags_ & kWidth) canvas_->Pen.Width = saved_.Width;
}

ZBrushSave::ZBrushSave(TCanvas* canvas, unsigned flags) : canvas_(canvas), flags_(flags) {
  if (!canvas_) return;
  color_ = canvas_->Brush.Color;
  style_ = canvas_->Brush.Style;
  pattern_ = canvas_->Brush.Pattern;
}

ZBrushSave::~ZBrushSave() {
  if (!canvas_) return;
  if (flags_ & kColor) canvas_->Brush.Color = color_;
  if (flags_ & kStyle) {
    canvas_->Brush.Style = style_;
    canvas_->Brush.Pattern = pattern_;
  }
}

ZFontSave::ZFontSave(TCanvas* canvas, unsigned flags) : canvas_(canvas), flags_(flags) {
  if (canvas_) saved_ = canvas_->Font;
}

ZFontSave::~ZFontSave() {
  if (!canvas_) return;
  TFont& f = canvas_->Font;
  if (flags_ & kCharset) f.Charset = saved_.Charset;
  if (flags_ & kColor) f.Color = saved_.Color;
  if (flags_ & kHeight) f.Height = saved_.Height;
  if (flags_ & kName) f.Name = saved_.Name;
  if (flags_ & kPitch) f.Pitch = saved_.Pitch;
}

void DCClipper::SetClip(const MyRect& r) {
  if (!canvas_) return;
  if (!active_) {
    hadClip_ = canvas_->HasClip();
    saved_ = canvas_->ClipRegion();
  }
  const QRegion region(r.ToQRect());
  canvas_->SetClipRegion(&region);
  active_ = true;
}

DCClipper::~DCClipper() {
  if (!active_) return;
  canvas_->SetClipRegion(hadClip_ ? &saved_ : nullptr);
}

const QImage& ZBitmap::GetHandle() {
  if (HandleHook)
    if (const QImage* image = HandleHook(this)) return *image;
  return Image();
}

// ---- colours --------------------------------------------------------------

TColor ColorMix(TColor a, TColor b, int n) {
  if (n <= 1) return a;
  if (n >= 9) return b;
  const TColor ra = ColorToRGB(a);
  const TColor rb = ColorToRGB(b);
  auto mix = [n](int ca, int cb) { return ((n - 1) * cb + ca + (n + 1) / 2) / n; };
  return RGBColor(mix(RedOf(ra), RedOf(rb)), mix(GreenOf(ra), GreenOf(rb)), mix(BlueOf(ra), BlueOf(rb)));
}

namespace {
double Luminance(TColor color) {
  const TColor rgb = ColorToRGB(color);
  auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(RedOf(rgb)) + 0.7152 * channel(GreenOf(rgb)) + 0.0722 * channel(BlueOf(rgb));
}
}  // namespace

double ContrastRatio(TColor a, TColor b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TColor ReadableTextColor(TColor preferred, TColor background) {
  if (ContrastRatio(preferred, background) >= kReadableContrast) return preferred;
  TColor best = preferred;
  double bestRatio = ContrastRatio(preferred, background);
  for (TColor candidate : {clHighlightText, clWindowText, clBlack, clWhite}) {
    const double ratio = ContrastRatio(candidate, background);
    if (ratio >= kReadableContrast) return candidate;
    if (ratio > bestRatio) {
      best = candidate;
      bestRatio = ratio;
    }
  }
  return best;
}

// ---- pictures -------------------------------------------------------------

void TransparentStretch(TCanvas& dst, int x, int y, int width, int height, const QImage& src, int sx, int sy,
                        int sw, int sh, TColor transparent) {
  if (!dst.Painter() || src.isNull() || width <= 0 || height <= 0 || sw <= 0 || sh <= 0) return;
  QImage part = src.copy(sx, sy, sw, sh).convertToFormat(QImage::Format_ARGB32);
  const QRgb key = ToQColor(transparent).rgb() & 0xFFFFFF;
  for (int row = 0; row < part.height(); ++row) {
    auto* line = reinterpret_cast<QRgb*>(part.scanLine(row));
    for (int col = 0; col < part.width(); ++col)
      if ((line[col] & 0xFFFFFF) == key) line[col] = 0;
  }
  dst.Painter()->drawImage(QRect(x, y, width, height), part);
}

void TransparentDraw(TCanvas& dst, int x, int y, TBitmap* bitmap, TColor transparent) {
  if (!bitmap || bitmap->Empty()) return;
  const QImage& image = bitmap->Image();
  TransparentStretch(dst, x, y, image.width(), image.height(), image, 0, 0, image.width(), image.height(),
                     transparent);
}

void FillBackground(TCanvas& dc, TBitmap* bitmap, const MyRect& r, unsigned modeFlags, TColor color) {
  if (!bitmap || bitmap->Empty()) {
    if (color == clNone) return;
    const TColor fill = color == clDefault ? dc.BkColor() : color;
    dc.FillRect(r, QBrush(ToQColor(fill)));
    return;
  }
  const QImage& image = bitmap->Image();
  const int bw = image.width();
  const int bh = image.height();
  unsigned mode = modeFlags & 0xFF;
  const bool transparent = (modeFlags & kFillTransparent) != 0;
  const TColor key = transparent && color == clNone ? FromQColor(image.pixelColor(1 % bw, 1 % bh)) : color;
  MyRect target = r;
  if (mode == kFillFit) {
    const int scale = std::min(100 * r.Height() / bh, 100 * r.Width() / bw);
    const int w = bw * scale / 100;
    const int h = bh * scale / 100;
    target.Left = r.Left + (r.Width() - w) / 2;
    target.Top = r.Top + (r.Height() - h) / 2;
    target.Right = target.Left + w;
    target.Bottom = target.Top + h;
    mode = kFillStretch;
  } else if (mode == kFillCenter) {
    target.Left = r.Left + (r.Width() - bw) / 2;
    target.Top = r.Top + (r.Height() - bh) / 2;
    mode = kFillPlace;
  }
  const int oldStretch = dc.SetStretchMode(COLORONCOLOR);
  auto copy = [&](int x, int y, int w, int h, int sw, int sh) {
    if (transparent)
      TransparentStretch(dc, x, y, w, h, image, 0, 0, sw, sh, key);
    else
      dc.CopyRect(MyRect{x, y, x + w, y + h}, image, MyRect{0, 0, sw, sh});
  };
  switch (mode) {
    case kFillPlace: {
      const int w = std::min(bw, r.Width());
      const int h = std::min(bh, r.Height());
      copy(target.Left, target.Top, w, h, w, h);
      break;
    }
    case kFillStretch: copy(target.Left, target.Top, target.Width(), target.Height(), bw, bh); break;
    case kFillTile: {
      const bool atRect = (modeFlags & kFillTileAtRect) != 0;
      const int x0 = atRect ? r.Left : r.Left - r.Left % bw;
      const int y0 = atRect ? r.Top : r.Top - r.Top % bh;
      for (int y = y0; y < r.Bottom; y += bh)
        for (int x = x0; x < r.Right; x += bw) copy(x, y, bw, bh, bw, bh);
      break;
    }
    default: break;
  }
  dc.SetStretchMode(oldStretch);
}

QBrush CreateColorPatternBrush(const TColor* colors, int width, int height) {
  static ZBitmap shared;
  if (!colors || width <= 0 || height <= 0) return QBrush();
  shared.SetSize(width, height);
  QImage image = shared.Image();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixelColor(x, y, ToQColor(colors[y * width + x]));
  shared.Assign(image);
  return QBrush(image);
}

void SetSystemFont(TFont& font, int kind) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  switch (kind) {
    case 0:
      font.Assign(QApplication::font("QMenu"));
      font.Color = clMenuText;
      return;
    case 1: font.Assign(QFontDatabase::systemFont(QFontDatabase::TitleFont)); return;
    case 2: font.Assign(QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont)); return;
    case 3: font.Assign(QApplication::font("QStatusBar")); return;
    case 4: font.Assign(QApplication::font("QMessageBox")); return;
    default: font.Assign(QFontDatabase::systemFont(QFontDatabase::GeneralFont)); return;
  }
}

QPoint GetScreenDpi() {
  static QPoint dpi;
  if (!dpi.isNull()) return dpi;
  QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen()
                                                                                 : nullptr;
  if (!screen) return QPoint(96, 96);
  dpi = QPoint(qRound(screen->logicalDotsPerInchX()), qRound(screen->logicalDotsPerInchY()));
  return dpi;
}

// ---- rectangles and lines --------------------------------------------------

void FillRectColor(TCanvas& dc, const MyRect& r, TColor color) {
  if (color == clNone) return;
  {
    ZBrushSave save(&dc, ZBrushSave::kColor);
    if (color != clDefault) dc.Brush.Color = color;
    dc.FillRect(r);
  }
  dc.SetBkMode(TRANSPARENT);
}

void FrameRectColor(TCanvas& dc, const MyRect& r, TColor color) {
  if (color == clNone || r.IsEmpty()) return;
  ZPenSave save(&dc, ZPenSave::kColor);
  if (color != clDefault) dc.Pen.Color = color;
  dc.MoveTo(r.Left, r.Top);
  dc.LineTo(r.Right - 1, r.Top);
  dc.LineTo(r.Right - 1, r.Bottom - 1);
  dc.LineTo(r.Left, r.Bottom - 1);
  dc.LineTo(r.Left, r.Top);
}

void Draw3DRect(TCanvas& dc, const MyRect& r, TColor topLeft, TColor bottomRight) {
  if (r.IsEmpty()) return;
  ZPenSave save(&dc, ZPenSave::kColor);
  const int right = r.Right - 1;
  const int bottom = r.Bottom - 1;
  dc.Pen.Color = topLeft;
  dc.MoveTo(r.Left, bottom);
  dc.LineTo(r.Left, r.Top);
  dc.LineTo(right, r.Top);
  dc.Pen.Color = bottomRight;
  dc.LineTo(right, bottom);
  dc.LineTo(r.Left - 1, bottom);
}

namespace {

void Shrink(MyRect& r) {
  ++r.Left;
  ++r.Top;
  --r.Right;
  --r.Bottom;
}

int FrameInset(int type) {
  switch (type) {
    case 2: case 6: case 7: return 2;
    case 4: case 12: case 13: return 4;
    case 5: return 5;
    case 8: case 9: return 0;
    default: return type >= 14 ? 0 : 1;
  }
}

void Raised(TCanvas& dc, const MyRect& r) { Draw3DRect(dc, r, clWhite, clGray); }
void Sunken(TCanvas& dc, const MyRect& r) { Draw3DRect(dc, r, clGray, clWhite); }

void BoxLines(TCanvas& dc, MyRect& r) {
  Raised(dc, r);
  Shrink(r);
  FrameRectColor(dc, r, clSilver);
  Shrink(r);
  FrameRectColor(dc, r, clSilver);
  Shrink(r);
  Sunken(dc, r);
}

}  // namespace

void DrawFrame(TCanvas& dc, MyRect r, TColor color, int type) {
  ZPenSave save(&dc);
  dc.Pen.Width = 1;
  if (type != 9 && type != 10 && type != 11) {
    const int inset = FrameInset(type);
    FillRectColor(dc, MyRect{r.Left + inset, r.Top + inset, r.Right - inset, r.Bottom - inset}, color);
  }
  switch (type) {
    case 0: Raised(dc, r); break;
    case 1: Sunken(dc, r); break;
    case 2:
      FrameRectColor(dc, MyRect{r.Left + 1, r.Top + 1, r.Right, r.Bottom}, clBlack);
      FrameRectColor(dc, MyRect{r.Left, r.Top, r.Right - 1, r.Bottom - 1}, clWhite);
      break;
    case 3: FrameRectColor(dc, r, clBlack); break;
    case 4: BoxLines(dc, r); break;
    case 5:
      FrameRectColor(dc, r, clBlack);
      Shrink(r);
      BoxLines(dc, r);
      break;
    case 6:
      FrameRectColor(dc, r, clBlack);
      Shrink(r);
      Raised(dc, r);
      break;
    case 7:
      FrameRectColor(dc, r, clBlack);
      Shrink(r);
      Sunken(dc, r);
      break;
    case 10:
    case 11: FrameRectColor(dc, r, color); break;
    case 12:
    case 13: {
      const TColor first = type == 12 ? clGray : clWhite;
      const TColor second = type == 12 ? clWhite : clGray;
      for (int i = 0; i < 4; ++i) {
        FrameRectColor(dc, r, i % 2 ? second : first);
        Shrink(r);
      }
      break;
    }
    default: break;
  }
}

void DrawRectSide(TCanvas& dc, const MyRect& r, int side, int kind, TColor color) {
  if (side == 5) {
    for (int s : {4, 2, 3, 1}) DrawRectSide(dc, r, s, kind, color);
    return;
  }
  if (side < 1 || side > 4) return;
  int width = 0;
  if (kind >= 1 && kind <= 3)
    width = 2;
  else if (kind == 4)
    width = 1;
  else if (kind == 5 || kind == 6)
    width = 4;
  const bool topLeft = side == 1 || side == 3;
  std::array<TColor, 4> lines{};
  int count = 0;
  switch (kind) {
    case 0:
    case 1:
      lines = topLeft ? std::array<TColor, 4>{clGray, clWhite} : std::array<TColor, 4>{clWhite, clGray};
      count = 2;
      break;
    case 2:
      lines = topLeft ? std::array<TColor, 4>{clWhite, clGray} : std::array<TColor, 4>{clGray, clWhite};
      count = 2;
      break;
    case 3: lines = {color, color}; count = 2; break;
    case 4: lines = {color}; count = 1; break;
    case 5: lines = {color, clWhite, color, clWhite}; count = 4; break;
    case 6: lines = {clWhite, color, clWhite, color}; count = 4; break;
    default: return;
  }
  ZPenSave save(&dc);
  dc.Pen.Width = 1;
  for (int i = 0; i < count; ++i) {
    if (lines[static_cast<size_t>(i)] == clNone) continue;
    dc.Pen.Color = lines[static_cast<size_t>(i)];
    switch (side) {
      case 1: dc.MoveTo(r.Left, r.Top + i); dc.LineTo(r.Right, r.Top + i); break;
      case 2: dc.MoveTo(r.Left, r.Bottom - width + i); dc.LineTo(r.Right, r.Bottom - width + i); break;
      case 3: dc.MoveTo(r.Left + i, r.Top); dc.LineTo(r.Left + i, r.Bottom); break;
      case 4: dc.MoveTo(r.Right - width + i, r.Top); dc.LineTo(r.Right - width + i, r.Bottom); break;
      default: break;
    }
  }
}

void DrawLineColor(TCanvas& dc, int x1, int y1, int x2, int y2, TColor color) {
  if (color == clNone) return;
  ZPenSave save(&dc, ZPenSave::kColor);
  if (color != clDefault) dc.Pen.Color = color;
  dc.MoveTo(x1, y1);
  dc.LineTo(x2, y2);
}

// ---- text -----------------------------------------------------------------

namespace {

void SetTextBackground(TCanvas& dc, TColor bkColor) {
  if (bkColor == clNone) {
    dc.SetBkMode(TRANSPARENT);
    return;
  }
  if (bkColor == clDefault) return;
  dc.SetBkColor(bkColor);
  dc.SetBkMode(OPAQUE);
}

}  // namespace

void DrawTextColor(TCanvas& dc, const MyRect& r, const char* text, TColor bkColor, unsigned format) {
  if (!text || !*text) return;
  SetTextBackground(dc, bkColor);
  MyRect area = r;
  dc.DrawText(text, -1, area, format);
}

void DrawTextTransparent(TCanvas& dc, const MyRect& r, const char* text, unsigned format) {
  DrawTextColor(dc, r, text, clNone, format);
}

void MeasureText(TCanvas& dc, MyRect& r, const char* text, unsigned format) {
  if (!(format & DT_WORDBREAK)) {
    r.Right = r.Left;
    r.Bottom = r.Top;
  }
  dc.DrawText(text ? text : "", -1, r, format | DT_CALCRECT);
}

void MeasureTextVertical(TCanvas& dc, MyRect& r, const char* text, unsigned format) {
  r.Right = r.Left;
  r.Bottom = r.Top;
  const QString all = BytesToQString(text);
  int width = 0;
  int height = 0;
  for (QChar c : all) {
    MyRect one{0, 0, 0, 0};
    dc.DrawText(QString(c), one, (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_CALCRECT);
    width = std::max(width, one.Width());
    height += one.Height();
  }
  r.Right = r.Left + width;
  r.Bottom = r.Top + height;
}

void DrawTextVertical(TCanvas& dc, const MyRect& r, const char* text, TColor bkColor, unsigned format) {
  if (!text || !*text) return;
  DCClipper clip(&dc);
  clip.SetClip(r);
  SetTextBackground(dc, bkColor);
  const unsigned oneLine = (format & ~(DT_WORDBREAK | DT_CALCRECT)) | DT_SINGLELINE;
  int y = r.Top;
  for (QChar c : BytesToQString(text)) {
    if (y >= r.Bottom) break;
    MyRect size{0, 0, 0, 0};
    dc.DrawText(QString(c), size, oneLine | DT_CALCRECT);
    MyRect cell{r.Left, y, r.Right, y + size.Height()};
    dc.DrawText(QString(c), cell, oneLine);
    y += size.Height();
  }
}

// ---- arrows and grips ------------------------------------------------------

void DrawArrow(TCanvas& dc, int x, int y, int s, TColor color, int direction) {
  QPoint p[3];
  switch (direction) {
    case 1: p[0] = {x, y + s}; p[1] = {x + s, y}; p[2] = {x + 2 * s, y + s}; break;
    case 2: p[0] = {x, y}; p[1] = {x + s, y + s}; p[2] = {x + 2 * s, y}; break;
    case 3: p[0] = {x + s, y + 2 * s}; p[1] = {x, y + s}; p[2] = {x + s, y}; break;
    case 4: p[0] = {x, y + 2 * s}; p[1] = {x + s, y + s}; p[2] = {x, y}; break;
    default: return;
  }
  ZPenSave pen(&dc);
  ZBrushSave brush(&dc);
  dc.Pen.Color = color;
  dc.Pen.Style = psSolid;
  dc.Pen.Width = 1;
  dc.Brush.Color = color;
  dc.Brush.Style = bsSolid;
  dc.Polygon(p, 3);
}

void DrawGripDots(TCanvas& dc, const MyRect& r, TColor color) {
  if (!dc.Painter() || r.IsEmpty()) return;
  QImage tile(3, 3, QImage::Format_RGB32);
  tile.fill(ToQColor(color));
  tile.setPixelColor(0, 0, Qt::white);
  tile.setPixelColor(1, 1, ToQColor(clNavy));
  for (int y = r.Top; y + 3 <= r.Bottom; y += 3) {
    dc.Painter()->save();
    dc.Painter()->setBrushOrigin(r.Left, y);
    dc.Painter()->fillRect(QRect(r.Left, y, r.Width(), 3), QBrush(tile));
    dc.Painter()->restore();
  }
}

void DrawArrowButton(TCanvas& dc, MyRect r, TColor color, int direction, bool pressed) {
  if (pressed) color = 0xFFCFCF;
  const bool horizontal = direction == 1 || direction == 2;
  if ((horizontal && r.Height() < 8) || (!horizontal && r.Width() < 8)) {
    FillRectColor(dc, r, color);
    return;
  }
  DrawFrame(dc, r, color, pressed ? 1 : 0);
  Shrink(r);
  Shrink(r);
  if (r.Width() < 3 || r.Height() < 3) return;
  const int shift = pressed ? 1 : 0;
  if (horizontal) {
    const int s = r.Height() - 1;
    const int other = direction == 1 ? 2 : 1;
    DrawArrow(dc, r.Left, r.Top + shift, s, clNavy, direction);
    DrawArrow(dc, r.Right - 2 * s - 1, r.Top + shift, s, clNavy, other);
    const MyRect grip{r.Left + 2 * s + 2, r.Top, r.Right - 2 * s - 2, r.Bottom};
    if (grip.Width() >= 4) DrawGripDots(dc, grip, color);
    return;
  }
  const int s = r.Width() - 1;
  const int other = direction == 3 ? 4 : 3;
  DrawArrow(dc, r.Left + shift, r.Top, s, clNavy, direction);
  DrawArrow(dc, r.Left + shift, r.Bottom - 2 * s - 1, s, clNavy, other);
  const MyRect grip{r.Left, r.Top + 2 * s + 2, r.Right, r.Bottom - 2 * s - 2};
  if (grip.Height() >= 4) DrawGripDots(dc, grip, color);
}
