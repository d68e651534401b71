#include "BkList.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cassert>

#include "StateStore.h"
#include "StrFuncs.h"
#include "MyString.h"

namespace {

// One off-screen picture serves the double buffering of every list; it only grows.
QImage& SharedBuffer() {
  static QImage buffer;
  return buffer;
}

bool (*gInputPending)() = nullptr;

TMouseButton ButtonOf(Qt::MouseButton b) {
  if (b == Qt::RightButton) return mbRight;
  if (b == Qt::MiddleButton) return mbMiddle;
  return mbLeft;
}

// Restores a flag on scope exit, also when a handler throws.
struct FlagScope {
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  bool& flag_;
};

}  // namespace

// ---- strings ----------------------------------------------------------------

int ZBkListStrings::Add(const std::string& text) { return list_->HandleAdd(false, -1, text); }
int ZBkListStrings::Insert(int index, const std::string& text) { return list_->HandleAdd(true, index, text); }
void ZBkListStrings::Delete(int index) { list_->HandleDelete(index); }

void ZBkListStrings::Clear() {
  list_->items_.clear();
  list_->curSel_ = -1;
  list_->topIndex_ = 0;
  list_->UpdateScrollBars();
  list_->Invalidate();
}

int ZBkListStrings::Count() const { return static_cast<int>(list_->items_.size()); }

const std::string& ZBkListStrings::operator[](int index) const {
  static const std::string empty;
  if (index < 0 || index >= Count()) return empty;
  return list_->items_[static_cast<size_t>(index)];
}

// ---- construction -----------------------------------------------------------

ZCustomBkList::ZCustomBkList(QWidget* parent) : QAbstractScrollArea(parent), strings_(this) {
  font_.Color = clWindowText;
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setMouseTracking(true);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  RecreateWnd();
}

ZCustomBkList::~ZCustomBkList() {
  // The header outlives us: its resize and track events must not reach a dead list.
  if (header_) {
    header_->OnSectionResize = nullptr;
    header_->OnSectionTrack = nullptr;
    disconnect(header_, nullptr, this, nullptr);
  }
}

void ZCustomBkList::SetInputPendingProbe(bool (*probe)()) { gInputPending = probe; }

// ---- window creation and state ----------------------------------------------

void ZCustomBkList::RecreateWnd() {
  NormalizeOptions(options_);
  if (Has(bkoColumnar)) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  } else {
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  // A new window starts empty; the stored state is handed to it again.
  lbCount_ = 0;
  topIndex_ = 0;
  if (!updatingState_) UpdateState();
}

void ZCustomBkList::UpdateState() {
  if (updatingState_) return;
  FlagScope guard(updatingState_);
  const int count = ItemsCount();
  const int index = ItemIndex();
  LockRedraw();
  try {
    SetItemsCount(count);
    SetItemIndex(index);
  } catch (...) {
    UnlockRedraw();
    throw;
  }
  UnlockRedraw();
  SetColumnWidth(columnWidth_);
  UpdateBorder();
  Invalidate();
}

void ZCustomBkList::NormalizeOptions(ZBkListOptions& options) {
  if (options.Has(bkoForceSelection)) options.Include(bkoShowSelection);
}

void ZCustomBkList::UpdateBorder() {
  bool show = Has(bkoShowBorder);
  if (show && Has(bkoFlat)) {
    const QPoint p = mapFromGlobal(QCursor::pos());
    const bool inside = p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() < height();
    QWidget* grabber = QWidget::mouseGrabber();
    show = inside || grabber == this || grabber == viewport();
  }
  const int style = show ? (QFrame::StyledPanel | QFrame::Sunken) : QFrame::NoFrame;
  if (frameStyle() != style) setFrameStyle(style);
}

// ---- properties --------------------------------------------------------------

int ZCustomBkList::GetItemsCount() {
  if (Has(bkoVirtual)) {
    if (OnGetCount) return OnGetCount(this);
    return storedCount_;
  }
  storedCount_ = static_cast<int>(items_.size());
  return storedCount_;
}

void ZCustomBkList::SetItemsCount(int count) {
  if (!Has(bkoVirtual) && count == ItemsCount()) {
    Invalidate();
    return;
  }
  LockRedraw();
  const int index = ItemIndex();
  const int top = topIndex_;
  storedCount_ = count;
  if (Has(bkoVirtual)) {
    // A new count empties the window's selection, as the list box does.
    lbCount_ = std::max(0, count);
    curSel_ = -1;
    topIndex_ = 0;
  }
  UpdateScrollBars();
  LbSetCurSel(index);
  SetTopIndex(top);
  UnlockRedraw();
}

int ZCustomBkList::ItemIndex() const {
  if (const_cast<ZCustomBkList*>(this)->ItemsCount() == 0) return -1;
  return curSel_;
}

void ZCustomBkList::SetItemIndex(int index) {
  clickPending_ = true;
  if (index != ItemIndex() && (LbSetCurSel(index) || index == -1) && clickPending_) Click();
}

void ZCustomBkList::Click() {
  clickPending_ = false;
  if (OnClick) OnClick(this);
}

void ZCustomBkList::SetOptions(ZBkListOptions options) {
  NormalizeOptions(options);
  if (options == options_) return;
  const ZBkListOptions old = options_;
  options_ = options;
  if (options_.Has(bkoLogStyle)) sorted_ = false;
  const bool recreate = old.Has(bkoVirtual) != options_.Has(bkoVirtual) ||
                        old.Has(bkoVariableHeight) != options_.Has(bkoVariableHeight) ||
                        old.Has(bkoColumnar) != options_.Has(bkoColumnar);
  if (recreate)
    RecreateWnd();
  else
    UpdateState();
}

void ZCustomBkList::SetBkColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  RebuildGridBrush();
  if (!painting_) Invalidate();
}

void ZCustomBkList::RestoreColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  RebuildGridBrush();
}

void ZCustomBkList::SetFont(const TFont& font) {
  font_ = font;
  Invalidate();
}

void ZCustomBkList::SetItemHeight(int height) {
  if (height <= 0 || height == itemHeight_) return;
  itemHeight_ = height;
  UpdateScrollBars();
  Invalidate();
}

void ZCustomBkList::SetSorted(bool sorted) {
  if (sorted && Has(bkoLogStyle)) sorted = false;
  if (sorted == sorted_) return;
  sorted_ = sorted;
  if (sorted_) {
    std::stable_sort(items_.begin(), items_.end(), [](const std::string& a, const std::string& b) {
      return StrCompare(a.c_str(), b.c_str(), -1, false) < 0;
    });
    Invalidate();
  }
}

#define ZBK_SETTER(Name, Type, field) \
  void ZCustomBkList::Name(Type value) { \
    if (value == field) return;         \
    field = value;                      \
    Invalidate();                       \
  }
ZBK_SETTER(SetTrackItemColor, TColor, trackItemColor_)
ZBK_SETTER(SetHighlightColor, TColor, highlightColor_)
ZBK_SETTER(SetHighlightTextColor, TColor, highlightTextColor_)
ZBK_SETTER(SetBlendDraw, bool, blendDraw_)
ZBK_SETTER(SetRowGrid, TPenStyle, rowGrid_)
ZBK_SETTER(SetColGrid, TPenStyle, colGrid_)
#undef ZBK_SETTER

void ZCustomBkList::SetGridColor(TColor color) {
  if (color == gridColor_) return;
  gridColor_ = color;
  RebuildGridBrush();
  Invalidate();
}

void ZCustomBkList::SetItemsLimit(int limit) {
  itemsLimit_ = limit;
  if (limit != 0 && Has(bkoRemoveOnLimitExceed) && limit < ItemsCount()) SetItemsCount(limit);
}

void ZCustomBkList::SetColumnWidth(int width) {
  if (width == 0) return;
  columnWidth_ = width;
  lbColumnWidth_ = width;
  UpdateScrollBars();
  Invalidate();
}

void ZCustomBkList::ColumnWidthMessage(int width) {
  if (width != columnWidth_ && !Has(bkoColumnar)) {
    SetOptions(ZBkListOptions(options_).Include(bkoColumnar));
    return;
  }
  lbColumnWidth_ = width;
  UpdateScrollBars();
  Invalidate();
}

void ZCustomBkList::SetHeader(THeaderControl* header) {
  if (header_ && header_ != header) disconnect(header_, nullptr, this, nullptr);
  header_ = header;
  if (header_) {
    header_->OnSectionResize = [this](THeaderControl*, THeaderSection*) { Invalidate(); };
    header_->OnSectionTrack = [this](THeaderControl*, THeaderSection*, int, TSectionTrackState) { Invalidate(); };
    connect(header_, &QObject::destroyed, this, &ZCustomBkList::HeaderDestroyed, Qt::UniqueConnection);
    connect(header_, &THeaderControl::LayoutChanged, this, &ZCustomBkList::Invalidate, Qt::UniqueConnection);
  }
  Invalidate();
}

// The header is half destroyed by now: forget it without looking at it.
void ZCustomBkList::HeaderDestroyed() {
  header_.clear();
  Invalidate();
}

void ZCustomBkList::SetSectionDelimiters(const std::string& delimiters) {
  sectionDelimiters_ = delimiters;
  Invalidate();
}

void ZCustomBkList::SetBackground(const TBitmap* bitmap) {
  background_.Assign(bitmap);
  Invalidate();
}

// ---- redraw -----------------------------------------------------------------

void ZCustomBkList::Invalidate() { viewport()->update(); }

void ZCustomBkList::LockRedraw() { ++redrawLock_; }

void ZCustomBkList::UnlockRedraw() {
  if (redrawLock_ > 0) --redrawLock_;
  if (redrawLock_ == 0) Invalidate();
}

void ZCustomBkList::RedrawItem(int index) {
  if (index < 0 || index >= ItemsCount() || index >= LbCount()) return;
  const MyRect r = ItemRect(index);
  if (r.IsEmpty()) return;
  viewport()->repaint(r.ToQRect());
}

void ZCustomBkList::RebuildGridBrush() {
  const TColor g = gridColor_;
  const TColor c = color_;
  const TColor pattern[9] = {g, c, c, c, g, c, c, c, g};
  gridBrush_ = CreateColorPatternBrush(pattern, 3, 3);
  gridBrushValid_ = true;
}

TColor ZCustomBkList::SelectionColor() const { return blendDraw_ ? ColorMix(color_, highlightColor_, 2) : highlightColor_; }
TColor ZCustomBkList::FrameColor() const { return blendDraw_ ? ColorMix(color_, highlightColor_, 8) : highlightColor_; }
TColor ZCustomBkList::GridLineColor() const { return blendDraw_ ? ColorMix(color_, gridColor_, 2) : gridColor_; }

// ---- the list box underneath -------------------------------------------------

int ZCustomBkList::LbCount() const { return Has(bkoVirtual) ? lbCount_ : static_cast<int>(items_.size()); }

int ZCustomBkList::LbAdd(const std::string& text) {
  if (Has(bkoVirtual)) return -1;
  int pos = static_cast<int>(items_.size());
  if (sorted_) {
    const auto it = std::upper_bound(items_.begin(), items_.end(), text, [](const std::string& a, const std::string& b) {
      return StrCompare(a.c_str(), b.c_str(), -1, false) < 0;
    });
    pos = static_cast<int>(it - items_.begin());
  }
  return LbInsert(pos, text);
}

int ZCustomBkList::LbInsert(int index, const std::string& text) {
  if (Has(bkoVirtual)) return -1;
  const int count = static_cast<int>(items_.size());
  if (index < 0) index = count;
  if (index > count) return -1;
  items_.insert(items_.begin() + index, text);
  if (curSel_ >= index) ++curSel_;
  ResetMarks(curSel_);
  storedCount_ = count + 1;
  UpdateScrollBars();
  Invalidate();
  return index;
}

int ZCustomBkList::LbDelete(int index) {
  const int count = static_cast<int>(items_.size());
  if (Has(bkoVirtual) || index < 0 || index >= count) return -1;
  items_.erase(items_.begin() + index);
  if (curSel_ == index)
    curSel_ = -1;
  else if (curSel_ > index)
    --curSel_;
  ResetMarks(curSel_);
  if (trackIndex_ >= count - 1) trackIndex_ = -1;
  storedCount_ = count - 1;
  UpdateScrollBars();
  Invalidate();
  return count - 1;
}

bool ZCustomBkList::LbSetCurSel(int index, bool keepMarks) {
  if (index < 0 || index >= LbCount()) {
    curSel_ = -1;
    ResetMarks(-1);
    Invalidate();
    return false;
  }
  curSel_ = index;
  if (!keepMarks) ResetMarks(index);
  EnsureVisible(index);
  Invalidate();
  return true;
}

int ZCustomBkList::RowsPerPage() const { return std::max(1, viewport()->height() / std::max(1, itemHeight_)); }

int ZCustomBkList::RowsPerColumn() const { return RowsPerPage(); }

int ZCustomBkList::RowHeight(int index) {
  int height = itemHeight_;
  if (Has(bkoVariableHeight)) DoMeasureItem(index, height);
  return std::max(1, height);
}

void ZCustomBkList::EnsureVisible(int index) {
  if (index < 0) return;
  if (Has(bkoColumnar)) {
    const int rpc = RowsPerColumn();
    const int columns = std::max(1, viewport()->width() / std::max(1, lbColumnWidth_));
    const int col = index / rpc;
    const int topCol = topIndex_ / rpc;
    if (col < topCol)
      SetTopIndex(col * rpc);
    else if (col >= topCol + columns)
      SetTopIndex((col - columns + 1) * rpc);
    return;
  }
  if (index < topIndex_) {
    SetTopIndex(index);
    return;
  }
  if (Has(bkoVariableHeight)) {
    int y = 0;
    for (int i = topIndex_; i <= index; ++i) y += RowHeight(i);
    int top = topIndex_;
    while (y > viewport()->height() && top < index) y -= RowHeight(top++);
    SetTopIndex(top);
    return;
  }
  const int page = RowsPerPage();
  if (index >= topIndex_ + page) SetTopIndex(index - page + 1);
}

void ZCustomBkList::SetTopIndex(int index) {
  const int count = LbCount();
  int top = std::max(0, index);
  if (Has(bkoColumnar)) {
    const int rpc = RowsPerColumn();
    top = std::min(top, std::max(0, count - 1)) / rpc * rpc;
  } else if (!Has(bkoVariableHeight)) {
    top = std::min(top, std::max(0, count - RowsPerPage()));
  } else {
    top = std::min(top, std::max(0, count - 1));
  }
  if (top == topIndex_) return;
  topIndex_ = top;
  syncingScroll_ = true;
  if (Has(bkoColumnar))
    horizontalScrollBar()->setValue(top / RowsPerColumn());
  else
    verticalScrollBar()->setValue(top);
  syncingScroll_ = false;
  Invalidate();
}

void ZCustomBkList::UpdateScrollBars() {
  const int count = LbCount();
  syncingScroll_ = true;
  if (Has(bkoColumnar)) {
    const int rpc = RowsPerColumn();
    const int columns = (count + rpc - 1) / rpc;
    const int visible = std::max(1, viewport()->width() / std::max(1, lbColumnWidth_));
    horizontalScrollBar()->setRange(0, std::max(0, columns - visible));
    horizontalScrollBar()->setPageStep(visible);
    horizontalScrollBar()->setSingleStep(1);
  } else {
    const int page = RowsPerPage();
    const int max = Has(bkoVariableHeight) ? std::max(0, count - 1) : std::max(0, count - page);
    verticalScrollBar()->setRange(0, max);
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
  }
  syncingScroll_ = false;
  // The range may have cut the top row.
  const int top = topIndex_;
  topIndex_ = -1;
  SetTopIndex(top);
}

MyRect ZCustomBkList::ItemRect(int index) const {
  const int w = viewport()->width();
  const int h = itemHeight_;
  if (Has(bkoColumnar)) {
    const int rpc = RowsPerColumn();
    const int offset = index - topIndex_;
    const int col = offset >= 0 ? offset / rpc : -((-offset + rpc - 1) / rpc);
    const int row = offset - col * rpc;
    return MyRect{col * lbColumnWidth_, row * h, (col + 1) * lbColumnWidth_, (row + 1) * h};
  }
  if (Has(bkoVariableHeight)) {
    auto* self = const_cast<ZCustomBkList*>(this);
    int y = 0;
    if (index >= topIndex_) {
      for (int i = topIndex_; i < index; ++i) y += self->RowHeight(i);
    } else {
      for (int i = index; i < topIndex_; ++i) y -= self->RowHeight(i);
    }
    return MyRect{0, y, w, y + self->RowHeight(index)};
  }
  const int top = (index - topIndex_) * h;
  return MyRect{0, top, w, top + h};
}

int ZCustomBkList::ItemAtPos(int x, int y) const {
  const int count = LbCount();
  if (x < 0 || y < 0 || x >= viewport()->width() || y >= viewport()->height()) return -1;
  int index = -1;
  if (Has(bkoColumnar)) {
    const int row = y / std::max(1, itemHeight_);
    if (row >= RowsPerColumn()) return -1;
    index = topIndex_ + x / std::max(1, lbColumnWidth_) * RowsPerColumn() + row;
  } else if (Has(bkoVariableHeight)) {
    auto* self = const_cast<ZCustomBkList*>(this);
    int top = 0;
    for (int i = topIndex_; i < count; ++i) {
      top += self->RowHeight(i);
      if (y < top) return i;
    }
    return -1;
  } else {
    index = topIndex_ + y / std::max(1, itemHeight_);
  }
  return index < count ? index : -1;
}

// ---- message handling of strings ------------------------------------------

int ZCustomBkList::HandleAdd(bool insert, int position, const std::string& text) {
  int savedTop = -1;
  if (Has(bkoLogStyle)) {
    insert = true;
    position = Has(bkoNewLogAtEnd) ? -1 : 0;
    if (!Has(bkoAutoScrollToLastUsed)) savedTop = topIndex_;
  }
  bool locked = false;
  if (Has(bkoLimitedSize) && Has(bkoRemoveOnLimitExceed) && itemsLimit_ != 0 && !Has(bkoVirtual) &&
      ItemsCount() > itemsLimit_) {
    LockRedraw();
    locked = true;
    while (ItemsCount() > itemsLimit_) {
      const int victim = Has(bkoLogStyle) && !Has(bkoNewLogAtEnd) ? ItemsCount() - 1 : 0;
      if (OnItemAutoRemove) OnItemAutoRemove(this, victim);
      LbDelete(victim);
    }
  }
  const int result = insert ? LbInsert(position, text) : LbAdd(text);
  if (Has(bkoLogStyle)) {
    UpdateScrollBars();
    if (!Has(bkoAutoScrollToLastUsed)) SetTopIndex(savedTop);
  }
  if (Has(bkoAutoScrollToLastUsed) && result >= 0) LbSetCurSel(result);
  if (locked) UnlockRedraw();
  return result;
}

void ZCustomBkList::HandleDelete(int index) {
  if (Has(bkoForceSelection) && index == ItemIndex())
    SetItemIndex(Has(bkoLogStyle) && Has(bkoNewLogAtEnd) ? ItemsCount() - 2 : 1);
  LbDelete(index);
}

// ---- painting ---------------------------------------------------------------

void ZCustomBkList::paintEvent(QPaintEvent* event) {
  // Input waits: leave the area invalid and paint once the input is handled.
  if (gInputPending && gInputPending()) {
    if (!retryPending_) {
      retryPending_ = true;
      QTimer::singleShot(0, this, [this] {
        retryPending_ = false;
        Invalidate();
      });
    }
    return;
  }
  if (scrollFreeze_) {
    scrollFreeze_ = false;
    UnlockRedraw();
    return;
  }
  if (redrawLock_ > 0) return;
  QPainter painter(viewport());
  TCanvas dc(&painter);
  dc.Font = font_;
  if (LbCount() == 0) {
    FillItemBackground(dc, MyRect::FromQRect(viewport()->rect()), false);
    return;
  }
  EraseBackground(dc);
  PaintRows(dc, event->rect());
}

void ZCustomBkList::EraseBackground(TCanvas& dc) {
  const int count = LbCount();
  const int w = viewport()->width();
  const int h = viewport()->height();
  const MyRect last = ItemRect(count - 1);
  if (last.Bottom < h) FillItemBackground(dc, MyRect{last.Left, std::max(0, last.Bottom), last.Right, h}, false);
  if (Has(bkoColumnar)) {
    if (last.Right < w) FillItemBackground(dc, MyRect{last.Right, 0, w, h}, false);
    const int ih = std::max(1, itemHeight_);
    if (last.Left > 0 && h % ih != 0) FillItemBackground(dc, MyRect{0, h - h % ih, std::min(last.Left, w), h}, false);
  }
  if (Has(bkoForceSelection) && curSel_ == -1) {
    LbSetCurSel(Has(bkoLogStyle) && !Has(bkoNewLogAtEnd) ? count - 1 : 0);
  }
}

void ZCustomBkList::PaintRows(TCanvas& dc, const QRect& area) {
  const int count = LbCount();
  const QRect client = viewport()->rect();
  const bool focused = hasFocus();
  for (int i = topIndex_; i < count; ++i) {
    const MyRect r = ItemRect(i);
    if (Has(bkoColumnar)) {
      if (r.Left >= client.right() + 1) break;
    } else if (r.Top >= client.bottom() + 1) {
      break;
    }
    if (!r.ToQRect().intersects(area)) continue;
    TOwnerDrawState state = 0;
    const bool selected = IsSelected(i);
    if (selected) state |= odSelected;
    if (i == curSel_ && focused) state |= odFocused;
    if (!isEnabled()) state |= odDisabled;
    // What the list box's dispatcher hands to the owner draw.
    dc.Font = font_;
    dc.Brush.Color = selected ? clHighlight : color_;
    dc.Brush.Style = bsSolid;
    dc.Font.Color = selected ? clHighlightText : font_.Color;
    DrawItem(dc, i, r, state);
  }
}

TCanvas* ZCustomBkList::BeginItemPaint(TCanvas* target, int, const MyRect& rect) {
  if (!Has(bkoDoubleBuffer)) return target;
  bufferedRect_ = rect;
  bufferedTarget_ = target;
  QImage& buffer = SharedBuffer();
  const int w = std::max(buffer.width(), viewport()->width());
  const int h = std::max(buffer.height(), viewport()->height());
  if (w != buffer.width() || h != buffer.height()) buffer = QImage(w, h, QImage::Format_RGB32);
  bufferCanvas_ = std::make_unique<TCanvas>(&buffer);
  bufferCanvas_->Font = target->Font;
  bufferCanvas_->Brush = target->Brush;
  bufferCanvas_->Pen = target->Pen;
  return bufferCanvas_.get();
}

void ZCustomBkList::EndItemPaint(TCanvas* canvas) {
  if (!Has(bkoDoubleBuffer) || canvas != bufferCanvas_.get() || !bufferedTarget_) return;
  canvas->Painter()->end();
  bufferedTarget_->CopyRect(bufferedRect_, SharedBuffer(), bufferedRect_);
  bufferedTarget_ = nullptr;
}

void ZCustomBkList::DrawItem(TCanvas& target, int index, const MyRect& rect, TOwnerDrawState state) {
  MyRect work = rect;
  TCanvas* dc = BeginItemPaint(&target, index, rect);
  ZPenSave penSave(dc, ZPenSave::kColor);
  ZBrushSave brushSave(dc, ZBrushSave::kColor);
  ZFontSave fontSave(dc, ZFontSave::kColor);
  FlagScope painting(painting_);
  const bool selected = (state & odSelected) != 0;

  if (!isEnabled())
    dc->Font.Color = clGray;
  else if (Has(bkoTrackItem) && index == trackIndex_)
    dc->Font.Color = trackItemColor_;
  else if (selected)
    dc->Font.Color = highlightTextColor_;
  dc->Brush.Color = selected && Has(bkoShowSelection) ? SelectionColor() : color_;
  // The blended selection is light: the highlight text colour meant for the
  // full selection colour may vanish on it.
  if (selected && isEnabled()) dc->Font.Color = ReadableTextColor(dc->Font.Color, dc->Brush.Color);

  if (rowGrid_ != psInsideFrame)
    dc->Pen.Style = rowGrid_;
  else if (!gridBrushValid_)
    RebuildGridBrush();
  if (colGrid_ == psInsideFrame && !gridBrushValid_) RebuildGridBrush();

  if (Has(bkoColLines) && Has(bkoColumnar)) {
    if (rowGrid_ == psInsideFrame)
      dc->FillRect(MyRect{work.Right - 1, work.Top, work.Right, work.Bottom}, gridBrush_);
    else
      DrawRectSide(*dc, work, 4, 4, GridLineColor());
  }
  if (Has(bkoRowLines)) {
    if (rowGrid_ == psInsideFrame)
      dc->FillRect(MyRect{work.Left, work.Bottom - 1, work.Right, work.Bottom}, gridBrush_);
    else
      DrawRectSide(*dc, work, 2, 4, GridLineColor());
  }
  if (Has(bkoColLines) && Has(bkoColumnar)) --work.Right;
  if (Has(bkoRowLines)) --work.Bottom;
  dc->Pen.Style = psSolid;

  if (!header_ || header_->SectionCount() == 0 || Has(bkoColumnar)) {
    DoDrawItemBk(*dc, index, work, state);
    DoDrawItem(*dc, index, work, state);
  } else {
    DrawSections(*dc, index, work, state);
  }
  if (selected) FrameRectColor(*dc, rect, FrameColor());
  // No focus rectangle: this list box's dispatcher draws none after the row,
  // so there is nothing to cancel out.
  EndItemPaint(dc);
}

void ZCustomBkList::DrawSections(TCanvas& dc, int index, const MyRect& work, TOwnerDrawState state) {
  const TColor savedColor = color_;
  const TColor savedFont = dc.Font.Color;
  if (!OnDrawItemSectionBk) DoDrawItemBk(dc, index, work, state);
  const int clientWidth = viewport()->width();
  int left = 0;
  for (int i = 0; i < header_->SectionCount(); ++i) {
    THeaderSection* section = header_->Section(i);
    if (section->Width() <= 0) continue;  // hidden: no column, no grid line
    MyRect s{left, work.Top, std::min(left + section->Width(), clientWidth), work.Bottom};
    left += section->Width();
    if (s.Left >= clientWidth) continue;
    if (Has(bkoColLines)) {
      const int lineBottom = Has(bkoRowLines) ? s.Bottom + 1 : s.Bottom;
      if (colGrid_ == psInsideFrame) {
        dc.FillRect(MyRect{s.Right - 1, s.Top, s.Right, lineBottom}, gridBrush_);
      } else {
        dc.Pen.Style = colGrid_;
        DrawRectSide(dc, MyRect{s.Left, s.Top, s.Right, lineBottom}, 4, 4, GridLineColor());
        dc.Pen.Style = psSolid;
      }
      --s.Right;
    }
    RestoreColor(savedColor);
    dc.Font.Color = savedFont;
    DoDrawItemSectionBk(dc, index, state, s, section);
    RestoreColor(savedColor);
    dc.Font.Color = savedFont;
    DoDrawItemSection(dc, index, state, s, section);
  }
  if (OnDrawItemSectionBk && left < work.Right) {
    RestoreColor(savedColor);
    dc.Font.Color = savedFont;
    FillItemBackground(dc, MyRect{left, work.Top, work.Right, work.Bottom}, (state & odSelected) != 0);
  }
}

void ZCustomBkList::FillItemBackground(TCanvas& dc, const MyRect& r, bool selected) {
  if (selected && Has(bkoShowSelection)) {
    dc.FillRect(r);
    return;
  }
  FillBackground(dc, &background_, r, kFillTile, color_);
}

void ZCustomBkList::DoDrawItem(TCanvas& dc, int index, const MyRect& rect, TOwnerDrawState state) {
  if (OnDrawItem && OnDrawItem(this, dc, index, rect, state)) return;
  if (Has(bkoVirtual)) return;
  DrawTextTransparent(dc, rect, strings_[index].c_str(), DT_SINGLELINE | DT_VCENTER | DT_LEFT);
}

void ZCustomBkList::DoDrawItemBk(TCanvas& dc, int index, const MyRect& rect, TOwnerDrawState state) {
  if (OnDrawItemBk && OnDrawItemBk(this, dc, index, rect, state)) return;
  FillItemBackground(dc, rect, (state & odSelected) != 0);
}

void ZCustomBkList::DoDrawItemSection(TCanvas& dc, int index, TOwnerDrawState state, const MyRect& rect,
                                      THeaderSection* section) {
  ZPenSave pen(&dc, ZPenSave::kAll);
  ZFontSave font(&dc, ZFontSave::kAll);
  if (OnDrawItemSection && OnDrawItemSection(this, dc, index, section, rect, state)) return;
  if (Has(bkoVirtual)) return;
  const MyString field =
      GetDelimitedField(strings_[index].c_str(), section->Index() + 1, sectionDelimiters_.c_str());
  if (field.Length() == 0) return;
  DrawTextTransparent(dc, rect, field.Text(), DT_SINGLELINE | DT_VCENTER | DT_LEFT);
}

void ZCustomBkList::DoDrawItemSectionBk(TCanvas& dc, int index, TOwnerDrawState state, const MyRect& rect,
                                        THeaderSection* section) {
  if (OnDrawItemSectionBk && OnDrawItemSectionBk(this, dc, index, section, rect, state)) return;
  FillItemBackground(dc, rect, (state & odSelected) != 0);
}

void ZCustomBkList::DoMeasureItem(int index, int& height) {
  if (Has(bkoVariableHeight) && OnMeasureItem) {
    OnMeasureItem(this, index, height);
    return;
  }
  height = itemHeight_;
}

// ---- mouse and keyboard -----------------------------------------------------

void ZCustomBkList::DoItemMouseMove(TShiftState shift, int x, int y, int) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void ZCustomBkList::DoItemMouseDown(TMouseButton, TShiftState, int, int, int) {}
void ZCustomBkList::DoItemMouseUp(TMouseButton, TShiftState, int, int, int) {}

void ZCustomBkList::DoMouseEnter(TShiftState shift, int x, int y) {
  if (OnMouseEnter) OnMouseEnter(this, shift, x, y);
}

void ZCustomBkList::DoMouseLeave(TShiftState shift, int x, int y) {
  const int old = trackIndex_;
  trackIndex_ = -1;
  if (Has(bkoTrackItem) && old >= 0 && old < ItemsCount()) RedrawItem(old);
  if (OnMouseLeave) OnMouseLeave(this, shift, x, y);
}

void ZCustomBkList::MouseMove(TShiftState shift, int x, int y) {
  const int row = ItemAtPos(x, y);
  if (Has(bkoTrackItem) && row != trackIndex_) {
    const int old = trackIndex_;
    trackIndex_ = row;
    if (old != -1 && old < ItemsCount()) RedrawItem(old);
    if (row != -1 && row < ItemsCount()) {
      RedrawItem(row);
      if (OnItemTrack) OnItemTrack(this, row);
    }
  }
  DoItemMouseMove(shift, x, y, row);
}

void ZCustomBkList::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (ItemIndex() >= 0 && header_ && OnSectionMouseDown) {
    int left = 0;
    for (int i = 0; i < header_->SectionCount(); ++i) {
      THeaderSection* section = header_->Section(i);
      if (section->Width() <= 0) continue;
      if (left <= x && x <= left + section->Width()) {
        bool processed = false;
        OnSectionMouseDown(this, ItemIndex(), button, shift, section, x, y, processed);
        if (processed) return;
        break;
      }
      left += section->Width();
    }
  }
  DoItemMouseDown(button, shift, x, y, ItemAtPos(x, y));
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void ZCustomBkList::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  DoItemMouseUp(button, shift, x, y, ItemAtPos(x, y));
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void ZCustomBkList::ResetMarks(int index) {
  anchor_ = rangeFirst_ = rangeLast_ = index;
  toggled_.clear();
}

void ZCustomBkList::SetMultiSelect(bool on) {
  multiSelect_ = on;
  ResetMarks(curSel_);
  Invalidate();
}

bool ZCustomBkList::IsSelected(int index) const {
  if (index < 0 || curSel_ < 0) return false;
  if (!multiSelect_) return index == curSel_;
  const bool inRange = index >= rangeFirst_ && index <= rangeLast_;
  return inRange != (toggled_.count(index) > 0);
}

std::vector<int> ZCustomBkList::SelectedIndexes() {
  std::vector<int> rows;
  const int count = LbCount();
  if (curSel_ < 0 || curSel_ >= count) return rows;
  if (!multiSelect_) return {curSel_};
  // The range less the rows toggled off inside it, merged with those toggled on outside it.
  const int first = std::max(0, rangeFirst_), last = std::min(count - 1, rangeLast_);
  auto t = toggled_.begin();
  for (; t != toggled_.end() && *t < first; ++t)
    if (*t < count) rows.push_back(*t);
  for (int i = first; i <= last; ++i) {
    if (t != toggled_.end() && *t == i) {
      ++t;
      continue;
    }
    rows.push_back(i);
  }
  for (; t != toggled_.end(); ++t)
    if (*t > last && *t < count) rows.push_back(*t);
  return rows;
}

void ZCustomBkList::SelectRows(int current, const std::vector<int>& rows) {
  const int count = LbCount();
  if (current < 0 || current >= count) {
    LbSetCurSel(-1);
    return;
  }
  LbSetCurSel(current);
  if (!multiSelect_) return;
  // The others as rows toggled on outside the range of the current one.
  for (int row : rows)
    if (row >= 0 && row < count && row != current) toggled_.insert(row);
  Invalidate();
}

void ZCustomBkList::SelectAll() {
  const int count = LbCount();
  if (!multiSelect_ || count == 0) return;
  if (curSel_ < 0) SelectByUser(0);
  rangeFirst_ = 0;
  rangeLast_ = count - 1;
  toggled_.clear();
  Invalidate();
}

void ZCustomBkList::SelectByUser(int index, Qt::KeyboardModifiers modifiers) {
  if (index < 0 || index >= LbCount()) {
    EnsureVisible(index);
    return;
  }
  const bool shift = multiSelect_ && (modifiers & Qt::ShiftModifier);
  const bool ctrl = multiSelect_ && (modifiers & Qt::ControlModifier) && !shift;
  if (!shift && !ctrl) {
    // One row alone: nothing to do when it already is.
    if (index == curSel_ && (!multiSelect_ || (rangeFirst_ == index && rangeLast_ == index && toggled_.empty()))) {
      EnsureVisible(index);
      return;
    }
    const bool moved = index != curSel_;
    LbSetCurSel(index);
    if (moved) Click();
    return;
  }
  const bool moved = index != curSel_;
  if (shift) {
    if (anchor_ < 0) anchor_ = curSel_ >= 0 ? curSel_ : index;
    rangeFirst_ = std::min(anchor_, index);
    rangeLast_ = std::max(anchor_, index);
    toggled_.clear();
  } else {
    if (!toggled_.erase(index)) toggled_.insert(index);
    anchor_ = index;
  }
  LbSetCurSel(index, true);
  if (moved) Click();
}

void ZCustomBkList::mousePressEvent(QMouseEvent* event) {
  const int x = static_cast<int>(event->position().x());
  const int y = static_cast<int>(event->position().y());
  // The right button selects too, so that a popup acts on the row under the pointer.
  const int row = ItemAtPos(x, y);
  if (event->button() == Qt::LeftButton) {
    SelectByUser(row, event->modifiers());
  } else if (event->button() == Qt::RightButton) {
    // A row of the selection becomes the current one and the selection stays.
    if (IsSelected(row) && row != curSel_) {
      LbSetCurSel(row, true);
      Click();
    } else if (!IsSelected(row)) {
      SelectByUser(row);
    }
  }
  UpdateBorder();
  MouseDown(ButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()), x, y);
}

void ZCustomBkList::mouseReleaseEvent(QMouseEvent* event) {
  const int x = static_cast<int>(event->position().x());
  const int y = static_cast<int>(event->position().y());
  MouseUp(ButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()), x, y);
  UpdateBorder();
}

void ZCustomBkList::mouseMoveEvent(QMouseEvent* event) {
  MouseMove(ShiftStateOf(event->modifiers(), event->buttons()), static_cast<int>(event->position().x()),
            static_cast<int>(event->position().y()));
}

void ZCustomBkList::mouseDoubleClickEvent(QMouseEvent* event) {
  mousePressEvent(event);
  if (OnDblClick) OnDblClick(this);
}

void ZCustomBkList::keyPressEvent(QKeyEvent* event) {
  int key = event->key();
  if (OnKeyDown) OnKeyDown(this, key, ShiftStateOf(event->modifiers(), Qt::NoButton));
  if (key == 0) return;  // the owner took it
  const int count = LbCount();
  if (count == 0) {
    // Nothing to move over: the key goes on to the parents (Esc to a dialog).
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  if (multiSelect_ && key == Qt::Key_A && (event->modifiers() & Qt::ControlModifier)) {
    SelectAll();
    return;
  }
  const int page = Has(bkoColumnar) ? RowsPerColumn() : RowsPerPage();
  const int cur = curSel_;
  int next = cur;
  switch (key) {
    case Qt::Key_Up: next = cur < 0 ? 0 : cur - 1; break;
    case Qt::Key_Down: next = cur + 1; break;
    case Qt::Key_Left: next = Has(bkoColumnar) ? cur - page : cur; break;
    case Qt::Key_Right: next = Has(bkoColumnar) ? cur + page : cur; break;
    case Qt::Key_PageUp: next = cur < 0 ? 0 : cur - page + 1; break;
    case Qt::Key_PageDown: next = cur < 0 ? page - 1 : cur + page - 1; break;
    case Qt::Key_Home: next = 0; break;
    case Qt::Key_End: next = count - 1; break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
  }
  SelectByUser(std::clamp(next, 0, count - 1), event->modifiers() & Qt::ShiftModifier);
}

void ZCustomBkList::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y() / 120;
  if (Has(bkoColumnar))
    SetTopIndex(topIndex_ - steps * RowsPerColumn());
  else
    SetTopIndex(topIndex_ - steps * 3);
  event->accept();
}

void ZCustomBkList::scrollContentsBy(int, int) {
  if (syncingScroll_) return;
  // A captured scroll over a background picture repaints once it ends: the
  // tiles are anchored at the client origin and must not be shifted.
  QWidget* grabber = QWidget::mouseGrabber();
  const bool captured = grabber && (grabber == this || isAncestorOf(grabber));
  if (!background_.Empty() && captured && !scrollFreeze_) {
    scrollFreeze_ = true;
    LockRedraw();
    Invalidate();
  }
  if (Has(bkoColumnar))
    topIndex_ = horizontalScrollBar()->value() * RowsPerColumn();
  else
    topIndex_ = verticalScrollBar()->value();
  viewport()->update();
}

void ZCustomBkList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void ZCustomBkList::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() != QEvent::EnabledChange) return;
  if (header_) header_->setEnabled(isEnabled());
  Invalidate();
}

bool ZCustomBkList::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
    const QPoint p = viewport()->mapFromGlobal(QCursor::pos());
    const TShiftState shift = GetCurrentShiftState();
    UpdateBorder();
    if (event->type() == QEvent::Enter)
      DoMouseEnter(shift, p.x(), p.y());
    else
      DoMouseLeave(shift, p.x(), p.y());
  }
  return QAbstractScrollArea::viewportEvent(event);
}
