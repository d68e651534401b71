#include "ZWindow.h"

#include <QApplication>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "DrawUtils.h"

namespace {

// The order a hit test tries the buttons in, and the order they are laid out
// from the strip's far end.
constexpr ZCaptionButton kHitOrder[] = {zcbHelp, zcbClose, zcbRestore, zcbMaximize, zcbMinimize, zcbRoller};
constexpr ZCaptionButton kLayoutOrder[] = {zcbClose, zcbRestore, zcbMaximize, zcbMinimize, zcbRoller, zcbHelp};

bool Has(ZCaptionButtons set, ZCaptionButton b) { return (set >> b) & 1u; }

MyRect Shrunk(const MyRect& r, int by) { return {r.Left + by, r.Top + by, r.Right - by, r.Bottom - by}; }

}  // namespace

int ZBoxWidth(ZBOX_Types type) {
  // The inset of each frame type as DrawFrame draws it.
  switch (type) {
    case ZBOX_Frame: case ZBOX_Button: case ZBOX_Control: return 2;
    case ZBOX_Box: case ZBOX_EdgeUp: case ZBOX_EdgeDown: return 4;
    case ZBOX_HeavyBox: return 5;
    case ZBOX_None: case ZBOX_Null: return 0;
    default: return 1;
  }
}

// ---- ZWindowBorder

ZWindowBorder::ZWindowBorder(ZCustomWindow* window, TAlign side) : window_(window), side_(side) {}

void ZWindowBorder::Changed() {
  if (window_) window_->Relayout();
}

void ZWindowBorder::SetType(ZWinBorderType type) {
  type_ = type;
  Changed();
}
void ZWindowBorder::SetCaption(const QString& caption) {
  caption_ = caption;
  Changed();
}
void ZWindowBorder::SetOptions(ZCaptionOptions options) {
  options_ = options;
  Changed();
}
void ZWindowBorder::SetButtons(ZCaptionButtons buttons) {
  buttons_ = buttons;
  Changed();
}
void ZWindowBorder::SetSize(int size) {
  size_ = std::max(0, size);
  Changed();
}
void ZWindowBorder::SetScrollSize(int size) {
  scrollSize_ = std::max(0, size);
  Changed();
}
void ZWindowBorder::SetVisible(bool visible) {
  visible_ = visible;
  Changed();
}
void ZWindowBorder::SetDisabledButtons(ZCaptionButtons buttons) {
  disabled_ = buttons;
  Changed();
}

MyRect ZWindowBorder::ButtonRect(ZCaptionButton button) const {
  if (rect_.IsEmpty() || !Has(buttons_, button) || button == zcbCaption || button == zcbResize || button == zcbNone)
    return {};
  int thick = Vertical() ? rect_.Width() : rect_.Height();
  int slot = 0;
  for (ZCaptionButton b : kLayoutOrder) {
    if (!Has(buttons_, b)) continue;
    if (b == button) break;
    ++slot;
  }
  if (Vertical()) {
    int bottom = rect_.Bottom - slot * thick;
    MyRect r{rect_.Left, bottom - thick, rect_.Right, bottom};
    return r.Top < rect_.Top ? MyRect{} : r;
  }
  int right = rect_.Right - slot * thick;
  MyRect r{right - thick, rect_.Top, right, rect_.Bottom};
  return r.Left < rect_.Left ? MyRect{} : r;
}

MyRect ZWindowBorder::GripRect() const {
  if (rect_.IsEmpty() || (type_ != zbtNSRoller && type_ != zbtNSScroller)) return {};
  int length = Vertical() ? rect_.Height() : rect_.Width();
  int grip = SizePercent ? length * scrollSize_ / 100 : scrollSize_;
  grip = std::min(grip, length);
  // The roller's grip sits at the start, the scroller's in the middle.
  int start = type_ == zbtNSRoller ? 0 : (length - grip) / 2;
  if (Vertical()) return {rect_.Left, rect_.Top + start, rect_.Right, rect_.Top + start + grip};
  return {rect_.Left + start, rect_.Top, rect_.Left + start + grip, rect_.Bottom};
}

ZCaptionButton ZWindowBorder::HitTest(int x, int y) const {
  if (!visible_ || !Shrunk(rect_, 1).Contains(x, y)) return zcbNone;
  ZCaptionButton hit = zcbNone;
  for (ZCaptionButton b : kHitOrder) {
    if (ButtonRect(b).Contains(x, y)) {
      hit = b;
      break;
    }
  }
  if (hit == zcbNone) {
    switch (type_) {
      case zbtNSRoller: hit = GripRect().Contains(x, y) ? zcbRoller : zcbCaption; break;
      case zbtNSScroller: hit = GripRect().Contains(x, y) ? zcbResize : zcbCaption; break;
      case zbtWindows: case zbtToolbar: case zbtBitmap: hit = zcbCaption; break;
      case zbtOwnerDraw:
        if (window_ && window_->ZOnBorderHitTest)
          hit = window_->ZOnBorderHitTest(window_, const_cast<ZWindowBorder*>(this), x, y);
        break;
      default: break;
    }
  }
  return Has(disabled_, hit) ? zcbNone : hit;
}

// ---- ZWindowClient

ZWindowClient::ZWindowClient(ZCustomWindow* window) : QWidget(window), window_(window) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ZWindowClient::paintEvent(QPaintEvent*) {
  TCanvas dc(this);
  MyRect r{0, 0, width(), height()};
  if (window_->ZOnPaint && window_->ZOnPaint(window_, dc, r)) return;
  dc.Painter()->fillRect(rect(), palette().color(QPalette::Window));
}

// ---- ZCustomWindow

ZCustomWindow::ZCustomWindow(QWidget* parent)
    : QWidget(parent), left_(this, alLeft), top_(this, alTop), right_(this, alRight), bottom_(this, alBottom) {
  // The strips' own settings.
  left_.type_ = zbtToolbar;
  left_.options_ = zcoSysColor | zcoSysFont | zcoLabel | zcoFlat;
  left_.scrollSize_ = 70;
  top_.type_ = zbtWindows;
  top_.options_ = zcoSysColor | zcoSysFont | zcoLabel;
  top_.scrollSize_ = 90;
  for (ZWindowBorder* side : {&right_, &bottom_}) {
    side->type_ = zbtNSScroller;
    side->options_ = zcoSysColor | zcoSysFont | zcoCaptionDblClick | zcoSizeClickRoll;
    side->size_ = 7;
    side->scrollSize_ = 50;
    side->buttons_ = 0;
  }
  client_ = new ZWindowClient(this);
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  resize(300, 100);
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this] { UpdateActive(); });
  Relayout();
}

ZCustomWindow::~ZCustomWindow() {
  disconnect(focusWatch_);
  // The strips must not lay out a window that is going.
  left_.window_ = top_.window_ = right_.window_ = bottom_.window_ = nullptr;
}

ZWindowBorder* ZCustomWindow::BorderAt(TAlign side) {
  switch (side) {
    case alLeft: return &left_;
    case alTop: return &top_;
    case alRight: return &right_;
    case alBottom: return &bottom_;
    default: return nullptr;
  }
}

ZWindowBorder* ZCustomWindow::Opposite(const ZWindowBorder& strip) {
  switch (strip.Side()) {
    case alLeft: return &right_;
    case alRight: return &left_;
    case alTop: return &bottom_;
    case alBottom: return &top_;
    default: return nullptr;
  }
}

void ZCustomWindow::SetOutBorder(ZBOX_Types type) {
  outBorder_ = type;
  Relayout();
}
void ZCustomWindow::SetInBorder(ZBOX_Types type) {
  inBorder_ = type;
  Relayout();
}
void ZCustomWindow::SetActiveType(ZWindowActiveType type) {
  activeType_ = type;
  UpdateActive();
}
void ZCustomWindow::SetActive(bool active) {
  active_ = active;
  UpdateActive();
}

void ZCustomWindow::SetSavedRect(bool has, const MyRect& rect) {
  hasSaved_ = has;
  saved_ = rect;
}

void ZCustomWindow::Relayout() {
  int out = ZBoxWidth(outBorder_);
  MyRect r{out, out, width() - out, height() - out};
  for (ZWindowBorder* s : {&top_, &bottom_, &left_, &right_}) s->rect_ = {};
  // Top and bottom take the full width, left and right the height between.
  if (top_.visible_ && r.Height() >= top_.size_) {
    top_.rect_ = {r.Left, r.Top, r.Right, r.Top + top_.size_};
    r.Top += top_.size_;
  }
  if (bottom_.visible_ && r.Height() >= bottom_.size_) {
    bottom_.rect_ = {r.Left, r.Bottom - bottom_.size_, r.Right, r.Bottom};
    r.Bottom -= bottom_.size_;
  }
  if (left_.visible_ && r.Width() >= left_.size_) {
    left_.rect_ = {r.Left, r.Top, r.Left + left_.size_, r.Bottom};
    r.Left += left_.size_;
  }
  if (right_.visible_ && r.Width() >= right_.size_) {
    right_.rect_ = {r.Right - right_.size_, r.Top, r.Right, r.Bottom};
    r.Right -= right_.size_;
  }
  r = Shrunk(r, ZBoxWidth(inBorder_));
  r.Right = std::max(r.Right, r.Left);
  r.Bottom = std::max(r.Bottom, r.Top);
  clientRect_ = r;
  if (client_) client_->setGeometry(r.ToQRect());
  QSize least = MinimumLayoutSize();
  setMinimumSize(least);
  update();
}

QSize ZCustomWindow::MinimumLayoutSize() const {
  int out = 2 * ZBoxWidth(outBorder_);
  int w = out + (left_.visible_ ? left_.size_ : 0) + (right_.visible_ ? right_.size_ : 0);
  int h = out + (top_.visible_ ? top_.size_ : 0) + (bottom_.visible_ ? bottom_.size_ : 0);
  return {w, h};
}

ZCaptionButton ZCustomWindow::HitTest(int x, int y, ZWindowBorder** strip) const {
  if (strip) *strip = nullptr;
  for (const ZWindowBorder* s : {&top_, &bottom_, &left_, &right_}) {
    if (!s->visible_ || !s->rect_.Contains(x, y)) continue;
    if (strip) *strip = const_cast<ZWindowBorder*>(s);
    return s->HitTest(x, y);
  }
  return zcbNone;
}

ZCaptionButton ZCustomWindow::HotButton(ZWindowBorder** strip) const {
  if (strip) *strip = hotStrip_;
  return hot_;
}

QWidget* ZCustomWindow::ActionTarget(ZCaptionButton action) const {
  QWidget* target = const_cast<ZCustomWindow*>(this);
  if (!ParentAction || !Has(ActionsOnParent, action)) return target;
  QWidget* w = target;
  for (int i = 0; i < ParentLevel && w; ++i) w = w->parentWidget();
  return w ? w : target;
}

void ZCustomWindow::SetHot(ZWindowBorder* strip, ZCaptionButton button) {
  if (strip == hotStrip_ && button == hot_) return;
  hotStrip_ = strip;
  hot_ = button;
  update();
}

void ZCustomWindow::ApplyBounds(QWidget* target, const MyRect& r) {
  int w = r.Width(), h = r.Height();
  if (Constraints.MinWidth) w = std::max(w, Constraints.MinWidth);
  if (Constraints.MinHeight) h = std::max(h, Constraints.MinHeight);
  if (Constraints.MaxWidth) w = std::min(w, Constraints.MaxWidth);
  if (Constraints.MaxHeight) h = std::min(h, Constraints.MaxHeight);
  int x = r.Left, y = r.Top;
  // A bound that had to give keeps the edge the rectangle was anchored to.
  if (w != r.Width() && r.Left != target->x()) x = r.Right - w;
  if (h != r.Height() && r.Top != target->y()) y = r.Bottom - h;
  target->setGeometry(x, y, w, h);
}

bool ZCustomWindow::Minimize(ZWindowBorder* stateStrip) {
  if (!stateStrip || !stateStrip->visible_) return false;
  QWidget* target = ActionTarget(zcbMinimize);
  ZWindowBorder* opposite = Opposite(*stateStrip);
  int across = 2 * ZBoxWidth(outBorder_) + stateStrip->size_ + (opposite && opposite->visible_ ? opposite->size_ : 0);
  // The target grows or shrinks by what this window does.
  QRect g = target->geometry();
  int change = stateStrip->Vertical() ? across - width() : across - height();
  MyRect r = MyRect::FromQRect(g);
  switch (stateStrip->Side()) {
    case alTop: r.Bottom = r.Top + g.height() + change; break;
    case alBottom: r.Top = r.Bottom - g.height() - change; break;
    case alLeft: r.Right = r.Left + g.width() + change; break;
    case alRight: r.Left = r.Right - g.width() - change; break;
    default: return false;
  }
  if (r.IsEmpty()) return false;
  if (!hasSaved_) SetSavedRect(true, MyRect::FromQRect(g));
  ApplyBounds(target, r);
  return true;
}

void ZCustomWindow::SetWindowState(ZCaptionButton state) {
  if (state != zcbNone && !Has(Actions, state)) return;
  QWidget* target = ActionTarget(state);
  switch (state) {
    case zcbMinimize: {
      if (!Minimize(BorderAt(StateBorder))) return;
      break;
    }
    case zcbMaximize: {
      MyRect r;
      bool supplied = MaximizeHandler && MaximizeHandler(this, r);
      if (!supplied) {
        if (!Constraints.MaxWidth || !Constraints.MaxHeight) return;
        r = {target->x(), target->y(), target->x() + Constraints.MaxWidth, target->y() + Constraints.MaxHeight};
      }
      if (!hasSaved_) SetSavedRect(true, MyRect::FromQRect(target->geometry()));
      ApplyBounds(target, r);
      break;
    }
    case zcbClose: {
      bool canClose = true;
      if (OnCloseQuery) OnCloseQuery(this, canClose);
      if (canClose) {
        if (HideOnClose) {
          target->hide();
        } else {
          QPointer<QWidget> going(target);
          QTimer::singleShot(0, target, [going] {
            if (!going) return;
            if (going->isWindow())
              going->close();
            else
              going->deleteLater();
          });
        }
      }
      if (OnClose) OnClose(this, canClose);
      return;
    }
    case zcbRoller: {
      if (state_ == zcbMinimize) return SetWindowState(zcbRestore);
      ZWindowBorder* pressed = BorderAt(StateBorder);
      ZWindowBorder* roll = pressed;
      if (pressed && pressed->RollLinkBorder != alNone) {
        roll = BorderAt(pressed->RollLinkBorder);
        if (roll) {
          roll->SetVisible(true);
          pressed->SetVisible(false);
        }
      }
      if (!Minimize(roll)) return;
      state = zcbMinimize;
      break;
    }
    case zcbRestore:
    case zcbNone:
    default: {
      if (!hasSaved_) return;
      ApplyBounds(target, saved_);
      hasSaved_ = false;
      state = zcbNone;
      break;
    }
  }
  state_ = state;
  UpdateButtons();
}

void ZCustomWindow::UpdateButtons() {
  for (ZWindowBorder* s : {&top_, &bottom_, &left_, &right_}) {
    ZCaptionButtons b = s->buttons_;
    if (state_ == zcbMinimize && Has(b, zcbMinimize)) {
      b = (b & ~ButtonSet(zcbMinimize, zcbMaximize)) | ButtonSet(zcbRestore);
    } else if (state_ == zcbMaximize && Has(b, zcbMaximize)) {
      b = (b & ~ButtonSet(zcbMinimize, zcbMaximize)) | ButtonSet(zcbRestore);
    } else if (state_ == zcbNone && Has(b, zcbRestore)) {
      b = (b & ~ButtonSet(zcbRestore)) | (Actions & ButtonSet(zcbMinimize, zcbMaximize));
    }
    s->buttons_ = b;
  }
  Relayout();
}

void ZCustomWindow::PerformButton(ZWindowBorder& strip, ZCaptionButton button) {
  if (!Has(Actions, button)) return;
  if (ZOnBeforeButtonPress && !ZOnBeforeButtonPress(this, &strip, button)) return;
  if (button == zcbMinimize || button == zcbMaximize) {
    ZWindowBorder* opposite = Opposite(strip);
    if (opposite && opposite->visible_) StateBorder = strip.Side();
  } else if (button == zcbRoller) {
    StateBorder = strip.Side();
  }
  SetWindowState(button);
  if (ZOnAfterButtonPress) ZOnAfterButtonPress(this, &strip, button);
}

void ZCustomWindow::UpdateActive() {
  bool active = false;
  switch (activeType_) {
    case zwaAllways: active = true; break;
    case zwaFocus: {
      QWidget* focus = QApplication::focusWidget();
      active = focus && (focus == this || isAncestorOf(focus));
      break;
    }
    case zwaNeither: active = false; break;
    case zwaProperty: active = active_; break;
  }
  for (ZWindowBorder* s : {&top_, &bottom_, &left_, &right_}) s->active_ = active && ((PaintActive >> s->Side()) & 1u);
  if (active == painted_active_) return;
  painted_active_ = active;
  update();
  if (active && OnActivate) OnActivate(this);
  if (!active && OnDeactivate) OnDeactivate(this);
}

// ---- input

void ZCustomWindow::mousePressEvent(QMouseEvent* event) {
  ZWindowBorder* strip = nullptr;
  QPoint p = event->position().toPoint();
  ZCaptionButton hit = HitTest(p.x(), p.y(), &strip);
  // A resize grip of a rolled or maximised window restores it.
  if (hit == zcbResize && state_ != zcbNone && !(strip && (strip->options_ & zcoSizeClickRoll))) hit = zcbRestore;
  action_ = Action();
  pressedStrip_ = strip;
  pressed_ = hit;
  if (!strip) return QWidget::mousePressEvent(event);
  if (hit == zcbCaption || hit == zcbResize) {
    bool allowed = Has(Actions, hit);
    // An aligned window moves only when the move works on an ancestor.
    if (hit == zcbCaption && allowed && !isWindow() && ActionTarget(zcbCaption) == this &&
        parentWidget() && parentWidget()->layout())
      allowed = false;
    if (allowed && (!ZOnActionStart || ZOnActionStart(this, strip, hit))) {
      action_.kind = hit;
      action_.strip = strip;
      action_.target = ActionTarget(hit);
      action_.bounds = action_.target->geometry();
      action_.start = event->globalPosition().toPoint();
      action_.button = event->button();
      action_.shift = event->modifiers();
    }
  }
  update();
}

void ZCustomWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  mousePressEvent(event);
  action_.doubleClick = true;
}

void ZCustomWindow::mouseMoveEvent(QMouseEvent* event) {
  QPoint p = event->position().toPoint();
  if (action_.kind != zcbNone && (event->buttons() & action_.button)) {
    QPoint delta = event->globalPosition().toPoint() - action_.start;
    if (delta.isNull()) return;
    action_.moved = true;
    if (ZOnActionMove && !ZOnActionMove(this, action_.strip, action_.kind, delta)) return;
    QRect b = action_.bounds;
    if (action_.kind == zcbCaption) {
      action_.target->move(b.topLeft() + delta);
      return;
    }
    MyRect r = MyRect::FromQRect(b);
    switch (action_.strip->Side()) {
      case alTop: r.Top += delta.y(); break;
      case alBottom: r.Bottom += delta.y(); break;
      case alLeft: r.Left += delta.x(); break;
      case alRight: r.Right += delta.x(); break;
      default: break;
    }
    QSize least = MinimumLayoutSize();
    if (r.Width() < least.width() || r.Height() < least.height()) return;
    ApplyBounds(action_.target, r);
    return;
  }
  ZWindowBorder* strip = nullptr;
  ZCaptionButton hit = HitTest(p.x(), p.y(), &strip);
  if (hit == zcbResize && state_ != zcbNone) hit = zcbNone;
  bool isButton = hit != zcbNone && hit != zcbCaption && hit != zcbResize;
  SetHot(isButton ? strip : nullptr, isButton ? hit : zcbNone);
}

void ZCustomWindow::mouseReleaseEvent(QMouseEvent* event) {
  QPoint p = event->position().toPoint();
  ZWindowBorder* pressedStrip = pressedStrip_;
  ZCaptionButton pressed = pressed_;
  pressedStrip_ = nullptr;
  pressed_ = zcbNone;
  update();
  if (action_.kind != zcbNone) {
    Action done = action_;
    action_ = Action();
    if (ZOnActionEnd && !ZOnActionEnd(this, done.strip, done.kind)) return;
    if (event->button() != done.button || done.moved) return;
    ZCaptionOptions options = done.strip->options_;
    if (done.kind == zcbResize && (options & zcoSizeClickRoll)) {
      PerformButton(*done.strip, state_ == zcbMinimize ? zcbRestore : zcbMinimize);
    } else if (done.kind == zcbCaption && done.doubleClick && (options & zcoCaptionDblClick)) {
      PerformButton(*done.strip, state_ == zcbNone ? zcbMaximize : zcbRestore);
    }
    return;
  }
  if (!pressedStrip || pressed == zcbNone) return;
  ZWindowBorder* strip = nullptr;
  ZCaptionButton hit = HitTest(p.x(), p.y(), &strip);
  if (hit == zcbResize && state_ != zcbNone) hit = zcbRestore;
  if (strip == pressedStrip && hit == pressed && hit != zcbCaption && hit != zcbResize) PerformButton(*strip, hit);
}

void ZCustomWindow::leaveEvent(QEvent* event) {
  SetHot(nullptr, zcbNone);
  QWidget::leaveEvent(event);
}

void ZCustomWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  UpdateActive();
  if (OnShow) OnShow(this);
}

void ZCustomWindow::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  if (event->type() != QEvent::ChildAdded || !event->child()->isWidgetType()) return;
  // Every control placed into the window goes into its client, once it is
  // fully made.
  QPointer<QObject> child(event->child());
  QPointer<ZWindowClient> client(client_);
  QTimer::singleShot(0, this, [this, child, client] {
    auto* w = qobject_cast<QWidget*>(child.data());
    if (!w || !client || w == client || w->parent() != this) return;
    bool shown = !w->isHidden();
    w->setParent(client);
    if (shown) w->show();
  });
}

void ZCustomWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Relayout();
}

// ---- painting

void ZCustomWindow::paintEvent(QPaintEvent*) {
  TCanvas dc(this);
  MyRect all{0, 0, width(), height()};
  dc.Painter()->fillRect(rect(), palette().color(QPalette::Window));
  DrawFrame(dc, all, outBorder_ == ZBOX_Border ? OutBorderColor : clNone, outBorder_);
  for (ZWindowBorder* s : {&top_, &bottom_, &left_, &right_})
    if (s->visible_ && !s->rect_.IsEmpty()) PaintStrip(dc, *s);
  int in = ZBoxWidth(inBorder_);
  MyRect inner{clientRect_.Left - in, clientRect_.Top - in, clientRect_.Right + in, clientRect_.Bottom + in};
  if (inner.Width() > 2 * in && inner.Height() > 2 * in) DrawFrame(dc, inner, clNone, inBorder_);
}

void ZCustomWindow::PaintStrip(TCanvas& dc, ZWindowBorder& s) {
  const MyRect& r = s.rect_;
  TColor bk = s.active_ ? s.ActiveBk : s.Bk;
  TColor fore = s.active_ ? s.ActiveFore : s.Fore;
  if (s.type_ == zbtOwnerDraw) {
    if (ZOnBorderDrawBk) ZOnBorderDrawBk(this, &s, dc, r);
    if (ZOnBorderDraw) ZOnBorderDraw(this, &s, dc, r);
    return;
  }
  if (s.type_ == zbtNSRoller || s.type_ == zbtNSScroller) {
    FillRectColor(dc, r, clBtnFace);
    MyRect grip = s.GripRect();
    FillRectColor(dc, grip, s.NSHotColor);
    DrawGripDots(dc, grip, clBtnShadow);
  } else {
    FillRectColor(dc, r, s.type_ == zbtToolbar ? ColorMix(bk, clBtnFace, 2) : bk);
  }
  if (!s.caption_.isEmpty() && s.type_ != zbtNSRoller && s.type_ != zbtNSScroller) {
    QByteArray text = s.caption_.toUtf8();
    MyRect t = Shrunk(r, 2);
    // Buttons take the far end.
    for (ZCaptionButton b : kLayoutOrder) {
      MyRect br = s.ButtonRect(b);
      if (br.IsEmpty()) continue;
      if (s.Vertical())
        t.Bottom = std::min(t.Bottom, br.Top);
      else
        t.Right = std::min(t.Right, br.Left);
    }
    unsigned align = s.CaptionAlign == taCenter ? DT_CENTER : s.CaptionAlign == taRightJustify ? DT_RIGHT : DT_LEFT;
    dc.Font.Color = fore;
    if (s.Vertical()) {
      DrawTextVertical(dc, t, text.constData(), clNone, align);
    } else {
      if (s.options_ & zcoLabel) {
        MyRect box = t;
        MeasureText(dc, box, text.constData(), DT_SINGLELINE);
        box.Right = std::min(t.Right, t.Left + box.Width() + 8);
        box.Top = t.Top;
        box.Bottom = t.Bottom;
        if (align == DT_CENTER) {
          int w = box.Width();
          box.Left = t.Left + (t.Width() - w) / 2;
          box.Right = box.Left + w;
        }
        dc.Painter()->save();
        dc.Painter()->setRenderHint(QPainter::Antialiasing);
        dc.Painter()->setPen(ToQColor(fore));
        dc.Painter()->setBrush(Qt::NoBrush);
        dc.Painter()->drawRoundedRect(box.ToQRect().adjusted(0, 0, -1, -1), 4, 4);
        dc.Painter()->restore();
        MyRect inside = Shrunk(box, 1);
        DrawTextTransparent(dc, inside, text.constData(), DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
      } else {
        DrawTextTransparent(dc, t, text.constData(), DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | align);
      }
    }
  }
  for (ZCaptionButton b : kLayoutOrder)
    if (!s.ButtonRect(b).IsEmpty()) PaintButton(dc, s, b);
  if (s.Border != ZBRD_None) {
    int side = s.Side() == alTop ? 2 : s.Side() == alBottom ? 1 : s.Side() == alLeft ? 4 : 3;
    DrawRectSide(dc, r, side, int(s.Border), s.BorderColor);
  }
}

void ZCustomWindow::PaintButton(TCanvas& dc, ZWindowBorder& s, ZCaptionButton b) {
  MyRect r = Shrunk(s.ButtonRect(b), 1);
  bool pressed = pressedStrip_ == &s && pressed_ == b;
  bool hot = hotStrip_ == &s && hot_ == b;
  bool disabled = Has(s.disabled_, b);
  TColor face = pressed ? s.ButtonColor : hot ? s.HilightColor : s.ButtonColor;
  if (!(s.options_ & zcoBtnTransparent) || pressed || hot) FillRectColor(dc, r, face);
  if (!(s.options_ & zcoFlat) || hot || pressed) DrawFrame(dc, r, clNone, pressed ? ZBOX_Lower : ZBOX_Raise);
  TColor ink = disabled ? clGrayText : clBtnText;
  QPainter* p = dc.Painter();
  p->save();
  p->setPen(QPen(ToQColor(ink), 1));
  QRect g = r.ToQRect().adjusted(4, 4, -5, -5);
  switch (b) {
    case zcbClose:
      p->drawLine(g.topLeft(), g.bottomRight());
      p->drawLine(g.topRight(), g.bottomLeft());
      break;
    case zcbMinimize:
      p->drawLine(g.left(), g.bottom(), g.right(), g.bottom());
      break;
    case zcbMaximize:
      p->drawRect(g);
      break;
    case zcbRestore:
      p->drawRect(g.adjusted(2, 0, 0, -2));
      p->drawRect(g.adjusted(0, 2, -2, 0));
      break;
    case zcbRoller: {
      // Up when rolling up, down when unrolling.
      int direction = state_ == zcbMinimize ? 2 : 1;
      int size = std::max(2, g.width() / 2);
      DrawArrow(dc, g.left(), g.top() + (g.height() - size) / 2, size, ink, direction);
      break;
    }
    case zcbHelp:
      p->drawText(g, Qt::AlignCenter, QStringLiteral("?"));
      break;
    default:
      break;
  }
  p->restore();
}
