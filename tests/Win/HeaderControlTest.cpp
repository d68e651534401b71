// The header's layout: stretching sections share the room the set widths
// leave over, hidden sections take none, and a dragged divider follows the
// pointer whatever share the section has.
#include "HeaderControl.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "WinTestUtil.h"

namespace {

class HeaderLayoutTest : public ::testing::Test {
 protected:
  // Site 100 (stretch 1), Url 100 (stretch 2), Host 100, Size 50, 600 wide.
  void SetUp() override {
    header_ = std::make_unique<THeaderControl>();
    header_->AddSection("Site", 100)->SetStretch(1);
    header_->AddSection("Url", 100)->SetStretch(2);
    header_->AddSection("Host", 100);
    header_->AddSection("Size", 50);
    header_->resize(600, header_->height());
    header_->show();
    QCoreApplication::processEvents();
  }
  std::vector<int> Widths() const {
    std::vector<int> out;
    for (int i = 0; i < header_->SectionCount(); ++i) out.push_back(header_->Section(i)->Width());
    return out;
  }
  // Drags the right edge of section index to x, through the window system.
  void DragDivider(int index, int x) {
    QWindow* window = WindowOf(header_.get());
    const int y = header_->height() / 2;
    const QPoint from = InWindow(header_.get(), QPoint(header_->Section(index)->Right(), y));
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(window, InWindow(header_.get(), QPoint((from.x() + x) / 2, y)));
    QTest::mouseMove(window, InWindow(header_.get(), QPoint(x, y)));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, InWindow(header_.get(), QPoint(x, y)));
  }

  std::unique_ptr<THeaderControl> header_;
};

TEST_F(HeaderLayoutTest, TheRoomLeftOverGoesToTheStretchingSectionsByWeight) {
  // 250 left over: a third to Site, two thirds to Url.
  EXPECT_EQ(Widths(), (std::vector<int>{183, 267, 100, 50}));
  EXPECT_EQ(header_->Section(3)->Right(), 600);
  EXPECT_EQ(header_->Section(0)->SetWidthValue(), 100) << "the share is not the set width";

  // No room left: the set widths stay, and nothing is squeezed below them.
  header_->resize(300, header_->height());
  EXPECT_EQ(Widths(), (std::vector<int>{100, 100, 100, 50}));

  // With no stretching section the room stays empty, or goes to the last one.
  header_->resize(600, header_->height());
  header_->Section(0)->SetStretch(0);
  header_->Section(1)->SetStretch(0);
  EXPECT_EQ(Widths(), (std::vector<int>{100, 100, 100, 50}));
  header_->SetStretchLast(true);
  EXPECT_EQ(Widths(), (std::vector<int>{100, 100, 100, 300}));
}

TEST_F(HeaderLayoutTest, AHiddenSectionTakesNoRoomAndKeepsItsWidth) {
  THeaderSection* url = header_->Section(1);
  url->SetVisible(false);
  EXPECT_EQ(Widths(), (std::vector<int>{450, 0, 100, 50})) << "Site alone stretches";
  EXPECT_EQ(url->SetWidthValue(), 100);
  // Past Site's right edge is the section after the hidden one.
  EXPECT_EQ(header_->SectionAt(451), header_->Section(2));
  EXPECT_EQ(header_->SectionAt(449), header_->Section(0));
  url->SetVisible(true);
  EXPECT_EQ(Widths(), (std::vector<int>{183, 267, 100, 50}));

  header_->SetStretchLast(true);
  header_->Section(0)->SetVisible(false);
  url->SetVisible(false);
  EXPECT_EQ(Widths(), (std::vector<int>{0, 0, 100, 500})) << "no stretching section shown: the last one";
}

TEST_F(HeaderLayoutTest, ADraggedDividerFollowsThePointer) {
  // Site fixed, then Url (2) and Host (1) stretching: what Site gains they
  // give up by their weights, down to their set widths, and no more.
  header_->Section(0)->SetStretch(0);
  header_->Section(2)->SetStretch(1);
  for (int to : {160, 250, 300}) {
    SCOPED_TRACE(to);
    DragDivider(0, to);
    EXPECT_EQ(header_->Section(0)->Width(), to);
    EXPECT_EQ(header_->Section(3)->Right(), 600);
  }
  EXPECT_EQ(Widths(), (std::vector<int>{300, 133, 117, 50})) << "50 left to share";
  DragDivider(0, 400);
  EXPECT_EQ(Widths(), (std::vector<int>{400, 100, 100, 50})) << "the rest goes past the right edge";
  DragDivider(0, 100);
  EXPECT_EQ(Widths(), (std::vector<int>{100, 266, 184, 50}));

  // A stretching section: its divider lands where the pointer let go (to
  // the pixel the shares round to), and the stretching one after it takes
  // what is left (Url keeps at least its share of the room, two thirds);
  // wider than the room, its set width is what shows.
  for (int to : {400, 340, 380}) {
    SCOPED_TRACE(to);
    DragDivider(1, to);
    EXPECT_NEAR(header_->Section(1)->Right(), to, 1);
    EXPECT_EQ(header_->Section(3)->Right(), 600);
  }
  DragDivider(1, 560);
  EXPECT_EQ(header_->Section(1)->Width(), 460);
  EXPECT_EQ(header_->Section(2)->Width(), 100);
}

TEST_F(HeaderLayoutTest, TheLastSectionStretchesWhenAskedTo) {
  for (int i = 0; i < 2; ++i) header_->Section(i)->SetStretch(0);
  header_->SetStretchLast(true);
  EXPECT_EQ(Widths(), (std::vector<int>{100, 100, 100, 300}));
  // What a column before it gains, the last one gives up: the divider
  // follows the pointer, and the columns after it move along.
  DragDivider(0, 250);
  EXPECT_EQ(Widths(), (std::vector<int>{250, 100, 100, 150}));
  // Never narrower than its set width: the columns go past the edge.
  DragDivider(1, 500);
  EXPECT_EQ(Widths(), (std::vector<int>{250, 250, 100, 50}));
  EXPECT_EQ(header_->Section(3)->Right(), 650);
}

// A squeezing section gives up width, down to its minimum, where the set
// widths are more than the header's, so that the sections after it stay in
// view; with room again it shows its set width.
TEST_F(HeaderLayoutTest, ASqueezingSectionGivesUpWidthWhenThereIsNoRoom) {
  for (int i = 0; i < 2; ++i) header_->Section(i)->SetStretch(0);
  header_->SetStretchLast(true);
  THeaderSection* url = header_->Section(1);
  url->SetSqueeze(true);
  url->SetMinWidth(30);
  header_->resize(300, header_->height());
  EXPECT_EQ(Widths(), (std::vector<int>{100, 50, 100, 50})) << "50 too wide: Url gives them up";
  EXPECT_EQ(header_->Section(3)->Right(), 300);
  header_->resize(200, header_->height());
  EXPECT_EQ(Widths(), (std::vector<int>{100, 30, 100, 50})) << "no narrower than its minimum";
  header_->resize(600, header_->height());
  EXPECT_EQ(Widths(), (std::vector<int>{100, 100, 100, 300}));
  // Widening a column before it squeezes it; its divider follows the pointer.
  header_->resize(400, header_->height());
  DragDivider(0, 180);
  EXPECT_EQ(Widths(), (std::vector<int>{180, 70, 100, 50}));
  EXPECT_EQ(header_->Section(3)->Right(), 400);
  // Dragged itself, it is as wide as dragged while that fits.
  DragDivider(1, 220);
  EXPECT_EQ(url->Width(), 40);
  EXPECT_EQ(header_->Section(3)->Width(), 80) << "the room goes to the last one";
  EXPECT_EQ(header_->Section(3)->Right(), 400);
}

}  // namespace
