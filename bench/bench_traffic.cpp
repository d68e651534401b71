// The traffic pane over a view of 5,000,000 lines:
//   BM_BuildTraffic     the buckets and the hours of the week made from the lines
//   BM_ChartRepaint     one repaint of the chart once the buckets are at hand,
//                       for 30 days in hours (721 buckets), a year in days (366),
//                       and 3 days in minutes (some 4,300: more buckets than pixels)
//   BM_ChartDragStep    a step of a drag: the selection moves by a bucket and the
//                       chart repaints
//   BM_ChartNewSeries   new buckets shown (after a range or a filter) and painted
//   BM_HeatmapRepaint   one repaint of the hour × weekday tab
// The same chart drawn by Qt Charts: bench_traffic_charts (built when Qt
// Charts is installed: scripts/deps qt6-charts-dev libqt6opengl6-dev).
// Runs offscreen unless a display platform is chosen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <cstdlib>
#include <map>
#include <memory>

#include "TrafficLines.h"
#include "TrafficPane.h"

namespace {

constexpr uint64_t kLines = 5'000'000;

const TrafficColumns& Lines(int days) {
  static std::map<int, std::unique_ptr<TrafficColumns>> made;
  auto& slot = made[days];
  if (!slot) slot = std::make_unique<TrafficColumns>(TrafficBenchLines(kLines, days));
  return *slot;
}

// 0: 30 days in hours, 1: a year in days, 2: 3 days in minutes.
TrafficData DataFor(int which) {
  TrafficOptions options;
  if (which == 2) {
    options.unit = TrafficUnit::tuMinute;
    options.maxBuckets = 5000;
    return BuildTraffic(Lines(3), options);
  }
  if (which == 0) options.unit = TrafficUnit::tuHour;
  return BuildTraffic(Lines(which == 0 ? 30 : 365), options);
}

struct Shown {
  explicit Shown(int which) {
    pane.resize(1200, 320);
    pane.SetData(DataFor(which));
    pane.show();
    QCoreApplication::processEvents();
  }
  TrafficPane pane;
};

void BM_BuildTraffic(benchmark::State& state) {
  const TrafficColumns& lines = Lines(int(state.range(0)));
  size_t buckets = 0;
  for (auto _ : state) buckets = BuildTraffic(lines).series.buckets.size();
  state.counters["buckets"] = double(buckets);
  state.SetItemsProcessed(int64_t(state.iterations() * kLines));
}
BENCHMARK(BM_BuildTraffic)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);

void BM_ChartRepaint(benchmark::State& state) {
  Shown shown(int(state.range(0)));
  TrafficChart* chart = shown.pane.Chart();
  for (auto _ : state) chart->repaint();
  state.counters["buckets"] = double(chart->Series().buckets.size());
}
BENCHMARK(BM_ChartRepaint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ChartDragStep(benchmark::State& state) {
  Shown shown(int(state.range(0)));
  TrafficChart* chart = shown.pane.Chart();
  const QRect plot = chart->PlotRect();
  const QPointF start(plot.left() + 5, plot.center().y());
  QMouseEvent press(QEvent::MouseButtonPress, start, chart->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(chart, &press);
  int x = 0;
  for (auto _ : state) {
    x = (x + 7) % plot.width();
    const QPointF at(plot.left() + x, plot.center().y());
    QMouseEvent move(QEvent::MouseMove, at, chart->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(chart, &move);
    chart->repaint();
  }
}
BENCHMARK(BM_ChartDragStep)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ChartNewSeries(benchmark::State& state) {
  Shown shown(int(state.range(0)));
  const TrafficData data = DataFor(int(state.range(0)));
  for (auto _ : state) {
    shown.pane.SetData(data);
    shown.pane.Chart()->repaint();
  }
}
BENCHMARK(BM_ChartNewSeries)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_HeatmapRepaint(benchmark::State& state) {
  Shown shown(0);
  shown.pane.setCurrentIndex(1);
  QCoreApplication::processEvents();
  for (auto _ : state) shown.pane.Heatmap()->repaint();
}
BENCHMARK(BM_HeatmapRepaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
