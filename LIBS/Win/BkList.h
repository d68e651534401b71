#pragma once
// The owner-drawn list control of every list in the program: a virtual mode
// that keeps only a row count, columns from a linked header, a fixed drawing
// pipeline with four owner hooks per row, grid lines, blended selection, a
// tracked row and a log mode with a size limit.
#include <QAbstractScrollArea>
#include <QPointer>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DrawUtils.h"
#include "Graphics.h"
#include "HeaderControl.h"

enum ZBkListOptions_t : uint8_t {
  bkoVariableHeight,
  bkoVirtual,
  bkoDoubleBuffer,
  bkoTrackItem,
  bkoColumnar,
  bkoColLines,
  bkoRowLines,
  bkoShowSelection,
  bkoShowBorder,
  bkoForceSelection,
  bkoAutoScrollToLastUsed,
  bkoLogStyle,
  bkoNewLogAtEnd,
  bkoLimitedSize,
  bkoRemoveOnLimitExceed,
  bkoFlat,
  bkoShowItemHint,
};

// A set of ZBkListOptions_t; the member's order is its bit number.
class ZBkListOptions {
 public:
  constexpr ZBkListOptions() = default;
  constexpr ZBkListOptions(std::initializer_list<ZBkListOptions_t> members) {
    for (ZBkListOptions_t m : members) bits_ |= 1u << m;
  }
  constexpr bool Has(ZBkListOptions_t m) const { return (bits_ >> m) & 1u; }
  constexpr ZBkListOptions& Include(ZBkListOptions_t m) {
    bits_ |= 1u << m;
    return *this;
  }
  constexpr ZBkListOptions& Exclude(ZBkListOptions_t m) {
    bits_ &= ~(1u << m);
    return *this;
  }
  constexpr uint32_t Bits() const { return bits_; }
  constexpr bool operator==(const ZBkListOptions&) const = default;

 private:
  uint32_t bits_ = 0;
};

class ZCustomBkList;

// The strings of a list that is not virtual; every change passes through the
// list's own handling (log style, size limit, forced selection).
class ZBkListStrings {
 public:
  explicit ZBkListStrings(ZCustomBkList* list) : list_(list) {}
  // Answers the new row's index, or -1.
  int Add(const std::string& text);
  int Insert(int index, const std::string& text);
  void Delete(int index);
  void Clear();
  int Count() const;
  const std::string& operator[](int index) const;

 private:
  ZCustomBkList* list_;
};

class ZCustomBkList : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit ZCustomBkList(QWidget* parent = nullptr);
  ~ZCustomBkList() override;

  // ---- events; Sender is the list ----
  std::function<int(ZCustomBkList* Sender)> OnGetCount;
  std::function<bool(ZCustomBkList* Sender, TCanvas& dc, int Index, const MyRect& Rect, TOwnerDrawState State)>
      OnDrawItem, OnDrawItemBk;
  std::function<bool(ZCustomBkList* Sender, TCanvas& dc, int Index, THeaderSection* Section, const MyRect& Rect,
                     TOwnerDrawState State)>
      OnDrawItemSection, OnDrawItemSectionBk;
  std::function<void(ZCustomBkList* Sender, int Index, TMouseButton Button, TShiftState Shift,
                     THeaderSection* Section, int X, int Y, bool& Processed)>
      OnSectionMouseDown;
  std::function<void(ZCustomBkList* Sender, int Index)> OnItemTrack, OnItemAutoRemove;
  std::function<void(ZCustomBkList* Sender, TShiftState Shift, int X, int Y)> OnMouseEnter, OnMouseLeave;
  // Events of the platform list box.
  std::function<void(ZCustomBkList* Sender)> OnClick, OnDblClick;
  std::function<void(ZCustomBkList* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)> OnMouseDown,
      OnMouseUp;
  std::function<void(ZCustomBkList* Sender, TShiftState Shift, int X, int Y)> OnMouseMove;
  std::function<void(ZCustomBkList* Sender, int& Key, TShiftState Shift)> OnKeyDown;
  std::function<void(QWidget* Control, int Index, int& Height)> OnMeasureItem;

  // ---- properties ----
  int ItemIndex() const;
  void SetItemIndex(int index);
  // Several rows may be selected: Shift with a click or a moving key selects
  // from the anchor to the row, Ctrl with a click adds or removes one row,
  // Ctrl+A selects every row. The current row (ItemIndex) is the one the
  // cursor is on; a new count, or the program choosing a row, selects that
  // row alone. Off by default.
  void SetMultiSelect(bool on);
  bool MultiSelect() const { return multiSelect_; }
  bool IsSelected(int index) const;
  // The selected rows, in order.
  std::vector<int> SelectedIndexes();
  void SelectAll();
  // The program's choice: current becomes the current row (scrolled into
  // view) and, with several rows allowed, the rows are selected with it;
  // current -1 selects nothing. Fires no click.
  void SelectRows(int current, const std::vector<int>& rows = {});
  int ItemsCount() { return GetItemsCount(); }
  void SetItemsCountProp(int count) { SetItemsCount(count); }
  ZBkListStrings& Items() { return strings_; }

  ZBkListOptions Options() const { return options_; }
  void SetOptions(ZBkListOptions options);
  bool Has(ZBkListOptions_t option) const { return options_.Has(option); }

  TColor BkColor() const { return color_; }
  void SetBkColor(TColor color);
  TFont& Font() { return font_; }
  void SetFont(const TFont& font);
  int ItemHeight() const { return itemHeight_; }
  void SetItemHeight(int height);
  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  TColor TrackItemColor() const { return trackItemColor_; }
  void SetTrackItemColor(TColor color);
  TColor GridColor() const { return gridColor_; }
  void SetGridColor(TColor color);
  TColor HighlightColor() const { return highlightColor_; }
  void SetHighlightColor(TColor color);
  TColor HighlightTextColor() const { return highlightTextColor_; }
  void SetHighlightTextColor(TColor color);
  bool BlendDraw() const { return blendDraw_; }
  void SetBlendDraw(bool blend);
  TPenStyle RowGrid() const { return rowGrid_; }
  void SetRowGrid(TPenStyle style);
  TPenStyle ColGrid() const { return colGrid_; }
  void SetColGrid(TPenStyle style);
  int ItemsLimit() const { return itemsLimit_; }
  void SetItemsLimit(int limit);
  int ColumnWidth() const { return columnWidth_; }
  void SetColumnWidth(int width);
  THeaderControl* Header() const { return header_; }
  void SetHeader(THeaderControl* header);
  const std::string& SectionDelimiters() const { return sectionDelimiters_; }
  void SetSectionDelimiters(const std::string& delimiters);
  TBitmap& Background() { return background_; }
  void SetBackground(const TBitmap* bitmap);
  int TrackIndex() const { return trackIndex_; }

  // ---- the list box underneath ----
  int TopIndex() const { return topIndex_; }
  void SetTopIndex(int index);
  // The rect of a row in client coordinates (rows above the top get negative ones).
  MyRect ItemRect(int index) const;
  // The existing row at a client point, or -1.
  int ItemAtPos(int x, int y) const;
  // A column-width message from outside: a new width turns on the columnar mode.
  void ColumnWidthMessage(int width);
  // Probe for input waiting in the queue; while it answers true, paints are
  // dropped and retried later. Without one, Qt's own order applies: queued input
  // is delivered before the paint request.
  static void SetInputPendingProbe(bool (*probe)());

  // ---- helpers ----
  void LockRedraw();
  void UnlockRedraw();
  bool RedrawLocked() const { return redrawLock_ > 0; }
  void RedrawItem(int index);
  void FillItemBackground(TCanvas& dc, const MyRect& r, bool selected);
  void RebuildGridBrush();
  void Invalidate();

  // Colours of the pipeline.
  TColor SelectionColor() const;
  TColor FrameColor() const;
  TColor GridLineColor() const;

 protected:
  // ---- hooks, in the order the pipeline reaches them ----
  virtual void DoDrawItem(TCanvas& dc, int index, const MyRect& rect, TOwnerDrawState state);
  virtual void DoDrawItemBk(TCanvas& dc, int index, const MyRect& rect, TOwnerDrawState state);
  virtual void DoDrawItemSection(TCanvas& dc, int index, TOwnerDrawState state, const MyRect& rect,
                                 THeaderSection* section);
  virtual void DoDrawItemSectionBk(TCanvas& dc, int index, TOwnerDrawState state, const MyRect& rect,
                                   THeaderSection* section);
  virtual void DoMeasureItem(int index, int& height);
  virtual void DoItemMouseMove(TShiftState shift, int x, int y, int index);
  virtual void DoItemMouseDown(TMouseButton button, TShiftState shift, int x, int y, int index);
  virtual void DoItemMouseUp(TMouseButton button, TShiftState shift, int x, int y, int index);
  virtual void DoMouseEnter(TShiftState shift, int x, int y);
  virtual void DoMouseLeave(TShiftState shift, int x, int y);
  virtual void UpdateState();
  virtual void NormalizeOptions(ZBkListOptions& options);
  virtual int GetItemsCount();
  virtual void SetItemsCount(int count);
  virtual TCanvas* BeginItemPaint(TCanvas* target, int index, const MyRect& rect);
  virtual void EndItemPaint(TCanvas* canvas);
  virtual void DrawItem(TCanvas& dc, int index, const MyRect& rect, TOwnerDrawState state);
  virtual void Click();
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);

  // Qt side.
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  friend class ZBkListStrings;

  // Message handling of the string changes.
  int HandleAdd(bool insert, int position, const std::string& text);
  void HandleDelete(int index);
  // The list box's own operations.
  int LbCount() const;
  int LbAdd(const std::string& text);
  int LbInsert(int index, const std::string& text);
  int LbDelete(int index);
  // keepMarks: the cursor moves within a selection of several rows.
  bool LbSetCurSel(int index, bool keepMarks = false);
  void EnsureVisible(int index);
  int RowsPerPage() const;
  int RowsPerColumn() const;
  int RowHeight(int index);
  void UpdateScrollBars();
  void RecreateWnd();
  void UpdateBorder();
  void EraseBackground(TCanvas& dc);
  void PaintRows(TCanvas& dc, const QRect& area);
  void DrawSections(TCanvas& dc, int index, const MyRect& work, TOwnerDrawState state);
  void RestoreColor(TColor color);
  void SelectByUser(int index, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  void ResetMarks(int index);
  void HeaderDestroyed();

  ZBkListStrings strings_;
  // Fields of the control.
  bool clickPending_ = false;
  bool scrollFreeze_ = false;
  bool painting_ = false;
  bool updatingState_ = false;
  QBrush gridBrush_;
  bool gridBrushValid_ = false;
  int storedCount_ = 0;
  MyRect bufferedRect_;
  TCanvas* bufferedTarget_ = nullptr;
  std::unique_ptr<TCanvas> bufferCanvas_;
  int redrawLock_ = 0;
  int trackIndex_ = -1;
  TBitmap background_;
  TColor trackItemColor_ = 0xFF00FF;
  TColor gridColor_ = 0x808080;
  TColor highlightColor_ = clHighlight;
  TColor highlightTextColor_ = clHighlightText;
  bool blendDraw_ = true;
  TPenStyle rowGrid_ = psDot;
  TPenStyle colGrid_ = psSolid;
  int itemsLimit_ = 0;
  int columnWidth_ = 50;
  ZBkListOptions options_{bkoTrackItem, bkoShowSelection, bkoShowBorder};
  QPointer<THeaderControl> header_;
  std::string sectionDelimiters_ = ";";

  // State of the list box underneath.
  TColor color_ = clWindow;
  TFont font_;
  int itemHeight_ = 16;
  bool sorted_ = false;
  std::vector<std::string> items_;
  int lbCount_ = 0;  // the row count a virtual list's window knows
  int curSel_ = -1;
  // Several selected rows: those of [rangeFirst_, rangeLast_] and of toggled_
  // but not both; the anchor is where Shift selects from.
  bool multiSelect_ = false;
  int anchor_ = -1;
  int rangeFirst_ = -1, rangeLast_ = -1;
  std::set<int> toggled_;
  int topIndex_ = 0;
  int lbColumnWidth_ = 50;
  bool syncingScroll_ = false;
  bool retryPending_ = false;
};

// The list with its properties and events published.
class ZBkList : public ZCustomBkList {
  Q_OBJECT

 public:
  using ZCustomBkList::ZCustomBkList;
};
