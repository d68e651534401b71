/*
 * Draws with GDI-like rules on top of QPainter. Callers set Pen, Brush and Font as plain fields,
 * and the drawing methods turn them into colours, fills and painter settings at the moment of use.
 * Text background and line gaps follow the brush through RealizeBrush, which must run before
 * either is read or set. Without a painter the drawing calls do nothing. A bitmap lends out a
 * canvas that paints straight into its image and closes it before the image is read, replaced or
 * resized.
 */
#include "Graphics.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// Classic desktop colours, used when no application palette exists.
constexpr std::array<TColor, 25> kClassicSysColors = {
    0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000, 0x000000,
    0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4, 0x808080, 0x808080,
    0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000, 0xE1FFFF,
};

struct SysRole {
  QPalette::ColorGroup group;
  QPalette::ColorRole role;
};

// Indexed by the low byte of a system colour, so the order must match the cl constants: clBtnFace
// is the flag plus 15, and entry 15 is the Button role. ColorToRGB checks the index against this
// table alone, so the classic table above needs the same length.
constexpr std::array<SysRole, 25> kSysRoles = {{
    {QPalette::Active, QPalette::Window},           // scroll bar
    {QPalette::Active, QPalette::Dark},             // desktop
    {QPalette::Active, QPalette::Highlight},        // active caption
    {QPalette::Inactive, QPalette::Mid},            // inactive caption
    {QPalette::Active, QPalette::Window},           // menu
    {QPalette::Active, QPalette::Base},             // window
    {QPalette::Active, QPalette::Shadow},           // window frame
    {QPalette::Active, QPalette::WindowText},       // menu text
    {QPalette::Active, QPalette::Text},             // window text
    {QPalette::Active, QPalette::HighlightedText},  // caption text
    {QPalette::Active, QPalette::Window},           // active border
    {QPalette::Inactive, QPalette::Window},         // inactive border
    {QPalette::Active, QPalette::Dark},             // application work space
    {QPalette::Active, QPalette::Highlight},        // highlight
    {QPalette::Active, QPalette::HighlightedText},  // highlight text
    {QPalette::Active, QPalette::Button},           // button face
    {QPalette::Active, QPalette::Dark},             // button shadow
    {QPalette::Disabled, QPalette::Text},           // grey text
    {QPalette::Active, QPalette::ButtonText},       // button text
    {QPalette::Inactive, QPalette::Text},           // inactive caption text
    {QPalette::Active, QPalette::Light},            // button highlight
    {QPalette::Active, QPalette::Shadow},           // 3D dark shadow
    {QPalette::Active, QPalette::Midlight},         // 3D light
    {QPalette::Active, QPalette::ToolTipText},      // info text
    {QPalette::Active, QPalette::ToolTipBase},      // info background
}};

// Cosmetic styled-line patterns: alternating on and off runs in pixels.
struct DashPattern {
  // How many entries of runs are in use. It is even in each pattern, so even positions stay "on"
  // when the cycle wraps round.
  int count;
  std::array<int, 6> runs;
};
constexpr DashPattern kDash{2, {18, 6}};
constexpr DashPattern kDot{2, {3, 3}};
constexpr DashPattern kDashDot{4, {9, 6, 3, 6}};
constexpr DashPattern kDashDotDot{6, {9, 3, 3, 3, 3, 3}};

// Null means an unbroken line. psClear also ends up there, but LineTo and Polygon turn it away
// before drawing.
const DashPattern* PatternOf(TPenStyle style) {
  switch (style) {
    case psDash: return &kDash;
    case psDot: return &kDot;
    case psDashDot: return &kDashDot;
    case psDashDotDot: return &kDashDotDot;
    default: return nullptr;
  }
}

int QtAlignment(unsigned format) {
  int flags = 0;
  if (format & DT_CENTER)
    flags |= Qt::AlignHCenter;
  else if (format & DT_RIGHT)
    flags |= Qt::AlignRight;
  else
    flags |= Qt::AlignLeft;
  // Vertical centring and bottom alignment count only together with DT_SINGLELINE; other text
  // starts at the top.
  if ((format & DT_SINGLELINE) && (format & DT_VCENTER))
    flags |= Qt::AlignVCenter;
  else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM))
    flags |= Qt::AlignBottom;
  else
    flags |= Qt::AlignTop;
  if (format & DT_SINGLELINE)
    flags |= Qt::TextSingleLine;
  else if (format & DT_WORDBREAK)
    flags |= Qt::TextWordWrap;
  if (format & DT_EXPANDTABS)
    flags |= Qt::TextExpandTabs;
  return flags;
}

// Win32 prefix rule: "&x" shows x, "&&" shows one "&".
QString StripPrefix(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Skipping the mark and then appending whatever follows covers both cases: "&File" gives
    // "File" and "a&&b" gives "a&b". A lone "&" at the very end is dropped.
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    else if (text[i] == u'&') continue;
    out.append(text[i]);
  }
  return out;
}

}  // namespace

// Only values with the high bit go through the palette. clNone and clDefault lack it and are
// merely masked, to white and black, so callers must test for them beforehand.
TColor ColorToRGB(TColor color) {
  if (!(color & kSysColorFlag)) return color & 0xFFFFFF;
  const unsigned index = color & 0xFF;
  if (index >= kSysRoles.size()) return 0;
  // The palette needs a GUI application object; with none, or only a core application, the fixed
  // table answers.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return kClassicSysColors[index];
  const SysRole& r = kSysRoles[index];
  return FromQColor(QGuiApplication::palette().color(r.group, r.role));
}

QColor ToQColor(TColor color) {
  const TColor c = ColorToRGB(color);
  return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

TColor FromQColor(const QColor& color) { return RGBColor(color.red(), color.green(), color.blue()); }

// ---- font -----------------------------------------------------------------

TFont::TFont() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) Name = QGuiApplication::font().family();
}

QFont TFont::ToQFont() const {
  QFont f(Name);
  // The sign of Height is ignored here, and zero becomes 1 because Qt requires a positive pixel
  // size.
  f.setPixelSize(std::max(1, std::abs(Height)));
  f.setBold(Bold);
  f.setItalic(Italic);
  f.setUnderline(Underline);
  if (Pitch == fpFixed) f.setFixedPitch(true);
  f.setStyleStrategy(QFont::NoAntialias);
  return f;
}

void TFont::Assign(const QFont& font) {
  Name = font.family();
  // A font set in points reports no pixel size, so the points are converted at 96 per inch: 9 pt
  // gives 9 * 96 / 72 + 0.5 = 12.5, cut to 12 and stored as -12. Color and Charset keep their
  // values.
  if (font.pixelSize() > 0)
    Height = -font.pixelSize();
  else
    Height = -static_cast<int>(font.pointSizeF() * 96.0 / 72.0 + 0.5);
  Bold = font.bold();
  Italic = font.italic();
  Underline = font.underline();
  Pitch = font.fixedPitch() ? fpFixed : fpDefault;
}

// ---- canvas ---------------------------------------------------------------

TCanvas::TCanvas(QPaintDevice* device) : own_(std::make_unique<QPainter>(device)), painter_(own_.get()) {}

// own_ stays empty, so the destructor leaves the caller's painter alone; it must outlive this
// canvas.
TCanvas::TCanvas(QPainter* painter) : painter_(painter) {}

// Defined here because the header only forward-declares QPainter, and own_ needs the complete type
// to delete it.
TCanvas::~TCanvas() = default;

QPaintDevice* TCanvas::Device() const { return painter_ ? painter_->device() : nullptr; }

int TCanvas::SetBkMode(int mode) {
  // A pending brush change is taken over first. Otherwise the next drawing call would notice it
  // and overwrite the mode set here.
  RealizeBrush();
  const int old = bkMode_;
  bkMode_ = mode;
  return old;
}

TColor TCanvas::SetBkColor(TColor color) {
  RealizeBrush();
  const TColor old = bkColor_;
  bkColor_ = color;
  return old;
}

int TCanvas::SetStretchMode(int mode) {
  const int old = stretchMode_;
  stretchMode_ = mode;
  return old;
}

// Serves the wide pens of StyledLine. Flat caps keep the stroke from reaching past its end points.
void TCanvas::ApplyPen() {
  QPen pen(ToQColor(Pen.Color));
  pen.setWidth(std::max(1, Pen.Width));
  pen.setCosmetic(Pen.Width <= 1);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  if (Pen.Style == psClear) pen.setStyle(Qt::NoPen);
  painter_->setPen(pen);
}

void TCanvas::ApplyBrush() {
  switch (Brush.Style) {
    case bsClear: painter_->setBrush(Qt::NoBrush); break;
    case bsPattern: painter_->setBrush(Brush.Pattern); break;
    default: painter_->setBrush(ToQColor(Brush.Color)); break;
  }
}

void TCanvas::RealizeBrush() {
  // An unchanged colour and style leave the background alone, so a SetBkMode or SetBkColor holds
  // until the brush next changes. The initial realized values differ from the default brush, so
  // the first call always takes it over.
  if (Brush.Color == realizedColor_ && Brush.Style == realizedStyle_) return;
  realizedColor_ = Brush.Color;
  realizedStyle_ = Brush.Style;
  bkColor_ = Brush.Color;
  bkMode_ = Brush.Style == bsSolid ? OPAQUE : TRANSPARENT;
}

void TCanvas::ApplyFont() { painter_->setFont(Font.ToQFont()); }

void TCanvas::MoveTo(int x, int y) {
  penX_ = x;
  penY_ = y;
}

void TCanvas::LineTo(int x, int y) {
  RealizeBrush();
  if (painter_ && Pen.Style != psClear) StyledLine(penX_, penY_, x, y);
  // The position moves even when nothing is painted, so a clear pen can be used to skip a stretch.
  penX_ = x;
  penY_ = y;
}

// Bresenham from (x1, y1) up to, not including, (x2, y2); styled pens step
// through their on/off runs, the gaps take the background colour when opaque.
void TCanvas::StyledLine(int x1, int y1, int x2, int y2) {
  // Wide pens are stroked solid by QPainter; dash runs and gap colour apply only to pens of one
  // pixel or less.
  if (Pen.Width > 1) {
    ApplyPen();
    painter_->drawLine(x1, y1, x2, y2);
    return;
  }
  const QColor on = ToQColor(Pen.Color);
  const QColor off = ToQColor(bkColor_);
  const bool fillGaps = bkMode_ == OPAQUE;
  const DashPattern* pattern = PatternOf(Pen.Style);
  const int dx = std::abs(x2 - x1);
  const int dy = std::abs(y2 - y1);
  const int sx = x1 < x2 ? 1 : -1;
  const int sy = y1 < y2 ? 1 : -1;
  const int steps = std::max(dx, dy);
  if (!pattern && (dx == 0 || dy == 0)) {
    const int len = steps;
    if (len == 0) return;
    // The start pixel is painted and the end pixel is not, in either direction. From x 10 to 6,
    // len is 4 and the rectangle starts at 10 - 4 + 1 = 7, covering 7 to 10.
    if (dy == 0)
      painter_->fillRect(sx > 0 ? x1 : x1 - len + 1, y1, len, 1, on);
    else
      painter_->fillRect(x1, sy > 0 ? y1 : y1 - len + 1, 1, len, on);
    return;
  }
  // err decides which axis steps next. From (0,0) to (3,1) it starts at 2 and the loop paints
  // (0,0), (1,0) and (2,1), stopping before the end point.
  int err = dx - dy;
  int x = x1;
  int y = y1;
  int run = 0;
  // Each call begins with a full "on" run; the pattern does not carry over from the previous line.
  int left = pattern ? pattern->runs[0] : 0;
  for (int i = 0; i < steps; ++i) {
    const bool drawOn = !pattern || (run % 2) == 0;
    if (drawOn)
      painter_->fillRect(x, y, 1, 1, on);
    else if (fillGaps)
      painter_->fillRect(x, y, 1, 1, off);
    // Runs are counted per step, including gap pixels left unpainted. A dotted line thus paints
    // steps 0 to 2 and skips or fills 3 to 5.
    if (pattern && --left == 0) {
      run = (run + 1) % pattern->count;
      left = pattern->runs[run];
    }
    const int e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 < dx) {
      err += dx;
      y += sy;
    }
  }
}

void TCanvas::FillRect(const MyRect& r) {
  if (!painter_ || r.IsEmpty()) return;
  switch (Brush.Style) {
    case bsClear: return;
    case bsPattern: painter_->fillRect(r.ToQRect(), Brush.Pattern); return;
    default: painter_->fillRect(r.ToQRect(), ToQColor(Brush.Color)); return;
  }
}

void TCanvas::FillRect(const MyRect& r, const QBrush& brush) {
  if (!painter_ || r.IsEmpty()) return;
  painter_->fillRect(r.ToQRect(), brush);
}

void TCanvas::Polygon(const QPoint* points, int count) {
  if (!painter_ || count < 2) return;
  RealizeBrush();
  // The fill changes pen, brush and render hint, so they are saved and put back. It uses no pen,
  // since QPainter's own outline would not follow StyledLine's pixel rules.
  painter_->save();
  painter_->setRenderHint(QPainter::Antialiasing, false);
  painter_->setPen(Qt::NoPen);
  ApplyBrush();
  painter_->drawPolygon(points, count);
  painter_->restore();
  // The outline with the canvas's own line rules, so every vertex is drawn.
  if (Pen.Style == psClear) return;
  for (int i = 0; i < count; ++i) {
    const QPoint& a = points[i];
    // The modulo closes the outline: with three points the last edge runs from point 2 to point 0.
    // With thin pens each edge leaves its end point to the edge that starts there.
    const QPoint& b = points[(i + 1) % count];
    StyledLine(a.x(), a.y(), b.x(), b.y());
  }
}

void TCanvas::Pixel(int x, int y, TColor color) {
  if (painter_) painter_->fillRect(x, y, 1, 1, ToQColor(color));
}

TColor TCanvas::PixelAt(int x, int y) const {
  // Only a canvas painting on a QImage can be read back. Other devices, and points outside the
  // image, give clNone.
  auto* image = painter_ ? dynamic_cast<QImage*>(painter_->device()) : nullptr;
  if (!image || !image->rect().contains(x, y)) return clNone;
  return FromQColor(image->pixelColor(x, y));
}

void TCanvas::DrawFocusRect(const MyRect& r) {
  if (!painter_ || r.IsEmpty()) return;
  painter_->save();
  // XOR with white inverts the pixels, so drawing the same rectangle a second time removes it.
  painter_->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  const QColor white(Qt::white);
  auto dot = [&](int x, int y) {
    // The dots follow the parity of the canvas coordinates, not the rectangle's corner.
    if (((x + y) & 1) == 0) painter_->fillRect(x, y, 1, 1, white);
  };
  for (int x = r.Left; x < r.Right; ++x) {
    dot(x, r.Top);
    // A pixel inverted twice would vanish, so a rectangle one pixel high draws its row once. The
    // columns below leave out the corner rows and treat a width of one the same way.
    if (r.Bottom - 1 > r.Top) dot(x, r.Bottom - 1);
  }
  for (int y = r.Top + 1; y < r.Bottom - 1; ++y) {
    dot(r.Left, y);
    if (r.Right - 1 > r.Left) dot(r.Right - 1, y);
  }
  painter_->restore();
}

void TCanvas::Draw(int x, int y, const QImage& image) {
  if (painter_ && !image.isNull()) painter_->drawImage(x, y, image);
}

void TCanvas::StretchDraw(const MyRect& r, const QImage& image) {
  if (painter_ && !image.isNull() && !r.IsEmpty()) painter_->drawImage(r.ToQRect(), image);
}

void TCanvas::CopyRect(const MyRect& dst, const QImage& image, const MyRect& src) {
  if (painter_ && !image.isNull() && !dst.IsEmpty()) painter_->drawImage(dst.ToQRect(), image, src.ToQRect());
}

QString BytesToQString(const char* bytes, qsizetype n) {
  if (!bytes || n <= 0) return QString();
  const auto* s = reinterpret_cast<const uint8_t*>(bytes);
  // No character takes more UTF-16 units than it has bytes.
  QString out(n, Qt::Uninitialized);
  QChar* d = out.data();
  qsizetype k = 0;
  for (qsizetype i = 0; i < n;) {
    if (s[i] < 0x80) {
      d[k++] = QChar(char16_t(s[i++]));
      continue;
    }
    const qsizetype start = i;
    UChar32 c;
    // U8_NEXT moves i past what it read and sets c negative for an ill-formed sequence.
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      // Not part of a well-formed sequence: this byte alone, the next one afresh.
      i = start + 1;
      c = s[start];
    }
    if (U_IS_BMP(c)) {
      d[k++] = QChar(char16_t(c));
    } else {
      d[k++] = QChar(char16_t(U16_LEAD(c)));
      d[k++] = QChar(char16_t(U16_TRAIL(c)));
    }
  }
  // Multi-byte characters leave spare room: E2 82 AC reserves three units and fills one.
  out.truncate(k);
  return out;
}

int TCanvas::DrawText(const char* text, int length, MyRect& r, unsigned format) {
  if (!text) return 0;
  // A negative length means the text is zero-terminated.
  const int n = length < 0 ? static_cast<int>(std::strlen(text)) : length;
  return DrawText(BytesToQString(text, n), r, format);
}

int TCanvas::DrawText(const QString& raw, MyRect& r, unsigned format) {
  if (!painter_) return 0;
  RealizeBrush();
  ApplyFont();
  const QString text = (format & DT_NOPREFIX) ? raw : StripPrefix(raw);
  const int flags = QtAlignment(format);
  const QFontMetrics fm = painter_->fontMetrics();
  if (format & DT_CALCRECT) {
    const bool wraps = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);
    // Without wrapping, the huge width keeps the measurement from being limited by r. Only the
    // size of the result is used, because its position depends on the alignment within that box.
    const int width = wraps ? std::max(1, r.Width()) : 1 << 20;
    const QRect need = fm.boundingRect(QRect(r.Left, r.Top, width, 1 << 20), flags, text);
    r.Right = r.Left + need.width();
    r.Bottom = r.Top + need.height();
    return need.height();
  }
  const QRect area = r.ToQRect();
  if ((format & (DT_END_ELLIPSIS | DT_START_ELLIPSIS)) && (format & DT_SINGLELINE) &&
      fm.horizontalAdvance(text) > area.width()) {
    // Never a silently shorter text: what is cut off shows as "…".
    const Qt::TextElideMode mode = (format & DT_START_ELLIPSIS) ? Qt::ElideLeft : Qt::ElideRight;
    QString shown = fm.elidedText(text, mode, std::max(0, area.width()));
    // Even where the ellipsis itself does not fit, it is still drawn, so the field never looks
    // empty.
    if (shown.isEmpty()) shown = QString(QChar(0x2026));
    // Clearing the ellipsis flags ends the recursion after one level, even if "…" is wider than
    // the area. DT_NOPREFIX keeps the already stripped text from losing an "&" that came from
    // "&&".
    return DrawText(shown, r, (format & ~(DT_END_ELLIPSIS | DT_START_ELLIPSIS)) | DT_NOPREFIX);
  }
  const QRect used = fm.boundingRect(area, flags, text);
  if (bkMode_ == OPAQUE) {
    // The background covers only the box of the text, not all of r, and is cut to r unless
    // DT_NOCLIP is given.
    const QRect fill = (format & DT_NOCLIP) ? used : used & area;
    painter_->fillRect(fill, ToQColor(bkColor_));
  }
  painter_->setPen(ToQColor(Font.Color));
  painter_->drawText(area, flags | ((format & DT_NOCLIP) ? Qt::TextDontClip : 0), text);
  return used.height();
}

int TCanvas::TextWidth(const char* text) {
  if (!painter_ || !text) return 0;
  ApplyFont();
  return painter_->fontMetrics().horizontalAdvance(BytesToQString(text));
}

int TCanvas::TextHeight(const char* text) {
  if (!painter_ || !text) return 0;
  ApplyFont();
  // The line height of the font, whatever the text says; line breaks in it add nothing.
  return painter_->fontMetrics().height();
}

bool TCanvas::HasClip() const { return painter_ && painter_->hasClipping(); }

QRegion TCanvas::ClipRegion() const { return painter_ ? painter_->clipRegion() : QRegion(); }

void TCanvas::SetClipRegion(const QRegion* region) {
  if (!painter_) return;
  if (!region) {
    painter_->setClipping(false);
    return;
  }
  painter_->setClipRegion(*region);
}

// ---- bitmap ---------------------------------------------------------------

TBitmap::TBitmap(int width, int height) { SetSize(width, height); }

// canvas_ is declared after image_ and so is destroyed first, which ends its painter while the
// image still exists. Keep the members in that order.
TBitmap::~TBitmap() = default;

// A reference obtained from Canvas() dangles after this, and the pen, brush, font and clip set on
// it are lost; the next Canvas() starts with defaults.
void TBitmap::CloseCanvas() { canvas_.reset(); }

void TBitmap::SetSize(int width, int height) {
  CloseCanvas();
  if (width <= 0 || height <= 0) {
    image_ = QImage();
    return;
  }
  // The same size keeps the picture, though the canvas has been closed already.
  if (image_.width() == width && image_.height() == height) return;
  QImage grown(width, height, QImage::Format_RGB32);
  grown.fill(Qt::white);
  // The old picture stays at the top left: growing adds white, shrinking crops. The inner block
  // ends the painter before grown is handed over.
  if (!image_.isNull()) {
    QPainter p(&grown);
    p.drawImage(0, 0, image_);
  }
  image_ = grown;
}

void TBitmap::Assign(const TBitmap* other) {
  CloseCanvas();
  if (!other) {
    image_ = QImage();
    return;
  }
  // Image() closes the source's canvas too, despite the const parameter, so its pending painting
  // is complete before the deep copy is made.
  image_ = const_cast<TBitmap*>(other)->Image().copy();
}

void TBitmap::Assign(const QImage& image) {
  CloseCanvas();
  image_ = image.isNull() ? QImage() : image.convertToFormat(QImage::Format_RGB32);
}

TCanvas& TBitmap::Canvas() {
  if (!canvas_) {
    // A painter cannot open on a null image, so an empty bitmap becomes 1 x 1 white and is no
    // longer Empty().
    if (image_.isNull()) SetSize(1, 1);
    canvas_ = std::make_unique<TCanvas>(&image_);
  }
  return *canvas_;
}

const QImage& TBitmap::Image() {
  CloseCanvas();
  return image_;
}

TColor TBitmap::Pixel(int x, int y) {
  // Goes through Image() and so closes the canvas. Code that alternates drawing and reading must
  // fetch Canvas() again and set its pen and brush anew, or use the canvas's PixelAt.
  const QImage& img = Image();
  if (!img.rect().contains(x, y)) return clNone;
  return FromQColor(img.pixelColor(x, y));
}
