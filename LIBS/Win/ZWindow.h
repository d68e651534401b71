#pragma once
// A panel that draws its own frame and up to four title strips (one on each
// side) with caption buttons. It can be dragged by a strip, resized by a grip,
// rolled up to one strip, maximised to its size constraints and closed, itself
// or an ancestor it acts for. The crash report window's developer pane is one.
#include <QWidget>
#include <functional>

#include "Graphics.h"

enum ZWinBorderType { zbtNone, zbtNSRoller, zbtNSScroller, zbtWindows, zbtToolbar, zbtBitmap, zbtOwnerDraw };

// ZCaptionOption_t: a set, bits 0 to 8.
enum ZCaptionOption : unsigned {
  zcoSysColor = 1u << 0,
  zcoSysFont = 1u << 1,
  zcoToolwindowCaption = 1u << 2,
  zcoLabel = 1u << 3,
  zcoBtnTransparent = 1u << 4,
  zcoCaptionDblClick = 1u << 5,
  zcoSizeClickRoll = 1u << 6,
  zcoButtonsOnTitle = 1u << 7,
  zcoFlat = 1u << 8,
};
using ZCaptionOptions = unsigned;

// ZCaptionButton_t: the values also name window states and actions.
enum ZCaptionButton : int {
  zcbNone = 0,
  zcbMinimize = 1,
  zcbMaximize = 2,
  zcbClose = 3,
  zcbRoller = 4,
  zcbRestore = 5,
  zcbHelp = 6,
  zcbCaption = 7,
  zcbResize = 8,
};
// A set of buttons: bit n for the button of value n.
using ZCaptionButtons = unsigned;
constexpr ZCaptionButtons ButtonSet(ZCaptionButton b) { return 1u << b; }
template <typename... B>
constexpr ZCaptionButtons ButtonSet(ZCaptionButton b, B... rest) {
  return ButtonSet(b) | ButtonSet(rest...);
}
inline constexpr ZCaptionButtons kAllCaptionButtons = 0x1FF;

enum ZWindowActiveType { zwaAllways, zwaFocus, zwaNeither, zwaProperty };
enum ZBRD_Types { ZBRD_None, ZBRD_Raise, ZBRD_Lower, ZBRD_Space, ZBRD_Line, ZBRD_EtchedUp, ZBRD_EtchedDown };
enum ZBOX_Types {
  ZBOX_Raise,
  ZBOX_Lower,
  ZBOX_Frame,
  ZBOX_Rect,
  ZBOX_Box,
  ZBOX_HeavyBox,
  ZBOX_Button,
  ZBOX_Control,
  ZBOX_None,
  ZBOX_Null,
  ZBOX_Solid,
  ZBOX_Border,
  ZBOX_EdgeUp,
  ZBOX_EdgeDown,
};
// The width a frame of this type takes on each side.
int ZBoxWidth(ZBOX_Types type);

// A side, as the VCL alignment names it.
enum TAlign { alNone, alTop, alBottom, alLeft, alRight };

class ZCustomWindow;

// One strip.
class ZWindowBorder {
 public:
  ZWindowBorder(ZCustomWindow* window, TAlign side);

  TAlign Side() const { return side_; }
  ZWinBorderType Type() const { return type_; }
  void SetType(ZWinBorderType type);
  const QString& Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  TAlignment CaptionAlign = taLeftJustify;
  ZCaptionOptions Options() const { return options_; }
  void SetOptions(ZCaptionOptions options);
  ZCaptionButtons Buttons() const { return buttons_; }
  void SetButtons(ZCaptionButtons buttons);
  int Size() const { return size_; }
  void SetSize(int size);
  bool SizePercent = true;
  int ScrollSize() const { return scrollSize_; }
  void SetScrollSize(int size);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  TColor Bk = clInactiveCaption;
  TColor ActiveBk = clActiveCaption;
  TColor Fore = clInactiveCaptionText;
  TColor ActiveFore = clCaptionText;
  TColor HilightColor = 4822164;
  TColor ButtonColor = clBtnFace;
  TColor NSHotColor = 16764879;
  TAlign RollLinkBorder = alNone;
  ZBRD_Types Border = ZBRD_None;
  TColor BorderColor = 0;

  // Disabled buttons count as nothing in hit tests and draw grey.
  ZCaptionButtons DisabledButtons() const { return disabled_; }
  void SetDisabledButtons(ZCaptionButtons buttons);
  bool IsActive() const { return active_; }
  // Where the strip lies in the window (empty when it takes no room).
  const MyRect& Rect() const { return rect_; }
  bool Vertical() const { return side_ == alLeft || side_ == alRight; }
  // The square of a shown button (empty when not shown).
  MyRect ButtonRect(ZCaptionButton button) const;
  // The grip of a thin strip (empty for other types).
  MyRect GripRect() const;
  // What a point of the window hits on this strip: a button, zcbCaption,
  // zcbResize, or zcbNone.
  ZCaptionButton HitTest(int x, int y) const;

 private:
  friend class ZCustomWindow;
  void Changed();

  ZCustomWindow* window_;
  TAlign side_;
  ZWinBorderType type_ = zbtToolbar;
  QString caption_;
  ZCaptionOptions options_ = zcoSysColor | zcoSysFont | zcoCaptionDblClick | zcoSizeClickRoll | zcoFlat;
  ZCaptionButtons buttons_ = ButtonSet(zcbClose, zcbRoller, zcbCaption);
  int size_ = 18;
  int scrollSize_ = 50;
  bool visible_ = true;
  ZCaptionButtons disabled_ = 0;
  bool active_ = false;
  MyRect rect_;
};

// Size limits; 0: none.
struct ZSizeConstraints {
  int MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
};

// The inner control every placed control lands in.
class ZWindowClient : public QWidget {
 public:
  explicit ZWindowClient(ZCustomWindow* window);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ZCustomWindow* window_;
};

class ZCustomWindow : public QWidget {
 public:
  explicit ZCustomWindow(QWidget* parent = nullptr);
  ~ZCustomWindow() override;

  ZWindowBorder& BorderLeft() { return left_; }
  ZWindowBorder& BorderTop() { return top_; }
  ZWindowBorder& BorderRight() { return right_; }
  ZWindowBorder& BorderBottom() { return bottom_; }
  ZWindowBorder* BorderAt(TAlign side);
  ZWindowClient* Client() const { return client_; }

  ZBOX_Types OutBorder() const { return outBorder_; }
  void SetOutBorder(ZBOX_Types type);
  ZBOX_Types InBorder() const { return inBorder_; }
  void SetInBorder(ZBOX_Types type);
  TColor InBorderColor = 0;
  TColor OutBorderColor = 0;
  // Sides painted active when the window is; all four by default.
  unsigned PaintActive = (1u << alTop) | (1u << alBottom) | (1u << alLeft) | (1u << alRight);
  ZWindowActiveType ActiveType() const { return activeType_; }
  void SetActiveType(ZWindowActiveType type);
  bool Active() const { return active_; }
  void SetActive(bool active);
  ZCaptionButtons Actions = kAllCaptionButtons;
  ZCaptionButtons ActionsOnParent = kAllCaptionButtons & ~ButtonSet(zcbNone);
  bool ParentAction = false;
  int ParentLevel = 1;
  bool HideOnClose = false;
  TAlign StateBorder = alTop;
  ZSizeConstraints Constraints;

  ZCaptionButton WindowState() const { return state_; }
  // zcbNone (normal), zcbMinimize, zcbMaximize, zcbClose, zcbRoller, zcbRestore.
  void SetWindowState(ZCaptionButton state);
  // Performs a button as a click on it in strip would.
  void PerformButton(ZWindowBorder& strip, ZCaptionButton button);

  // The rectangle to go back to on restore.
  bool HasSavedRect() const { return hasSaved_; }
  MyRect SavedRect() const { return saved_; }
  void SetSavedRect(bool has, const MyRect& rect);

  // Layout results, in window coordinates.
  MyRect ClientRect() const { return clientRect_; }
  QSize MinimumLayoutSize() const;
  // The strip and what a point hits there (zcbNone and null outside the strips).
  ZCaptionButton HitTest(int x, int y, ZWindowBorder** strip = nullptr) const;
  // The one hot button of the window, and its strip.
  ZCaptionButton HotButton(ZWindowBorder** strip = nullptr) const;
  // The control the actions move, resize, roll and close.
  QWidget* ActionTarget(ZCaptionButton action) const;

  // Events.
  std::function<bool(ZCustomWindow* Sender, ZWindowBorder* Border, TCanvas& dc, const MyRect& r)> ZOnBorderDraw;
  std::function<bool(ZCustomWindow* Sender, ZWindowBorder* Border, TCanvas& dc, const MyRect& r)> ZOnBorderDrawBk;
  std::function<ZCaptionButton(ZCustomWindow* Sender, ZWindowBorder* Border, int x, int y)> ZOnBorderHitTest;
  std::function<bool(ZCustomWindow* Sender, TCanvas& dc, const MyRect& r)> ZOnPaint;
  // Answers false to veto.
  std::function<bool(ZCustomWindow* Sender, ZWindowBorder* Border, ZCaptionButton Button)> ZOnBeforeButtonPress;
  std::function<void(ZCustomWindow* Sender, ZWindowBorder* Border, ZCaptionButton Button)> ZOnAfterButtonPress;
  std::function<bool(ZCustomWindow* Sender, ZWindowBorder* Border, ZCaptionButton Action)> ZOnActionStart;
  std::function<bool(ZCustomWindow* Sender, ZWindowBorder* Border, ZCaptionButton Action, QPoint delta)> ZOnActionMove;
  std::function<bool(ZCustomWindow* Sender, ZWindowBorder* Border, ZCaptionButton Action)> ZOnActionEnd;
  std::function<void(ZCustomWindow* Sender, bool& CanClose)> OnCloseQuery;
  std::function<void(ZCustomWindow* Sender, bool closed)> OnClose;
  std::function<void(ZCustomWindow* Sender)> OnShow;
  std::function<void(ZCustomWindow* Sender)> OnActivate;
  std::function<void(ZCustomWindow* Sender)> OnDeactivate;
  // Supplies the maximised rectangle (in the target's parent); false: none.
  std::function<bool(ZCustomWindow* Sender, MyRect& r)> MaximizeHandler;

  void Relayout();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  friend class ZWindowBorder;
  void PaintStrip(TCanvas& dc, ZWindowBorder& strip);
  void PaintButton(TCanvas& dc, ZWindowBorder& strip, ZCaptionButton button);
  void SetHot(ZWindowBorder* strip, ZCaptionButton button);
  void ApplyBounds(QWidget* target, const MyRect& r);
  void UpdateButtons();
  void UpdateActive();
  ZWindowBorder* Opposite(const ZWindowBorder& strip);
  bool Minimize(ZWindowBorder* stateStrip);

  ZWindowBorder left_, top_, right_, bottom_;
  ZWindowClient* client_ = nullptr;
  ZBOX_Types outBorder_ = ZBOX_HeavyBox;
  ZBOX_Types inBorder_ = ZBOX_Rect;
  ZWindowActiveType activeType_ = zwaFocus;
  bool active_ = false;
  bool painted_active_ = false;
  ZCaptionButton state_ = zcbNone;
  bool hasSaved_ = false;
  MyRect saved_;
  MyRect clientRect_;
  // The button under the pointer and the one pressed.
  ZWindowBorder* hotStrip_ = nullptr;
  ZCaptionButton hot_ = zcbNone;
  ZWindowBorder* pressedStrip_ = nullptr;
  ZCaptionButton pressed_ = zcbNone;
  // A running drag or resize.
  struct Action {
    ZCaptionButton kind = zcbNone;
    ZWindowBorder* strip = nullptr;
    QWidget* target = nullptr;
    QRect bounds;
    QPoint start;  // global
    Qt::MouseButton button = Qt::NoButton;
    Qt::KeyboardModifiers shift;
    bool moved = false;
    bool doubleClick = false;
  } action_;
  QMetaObject::Connection focusWatch_;
};

class ZWindow : public ZCustomWindow {
 public:
  using ZCustomWindow::ZCustomWindow;
};
