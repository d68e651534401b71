#pragma once
// A header bar of resizable sections; the column layout of the list control.
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "Graphics.h"

class THeaderControl;

class THeaderSection {
 public:
  THeaderSection(THeaderControl* owner, int index) : owner_(owner), index_(index) {}

  int Index() const { return index_; }
  // Sum of the widths of the sections before this one.
  int Left() const;
  int Right() const { return Left() + Width(); }
  // The width on screen: the set width and the section's share of the room
  // left over; 0 while the section is hidden.
  int Width() const { return visible_ ? width_ + extra_ : 0; }
  // The width the user or the program gave it, without a share of the room.
  int SetWidthValue() const { return width_; }
  void SetWidth(int width);
  const QString& Text() const { return text_; }
  void SetText(const QString& text);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int index);
  bool AllowClick() const { return allowClick_; }
  void SetAllowClick(bool allow) { allowClick_ = allow; }
  // A stretching section takes a share of the room the visible sections'
  // set widths leave over, by its weight among the visible stretching
  // sections (0: none). When no visible section stretches, the room stays
  // empty, or goes to the last visible one (THeaderControl::SetStretchLast).
  // An auto-sized section stretches with weight 1.
  int Stretch() const { return stretch_; }
  void SetStretch(int weight);
  bool AutoSize() const { return stretch_ > 0; }
  void SetAutoSize(bool autoSize) { SetStretch(autoSize ? 1 : 0); }
  // A squeezing section gives up width, down to its minimum, while the
  // visible sections' set widths are more than the header's; the sections
  // after it then stay in view.
  bool Squeeze() const { return squeeze_; }
  void SetSqueeze(bool squeeze);
  int MinWidth() const { return minWidth_; }
  void SetMinWidth(int width) { minWidth_ = width; }
  // A hidden section keeps its set width for when it is shown again.
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);

 private:
  friend class THeaderControl;
  THeaderControl* owner_;
  int index_;
  int width_ = 50;
  int extra_ = 0;  // the share of the room left over (given up when negative)
  int minWidth_ = 0;
  QString text_;
  TAlignment alignment_ = taLeftJustify;
  int imageIndex_ = -1;
  bool allowClick_ = true;
  int stretch_ = 0;
  bool squeeze_ = false;
  bool visible_ = true;
};

enum TSectionTrackState { tsTrackBegin, tsTrackMove, tsTrackEnd };

// Column widths are designed, stored and read in the pixels of the 8-point form
// font they were made for, whose digits are 6 pixels wide. On screen they grow or
// shrink with the digit width of the font in use, so that a column keeps room
// for the numbers it was made for.
inline constexpr double kDesignDigitWidth = 6.0;
// The mean width of the ten digits of font, in pixels.
double DigitWidth(const QFont& font);
int DesignToScreen(int width, double digitWidth);
int ScreenToDesign(int width, double digitWidth);

class THeaderControl : public QWidget {
  Q_OBJECT

 public:
  explicit THeaderControl(QWidget* parent = nullptr);
  ~THeaderControl() override;

  int SectionCount() const { return static_cast<int>(sections_.size()); }
  THeaderSection* Section(int index) const;
  THeaderSection* AddSection(const QString& text, int width);
  void DeleteSection(int index);
  void ClearSections();
  // Whether the last visible section takes the room left over when no
  // visible section stretches. Off by default.
  bool StretchLast() const { return stretchLast_; }
  void SetStretchLast(bool on) {
    stretchLast_ = on;
    SectionsChanged();
  }
  // The visible section whose span holds x (both edges included; the first
  // one wins), or null.
  THeaderSection* SectionAt(int x) const;

  std::function<void(THeaderControl* Sender, THeaderSection* Section)> OnSectionClick;
  std::function<void(THeaderControl* Sender, THeaderSection* Section)> OnSectionResize;
  std::function<void(THeaderControl* Sender, THeaderSection* Section, int Width, TSectionTrackState State)>
      OnSectionTrack;

  QSize sizeHint() const override;

 signals:
  // Any change of the section layout, by the user or by code.
  void LayoutChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class THeaderSection;
  void SectionsChanged();
  void AdjustAutoSize();
  // The set width that gives a stretching section the width on screen
  // shown (as near as the room allows).
  int SetWidthFor(const THeaderSection* section, int shown) const;
  // The visible section whose right edge lies within a few pixels of x, or null.
  THeaderSection* DividerAt(int x) const;

  std::vector<std::unique_ptr<THeaderSection>> sections_;
  THeaderSection* tracked_ = nullptr;
  THeaderSection* pressed_ = nullptr;
  int trackOffset_ = 0;
  bool adjusting_ = false;
  bool stretchLast_ = false;
};
