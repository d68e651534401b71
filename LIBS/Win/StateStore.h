#pragma once
// Control and window state: a snapshot of the visible and enabled states of the
// controls inside a widget, the form placement kept in a configuration key, the
// current shift state and the message pump of long operations.
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <vector>

#include "Graphics.h"
#include "MyArray.h"

class ZConfigItem;

struct ZControlStatusStore {
  virtual ~ZControlStatusStore() = default;
  // Not owned; cleared when the control is destroyed, so its record is skipped.
  QPointer<QWidget> control;
  bool visible = false;
  bool enabled = false;
};

// State mask bits of Restore and SetAll.
inline constexpr unsigned kStateVisible = 1;
inline constexpr unsigned kStateEnabled = 2;

class ZControlStatus : public MyArray<ZControlStatusStore*> {
 public:
  ZControlStatus() : MyArray<ZControlStatusStore*>(20, 20, true) {}

  // depth 0 does nothing; -1 walks without limit.
  void Capture(QWidget* root, bool recursive, int32_t depth);
  void Restore(unsigned mask);
  void SetAll(unsigned mask, bool value);
  void ClearRecords() { ClearAll(); }

  QWidget* Root() const { return root_; }
  bool Recursive() const { return recursive_; }
  int32_t Depth() const { return depth_; }
  QWidget* ControlAt(int index) const;

 protected:
  virtual ZControlStatusStore* NewRecord() { return new ZControlStatusStore; }
  virtual void FillRecord(ZControlStatusStore* record, QWidget* control);

 private:
  void Walk(QWidget* control, int32_t depth);

  QPointer<QWidget> root_;
  bool recursive_ = false;
  int32_t depth_ = 0;
  bool captured_ = false;
};

// Whether a control has a window of its own: containers and input controls do;
// labels (and widgets marked with the property "graphicControl") do not.
bool IsWindowedControl(const QWidget* control);

// Writes "X", "Y", "W", "H" and "WindowState" (0 normal, 1 minimised, 2 maximised).
void SaveFormPlacement(ZConfigItem* key, QWidget* form);
// Applies the stored placement, kept whole on a screen: the one the stored
// bounds lie on most, else the primary one (a window stored off every screen,
// or at a negative position, comes back onto it).
void RestoreFormPlacement(ZConfigItem* key, QWidget* form);
// The same within given screen areas, the primary one first.
void RestoreFormPlacementIn(ZConfigItem* key, QWidget* form, const std::vector<QRect>& screens);
// The same within one full-screen area at 0, 0.
void RestoreFormPlacementIn(ZConfigItem* key, QWidget* form, QSize screen);

// A column width read from the settings, in design units (HeaderControl.h),
// brought within kMinColumnUnits and kMaxColumnUnits: a damaged file never
// hides a column (0 or negative) or pushes the others off every screen.
inline constexpr int kMinColumnUnits = 20;
inline constexpr int kMaxColumnUnits = 8000;
int ColumnUnitsInRange(int32_t units);

// Shift, Alt, Ctrl and the left, right and middle mouse buttons as they are now.
TShiftState GetCurrentShiftState();
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);

// Dispatches pending events; with a control, input meant for other widgets is
// dropped. Keeps the thread's error code. (ProcessPendingMessages of the
// foundation library reaches it through the installed pump hook.)
void DispatchPendingMessages(QWidget* control);

// The pump installed for long operations: called once per record, it hands
// over to the event loop only when kPumpIntervalMs have passed since the last
// time; the clock is read on every 128th call only.
inline constexpr int kPumpIntervalMs = 10;
void ThrottledPump(void* control);
void ResetPumpThrottle();
