// The traffic pane through the window system, as a user meets it: a drag
// across the chart gives the range of the buckets it crossed, a double-click
// clears it, hovering shows each bucket's numbers (which add up to the lines
// given), and the heatmap tab shows the hours of the week.
#include "TrafficPane.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QToolTip>
#include <array>
#include <cstdlib>
#include <ctime>

#include "NumText.h"
#include "WinTestUtil.h"

namespace {

constexpr int64_t kMonday = 1748822400;  // 2025-06-02 00:00 UTC, a Monday
constexpr int kHours = 12;

// Lines of each hour of a Monday morning: more requests every hour, their
// bytes largest at 04:00, a hit every third line.
struct Morning {
  std::array<uint64_t, kHours> requests{}, hits{};
  std::array<int64_t, kHours> bytes{};
  uint64_t totalRequests = 0;
  int64_t totalBytes = 0;
  TrafficColumns lines;

  Morning() {
    for (int h = 0; h < kHours; ++h) {
      const int n = 7 * h + 3;
      for (int k = 0; k < n; ++k) {
        const int64_t size = 1000 * (12 - h) * (12 - h) + k;
        lines.AddLine(kMonday + h * 3600 + k * 3600 / n, size, k % 3 == 0);
        requests[size_t(h)] += 1;
        bytes[size_t(h)] += size;
        hits[size_t(h)] += k % 3 == 0;
        totalRequests += 1;
        totalBytes += size;
      }
    }
  }
};

std::string Grouped(uint64_t n) { return GroupDigits(std::to_string(n).c_str(), ','); }
std::string Human(int64_t n) {
  char text[32];
  return SizeToHuman(n, text, sizeof text);
}
std::string Percent(uint64_t part, uint64_t whole) {
  char text[32];
  snprintf(text, sizeof text, "%.1f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
  return text;
}

class TrafficPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    pane.resize(900, 320);
    pane.SetTraffic(morning.lines);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    chart = pane.Chart();
    ASSERT_EQ(chart->Series().unit, TrafficUnit::tuHour);
    ASSERT_EQ(chart->Series().buckets.size(), size_t(kHours));
  }
  void TearDown() override { QToolTip::hideText(); }

  // The middle of bucket i, half way up the plot.
  QPoint Middle(int i, double within = 0.5) const {
    const QRect plot = chart->PlotRect();
    const double w = double(plot.width()) / double(chart->Series().buckets.size());
    return QPoint(plot.left() + int((i + within) * w), plot.center().y());
  }
  void Drag(QPoint from, QPoint to) {
    SendMouse(chart, QEvent::MouseButtonPress, from.x(), from.y(), Qt::LeftButton);
    const int steps = 6;
    for (int s = 1; s <= steps; ++s) {
      const QPoint at = from + (to - from) * s / steps;
      SendMouse(chart, QEvent::MouseMove, at.x(), at.y(), Qt::NoButton);
    }
    SendMouse(chart, QEvent::MouseButtonRelease, to.x(), to.y(), Qt::LeftButton);
  }
  QString TipAt(QPoint at) {
    SendMouse(chart, QEvent::MouseMove, at.x(), at.y(), Qt::NoButton);
    if (!WaitUntil([] { return QToolTip::isVisible(); }, 2000)) return QString();
    return QToolTip::text();
  }

  Morning morning;
  TrafficPane pane;
  TrafficChart* chart = nullptr;
};

}  // namespace

TEST_F(TrafficPaneTest, ADragGivesTheRangeOfTheBucketsItCrossed) {
  struct Case {
    const char* what;
    QPoint from, to;
    int first, last;  // -1: no range
  };
  const QRect plot = chart->PlotRect();
  const Case cases[] = {
      {"left to right", Middle(2), Middle(5), 2, 5},
      {"right to left", Middle(7, 0.8), Middle(3, 0.2), 3, 7},
      {"inside one bucket", Middle(4, 0.2), Middle(4, 0.8), 4, 4},
      {"on past the plot's end", Middle(9), QPoint(plot.right() + 20, plot.center().y()), 9, kHours - 1},
      {"down past the plot's bottom", Middle(1), QPoint(Middle(3).x(), plot.bottom() + 30), 1, 3},
      {"a press and release without a move", Middle(6), Middle(6), -1, -1},
      {"a move shorter than a drag", Middle(6, 0.5), Middle(6, 0.5) + QPoint(2, 0), -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QSignalSpy ranges(chart, &TrafficChart::RangeSelected);
    QSignalSpy paneRanges(&pane, &TrafficPane::RangeSelected);
    Drag(c.from, c.to);
    if (c.first < 0) {
      EXPECT_EQ(ranges.count(), 0);
      continue;
    }
    ASSERT_EQ(ranges.count(), 1);
    const int64_t from = ranges[0][0].toLongLong(), to = ranges[0][1].toLongLong();
    EXPECT_EQ(from, kMonday + c.first * 3600);
    EXPECT_EQ(to, kMonday + (c.last + 1) * 3600);
    ASSERT_EQ(paneRanges.count(), 1);
    EXPECT_EQ(paneRanges[0][0].toLongLong(), from);
    EXPECT_EQ(paneRanges[0][1].toLongLong(), to);
    EXPECT_EQ(chart->SelectionFirst(), c.first);
    EXPECT_EQ(chart->SelectionLast(), c.last);
  }

  // The selection stays marked: the top of the plot (above every bar) is
  // shaded over the selected buckets only.
  Drag(Middle(2), Middle(4));
  const QImage shot = chart->grab().toImage();
  const int top = chart->PlotRect().top() + 2;
  EXPECT_NE(shot.pixelColor(Middle(3).x(), top), shot.pixelColor(Middle(8).x(), top));
  EXPECT_EQ(shot.pixelColor(Middle(8).x(), top), chart->palette().color(QPalette::Base));
}

TEST_F(TrafficPaneTest, ADoubleClickClearsTheRange) {
  Drag(Middle(1), Middle(3));
  ASSERT_EQ(chart->SelectionFirst(), 1);
  QSignalSpy cleared(&pane, &TrafficPane::RangeCleared);
  QSignalSpy ranges(chart, &TrafficChart::RangeSelected);
  const QPoint at = InWindow(chart, Middle(5));
  QTest::mouseDClick(WindowOf(chart), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(cleared.count(), 1);
  EXPECT_EQ(ranges.count(), 0);
  EXPECT_EQ(chart->SelectionFirst(), -1);
  EXPECT_EQ(chart->SelectionLast(), -1);
}

TEST_F(TrafficPaneTest, HoverShowsEachBucketAndTheirSumsAreTheLinesGiven) {
  uint64_t requests = 0, hits = 0;
  int64_t bytes = 0;
  const QRegularExpression numbers(
      "^(.*)\\nBytes: (.*) \\(([0-9,]+)\\)\\nRequests: ([0-9,]+)\\nHit ratio: ([0-9.]+)%$");
  for (int h = 0; h < kHours; ++h) {
    SCOPED_TRACE(h);
    const QString tip = TipAt(Middle(h, 0.3));
    char when[64];
    snprintf(when, sizeof when, "2025-06-02 %02d:00–%02d:00", h, h + 1);
    const std::string expected = std::string(when) + "\nBytes: " + Human(morning.bytes[size_t(h)]) + " (" +
                                 Grouped(uint64_t(morning.bytes[size_t(h)])) + ")\nRequests: " +
                                 Grouped(morning.requests[size_t(h)]) + "\nHit ratio: " +
                                 Percent(morning.hits[size_t(h)], morning.requests[size_t(h)]);
    EXPECT_EQ(tip.toStdString(), expected);
    const QRegularExpressionMatch m = numbers.match(tip);
    ASSERT_TRUE(m.hasMatch()) << tip.toStdString();
    requests += m.captured(4).remove(',').toULongLong();
    bytes += m.captured(3).remove(',').toLongLong();
    hits += uint64_t(std::llround(m.captured(5).toDouble() / 100 * m.captured(4).remove(',').toDouble()));
  }
  EXPECT_EQ(requests, morning.totalRequests);
  EXPECT_EQ(bytes, morning.totalBytes);
  uint64_t allHits = 0;
  for (uint64_t n : morning.hits) allHits += n;
  EXPECT_EQ(hits, allHits);
  EXPECT_EQ(chart->CaptionText().toStdString(), Grouped(morning.totalRequests) + " requests, " +
                                                    Human(morning.totalBytes) + ", hit ratio " +
                                                    Percent(allHits, morning.totalRequests) + "; per hour");
  // Off the plot the tip goes.
  SendMouse(chart, QEvent::MouseMove, 2, 2, Qt::NoButton);
  EXPECT_TRUE(WaitUntil([] { return !QToolTip::isVisible(); }, 2000));
}

TEST_F(TrafficPaneTest, TheHeatmapTabShowsTheHoursOfTheWeekByRequestsOrBytes) {
  QTabBar* tabs = pane.tabBar();
  ASSERT_EQ(tabs->tabText(1), "Hour × weekday");
  ClickAt(tabs, tabs->tabRect(1).center());
  ASSERT_TRUE(WaitUntil([&] { return pane.currentIndex() == 1; }));
  TrafficHeatmap* heat = pane.Heatmap();
  ASSERT_TRUE(WaitUntil([&] { return heat->isVisible(); }));

  // The darkest cell is the hour of the most requests, then of the most bytes.
  auto darkest = [&] {
    const QImage shot = heat->grab().toImage();
    int best = -1, bestLightness = 256;
    for (int d = 0; d < 7; ++d)
      for (int h = 0; h < 24; ++h) {
        const int l = shot.pixelColor(heat->CellRect(d, h).center()).lightness();
        if (l < bestLightness) bestLightness = l, best = d * 24 + h;
      }
    return best;
  };
  int mostRequests = 0, mostBytes = 0;
  for (int h = 1; h < kHours; ++h) {
    if (morning.requests[size_t(h)] > morning.requests[size_t(mostRequests)]) mostRequests = h;
    if (morning.bytes[size_t(h)] > morning.bytes[size_t(mostBytes)]) mostBytes = h;
  }
  ASSERT_NE(mostRequests, mostBytes);
  EXPECT_EQ(darkest(), mostRequests);  // Monday is row 0
  ASSERT_TRUE(ChooseComboItem(pane.MeasureBox(), 1));
  EXPECT_EQ(heat->CurrentMeasure(), TrafficHeatmap::hmBytes);
  EXPECT_EQ(darkest(), mostBytes);
  // An hour without lines stays blank.
  const QImage shot = heat->grab().toImage();
  EXPECT_EQ(shot.pixelColor(heat->CellRect(2, 5).center()), heat->palette().color(QPalette::Base));

  SendMouse(heat, QEvent::MouseMove, heat->CellRect(0, 4).center().x(), heat->CellRect(0, 4).center().y(),
            Qt::NoButton);
  ASSERT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }, 2000));
  EXPECT_EQ(QToolTip::text().toStdString(), "Monday 04:00–05:00\nRequests: " + Grouped(morning.requests[4]) +
                                                "\nBytes: " + Human(morning.bytes[4]) + " (" +
                                                Grouped(uint64_t(morning.bytes[4])) + ")\nHit ratio: " +
                                                Percent(morning.hits[4], morning.requests[4]));
}

TEST_F(TrafficPaneTest, ManyNarrowBucketsShareAPixelAndADragStillGivesWholeBuckets) {
  // Minutes over 30 hours: 1,800 buckets on some 700 pixels.
  TrafficColumns lines;
  for (int64_t t = kMonday; t < kMonday + 30 * 3600; t += 61) lines.AddLine(t, 100, false);
  TrafficOptions options;
  options.unit = TrafficUnit::tuMinute;
  pane.SetTraffic(lines, options);
  const TrafficSeries& s = chart->Series();
  ASSERT_EQ(s.unit, TrafficUnit::tuMinute);
  const QRect plot = chart->PlotRect();
  ASSERT_GT(s.buckets.size(), size_t(plot.width()));
  const int x0 = plot.left() + plot.width() / 5, x1 = plot.left() + plot.width() * 3 / 5;
  auto bucketAt = [&](int x) { return int(int64_t(x - plot.left()) * int64_t(s.buckets.size()) / plot.width()); };
  QSignalSpy ranges(chart, &TrafficChart::RangeSelected);
  Drag(QPoint(x0, plot.center().y()), QPoint(x1, plot.center().y()));
  ASSERT_EQ(ranges.count(), 1);
  EXPECT_EQ(ranges[0][0].toLongLong(), s.buckets[size_t(bucketAt(x0))].start);
  EXPECT_EQ(ranges[0][1].toLongLong(), s.buckets[size_t(bucketAt(x1))].end);
  EXPECT_EQ((ranges[0][0].toLongLong() - kMonday) % 60, 0);
  // Every bucket still counts its lines.
  uint64_t sum = 0;
  for (const TrafficBucket& b : s.buckets) sum += b.requests;
  EXPECT_EQ(sum, lines.Lines());
}

TEST_F(TrafficPaneTest, WithoutLinesNothingIsSelectedOrShown) {
  TrafficColumns none;
  pane.SetTraffic(none);
  QSignalSpy ranges(chart, &TrafficChart::RangeSelected);
  Drag(QPoint(100, 100), QPoint(400, 100));
  EXPECT_EQ(ranges.count(), 0);
  SendMouse(chart, QEvent::MouseMove, 300, 120, Qt::NoButton);
  QTest::qWait(50);
  EXPECT_FALSE(QToolTip::isVisible());
  EXPECT_EQ(chart->BucketAt(300), -1);
}

int main(int argc, char** argv) {
  UseQuietOffscreenPlatform();
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
