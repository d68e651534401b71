#include "StateStore.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <algorithm>
#include <ctime>

#include "Errors.h"
#include "ZConfig.h"

// ---- control snapshot ---------------------------------------------------------

bool IsWindowedControl(const QWidget* control) {
  if (!control) return false;
  if (qobject_cast<const QLabel*>(control)) return false;
  return !control->property("graphicControl").toBool();
}

QWidget* ZControlStatus::ControlAt(int index) const {
  const ZControlStatusStore* r = Get(index);
  return r ? r->control.data() : nullptr;
}

void ZControlStatus::FillRecord(ZControlStatusStore* record, QWidget* control) {
  record->control = control;
  // The control's own flags, not what its parents make of them.
  record->visible = !control->isHidden();
  record->enabled = !control->testAttribute(Qt::WA_ForceDisabled);
}

void ZControlStatus::Capture(QWidget* root, bool recursive, int32_t depth) {
  if (depth == 0) return;
  if (captured_) ClearAll();
  root_ = root;
  recursive_ = recursive;
  depth_ = depth;
  captured_ = true;
  if (root) Walk(root, depth);
}

void ZControlStatus::Walk(QWidget* control, int32_t depth) {
  if (depth == 0) return;
  const QList<QWidget*> children = control->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) {
    if (child->isWindow() || IsWindowedControl(child)) continue;
    ZControlStatusStore* r = NewRecord();
    FillRecord(r, child);
    Add(r);
  }
  for (QWidget* child : children) {
    if (child->isWindow() || !IsWindowedControl(child)) continue;
    if (recursive_ && (depth > 1 || depth == -1)) Walk(child, depth == -1 ? -1 : depth - 1);
    ZControlStatusStore* r = NewRecord();
    FillRecord(r, child);
    Add(r);
  }
}

void ZControlStatus::Restore(unsigned mask) {
  for (int i = 0; i < Count(); ++i) {
    ZControlStatusStore* r = Get(i);
    QWidget* c = r ? r->control.data() : nullptr;
    if (!c) continue;
    if (mask & kStateVisible) c->setVisible(r->visible);
    if (mask & kStateEnabled) c->setEnabled(r->enabled);
  }
}

void ZControlStatus::SetAll(unsigned mask, bool value) {
  for (int i = 0; i < Count(); ++i) {
    ZControlStatusStore* r = Get(i);
    QWidget* c = r ? r->control.data() : nullptr;
    if (!c) continue;
    if (mask & kStateVisible) c->setVisible(value);
    if (mask & kStateEnabled) c->setEnabled(value);
  }
}

// ---- form placement -------------------------------------------------------------

void SaveFormPlacement(ZConfigItem* key, QWidget* form) {
  if (!key || !form) return;
  key->WriteUInt("X", static_cast<uint32_t>(form->x()));
  key->WriteUInt("Y", static_cast<uint32_t>(form->y()));
  key->WriteUInt("W", static_cast<uint32_t>(form->width()));
  key->WriteUInt("H", static_cast<uint32_t>(form->height()));
  uint32_t state = 0;
  if (form->windowState() & Qt::WindowMinimized)
    state = 1;
  else if (form->windowState() & Qt::WindowMaximized)
    state = 2;
  key->WriteUInt("WindowState", state);
}

void RestoreFormPlacement(ZConfigItem* key, QWidget* form) {
  std::vector<QRect> screens;
  if (QScreen* primary = QGuiApplication::primaryScreen()) screens.push_back(primary->availableGeometry());
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != QGuiApplication::primaryScreen()) screens.push_back(screen->availableGeometry());
  if (screens.empty()) screens.push_back(QRect(0, 0, 1024, 768));
  RestoreFormPlacementIn(key, form, screens);
}

void RestoreFormPlacementIn(ZConfigItem* key, QWidget* form, QSize screen) {
  RestoreFormPlacementIn(key, form, std::vector<QRect>{QRect(QPoint(0, 0), screen)});
}

void RestoreFormPlacementIn(ZConfigItem* key, QWidget* form, const std::vector<QRect>& screens) {
  if (!key || !form || screens.empty()) return;
  int x = static_cast<int32_t>(key->ReadUInt("X", 0xFFFFFFFFu));
  int y = static_cast<int32_t>(key->ReadUInt("Y", 0xFFFFFFFFu));
  int w = static_cast<int32_t>(key->ReadUInt("W", 0xFFFFFFFFu));
  int h = static_cast<int32_t>(key->ReadUInt("H", 0xFFFFFFFFu));
  const uint8_t state = static_cast<uint8_t>(key->ReadUInt("WindowState", 0) & 0xFF);
  if (state != 0) {
    form->setWindowState(state == 1 ? Qt::WindowMinimized : state == 2 ? Qt::WindowMaximized : Qt::WindowNoState);
    return;
  }
  if (x == -1 || y == -1 || w == -1 || h == -1) return;
  // Within bounds that no sum below overflows; any screen lies inside them.
  constexpr int kFar = 1 << 24;
  x = std::clamp(x, -kFar, kFar);
  y = std::clamp(y, -kFar, kFar);
  w = std::clamp(w, 1, kFar);
  h = std::clamp(h, 1, kFar);
  // The screen that shows most of the stored bounds; none shows any: the primary one.
  QRect area = screens.front();
  int64_t best = 0;
  const QRect stored(x, y, w, h);
  for (const QRect& screen : screens) {
    const QRect common = screen.intersected(stored);
    const int64_t shown = common.isEmpty() ? 0 : int64_t(common.width()) * common.height();
    if (shown > best) {
      best = shown;
      area = screen;
    }
  }
  w = std::min(w, area.width());
  h = std::min(h, area.height());
  x = std::clamp(x, area.left(), area.left() + area.width() - w);
  y = std::clamp(y, area.top(), area.top() + area.height() - h);
  form->move(x, y);
  form->resize(w, h);
}

int ColumnUnitsInRange(int32_t units) { return std::clamp<int32_t>(units, kMinColumnUnits, kMaxColumnUnits); }

// ---- shift state ----------------------------------------------------------------

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  TShiftState s = 0;
  if (modifiers & Qt::ShiftModifier) s |= ssShift;
  if (modifiers & Qt::AltModifier) s |= ssAlt;
  if (modifiers & Qt::ControlModifier) s |= ssCtrl;
  if (buttons & Qt::LeftButton) s |= ssLeft;
  if (buttons & Qt::RightButton) s |= ssRight;
  if (buttons & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

TShiftState GetCurrentShiftState() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
  return ShiftStateOf(QGuiApplication::queryKeyboardModifiers(), QGuiApplication::mouseButtons());
}

// ---- message pump -----------------------------------------------------------------

namespace {

bool IsInputEvent(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
      return true;
    default:
      return false;
  }
}

// Drops input meant for widgets outside one control while the pump runs.
class InputFence : public QObject {
 public:
  explicit InputFence(QWidget* control) : control_(control) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!IsInputEvent(event->type())) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    return !(control_ && (widget == control_ || control_->isAncestorOf(widget)));
  }

 private:
  QPointer<QWidget> control_;
};

int64_t gLastPumpMs = -1000000;
// Reading the clock costs more than a line of parsing, so only every
// kCallsPerClockRead-th call looks at it (about every 20 us of a load).
constexpr int kCallsPerClockRead = 128;
int gCallsLeft = 0;

int64_t CoarseMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void DispatchPendingMessages(QWidget* control) {
  if (!QCoreApplication::instance()) return;
  ErrorKeeper keep;
  if (!control) {
    QCoreApplication::processEvents();
    return;
  }
  InputFence fence(control);
  QCoreApplication::instance()->installEventFilter(&fence);
  QCoreApplication::processEvents();
  QCoreApplication::instance()->removeEventFilter(&fence);
}

void ThrottledPump(void* control) {
  if (--gCallsLeft > 0) return;
  gCallsLeft = kCallsPerClockRead;
  const int64_t now = CoarseMs();
  if (now - gLastPumpMs < kPumpIntervalMs) return;
  gLastPumpMs = now;
  DispatchPendingMessages(static_cast<QWidget*>(control));
}

void ResetPumpThrottle() {
  gLastPumpMs = -1000000;
  gCallsLeft = 0;
}
