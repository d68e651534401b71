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

void THeaderSection::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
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
    if (x >= left && x <= left + s->Width()) return s.get();
    left += s->Width();
  }
  return nullptr;
}

THeaderSection* THeaderControl::DividerAt(int x) const {
  int right = 0;
  for (const auto& s : sections_) {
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
  int fixed = 0;
  int autoCount = 0;
  for (const auto& s : sections_) {
    if (s->autoSize_)
      ++autoCount;
    else
      fixed += s->width_;
  }
  if (autoCount == 0) return;
  adjusting_ = true;
  const int share = std::max(0, width() - fixed) / autoCount;
  for (const auto& s : sections_)
    if (s->autoSize_) s->width_ = std::max(share, s->minWidth_);
  adjusting_ = false;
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
    const int width = std::max(tracked_->minWidth_, x + trackOffset_ - tracked_->Left());
    if (width != tracked_->width_) {
      tracked_->width_ = width;
      SectionsChanged();
      if (OnSectionTrack) OnSectionTrack(this, tracked_, width, tsTrackMove);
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
