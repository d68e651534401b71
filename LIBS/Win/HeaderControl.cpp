#include "HeaderControl.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "DrawUtils.h"

namespace {
constexpr int kDividerGrip = 3;  // pixels either side of a divider that start a resize
}

double DigitWidth(const QFont& font) {
  const double width = QFontMetricsF(font).horizontalAdvance(QStringLiteral("0123456789")) / 10.0;
  return width > 0 ? width : kDesignDigitWidth;
}

int DesignToScreen(int width, double digitWidth) {
  return int(std::lround(width * digitWidth / kDesignDigitWidth));
}

int ScreenToDesign(int width, double digitWidth) {
  if (digitWidth <= 0) return width;
  return int(std::lround(width * kDesignDigitWidth / digitWidth));
}

int THeaderSection::Left() const {
  int left = 0;
  for (int i = 0; i < index_; ++i) left += owner_->Section(i)->Width();
  return left;
}

void THeaderSection::SetWidth(int width) {
  width = std::max(width, minWidth_);
  if (width == width_) return;
  width_ = width;
  owner_->SectionsChanged();
}

void THeaderSection::SetText(const QString& text) {
  text_ = text;
  owner_->update();
}

void THeaderSection::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  owner_->update();
}

void THeaderSection::SetImageIndex(int index) {
  imageIndex_ = index;
  owner_->update();
}

void THeaderSection::SetStretch(int weight) {
  weight = std::max(0, weight);
  if (weight == stretch_) return;
  stretch_ = weight;
  owner_->SectionsChanged();
}

void THeaderSection::SetSqueeze(bool squeeze) {
  if (squeeze == squeeze_) return;
  squeeze_ = squeeze;
  owner_->SectionsChanged();
}

void THeaderSection::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (owner_->tracked_ == this) owner_->tracked_ = nullptr;
  if (owner_->pressed_ == this) owner_->pressed_ = nullptr;
  owner_->SectionsChanged();
}

THeaderControl::THeaderControl(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setFixedHeight(sizeHint().height());
}

THeaderControl::~THeaderControl() = default;

QSize THeaderControl::sizeHint() const { return QSize(200, fontMetrics().height() + 6); }

THeaderSection* THeaderControl::Section(int index) const {
  if (index < 0 || index >= SectionCount()) return nullptr;
  return sections_[static_cast<size_t>(index)].get();
}

THeaderSection* THeaderControl::AddSection(const QString& text, int width) {
  sections_.push_back(std::make_unique<THeaderSection>(this, SectionCount()));
  THeaderSection* s = sections_.back().get();
  s->text_ = text;
  s->width_ = std::max(0, width);
  SectionsChanged();
  return s;
}

void THeaderControl::DeleteSection(int index) {
  if (index < 0 || index >= SectionCount()) return;
  if (tracked_ == Section(index)) tracked_ = nullptr;
  if (pressed_ == Section(index)) pressed_ = nullptr;
  sections_.erase(sections_.begin() + index);
  for (int i = 0; i < SectionCount(); ++i) sections_[static_cast<size_t>(i)]->index_ = i;
  SectionsChanged();
}

void THeaderControl::ClearSections() {
  tracked_ = pressed_ = nullptr;
  sections_.clear();
  SectionsChanged();
}

THeaderSection* THeaderControl::SectionAt(int x) const {
  int left = 0;
  for (const auto& s : sections_) {
    if (s->Width() <= 0) continue;
    if (x >= left && x <= left + s->Width()) return s.get();
    left += s->Width();
  }
  return nullptr;
}

THeaderSection* THeaderControl::DividerAt(int x) const {
  int right = 0;
  for (const auto& s : sections_) {
    if (!s->visible_) continue;
    right += s->Width();
    if (std::abs(x - right) <= kDividerGrip) return s.get();
  }
  return nullptr;
}

void THeaderControl::SectionsChanged() {
  AdjustAutoSize();
  update();
  emit LayoutChanged();
}

void THeaderControl::AdjustAutoSize() {
  if (adjusting_) return;
  adjusting_ = true;
  int used = 0, weights = 0;
  THeaderSection *last = nullptr, *lastStretching = nullptr;
  for (const auto& s : sections_) {
    s->extra_ = 0;
    if (!s->visible_) continue;
    used += s->width_;
    weights += s->stretch_;
    last = s.get();
    if (s->stretch_ > 0) lastStretching = s.get();
  }
  // No room left: the squeezing sections give up what they can, the others
  // keep their set widths, and what is still too wide is cut at the edge.
  const int room = width() - used;
  int deficit = -room;
  for (const auto& s : sections_) {
    if (deficit <= 0) break;
    if (!s->visible_ || !s->squeeze_) continue;
    const int give = std::min(deficit, std::max(0, s->width_ - s->minWidth_));
    s->extra_ = -give;
    deficit -= give;
  }
  if (room > 0 && last) {
    if (weights == 0) {
      if (stretchLast_) last->extra_ = room;
    } else {
      int given = 0;
      for (const auto& s : sections_) {
        if (!s->visible_ || s->stretch_ == 0) continue;
        s->extra_ = int(int64_t(room) * s->stretch_ / weights);
        given += s->extra_;
      }
      lastStretching->extra_ += room - given;
    }
  }
  adjusting_ = false;
}

int THeaderControl::SetWidthFor(const THeaderSection* section, int shown) const {
  // R, the room the other sections' set widths leave it; w its weight, o the
  // others'. With room to share it shows set + (R - set) * w / (w + o).
  int others = 0, weights = 0, otherWeights = 0;
  const THeaderSection* last = nullptr;
  for (const auto& s : sections_) {
    if (!s->visible_) continue;
    last = s.get();
    weights += s->stretch_;
    if (s.get() == section) continue;
    others += s->width_;
    otherWeights += s->stretch_;
  }
  const int room = width() - others;
  // A squeezing one set narrower than the room shows as set; wider, it is
  // squeezed back to the room.
  if (section->squeeze_ && section->stretch_ == 0) return shown;
  int own = section->stretch_;
  if (weights == 0 && stretchLast_ && section == last) own = 1;  // the last one takes the room
  if (own == 0 || shown >= room) return shown;
  if (otherWeights == 0) return section->minWidth_;  // it alone takes the room: never narrower than that
  const int64_t set = (int64_t(shown) * (own + otherWeights) - int64_t(room) * own) / otherWeights;
  return int(std::max<int64_t>(set, section->minWidth_));
}

void THeaderControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  SectionsChanged();
}

void THeaderControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  TCanvas canvas(&painter);
  canvas.Font.Assign(font());
  canvas.Font.Color = isEnabled() ? clBtnText : clGrayText;
  const MyRect all = MyRect::FromQRect(rect());
  FillRectColor(canvas, all, clBtnFace);
  int left = 0;
  for (const auto& s : sections_) {
    MyRect r{left, 0, left + s->Width(), all.Bottom};
    left = r.Right;
    if (r.IsEmpty()) continue;
    DrawFrame(canvas, r, clBtnFace, pressed_ == s.get() ? 1 : 0);
    MyRect text{r.Left + 4, r.Top, r.Right - 4, r.Bottom};
    const unsigned align = s->alignment_ == taCenter ? DT_CENTER : s->alignment_ == taRightJustify ? DT_RIGHT : DT_LEFT;
    DrawTextTransparent(canvas, text, s->text_.toUtf8().constData(), align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
  if (left < all.Right) DrawFrame(canvas, MyRect{left, 0, all.Right, all.Bottom}, clBtnFace, 0);
}

void THeaderControl::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) return;
  const int x = static_cast<int>(event->position().x());
  if (THeaderSection* s = DividerAt(x)) {
    tracked_ = s;
    trackOffset_ = s->Right() - x;
    if (OnSectionTrack) OnSectionTrack(this, s, s->Width(), tsTrackBegin);
    return;
  }
  pressed_ = SectionAt(x);
  if (pressed_ && !pressed_->allowClick_) pressed_ = nullptr;
  update();
}

void THeaderControl::mouseMoveEvent(QMouseEvent* event) {
  const int x = static_cast<int>(event->position().x());
  if (tracked_) {
    // The divider follows the pointer: a stretching section's set width is
    // what gives it that width with its share.
    const int shown = std::max(tracked_->minWidth_, x + trackOffset_ - tracked_->Left());
    const int width = SetWidthFor(tracked_, shown);
    if (width != tracked_->width_) {
      tracked_->width_ = width;
      SectionsChanged();
      if (OnSectionTrack) OnSectionTrack(this, tracked_, tracked_->Width(), tsTrackMove);
    }
    return;
  }
  setCursor(DividerAt(x) ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void THeaderControl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (THeaderSection* s = tracked_) {
    tracked_ = nullptr;
    if (OnSectionTrack) OnSectionTrack(this, s, s->Width(), tsTrackEnd);
    if (OnSectionResize) OnSectionResize(this, s);
    return;
  }
  THeaderSection* s = pressed_;
  pressed_ = nullptr;
  update();
  if (s && s == SectionAt(static_cast<int>(event->position().x())) && OnSectionClick) OnSectionClick(this, s);
}
