// The chart of bench_traffic drawn by Qt Charts instead, over the same
// buckets of 5,000,000 lines: bytes as an area and requests as a line over a
// date-time axis, each with its own value axis (Qt Charts draws bars only on
// a category axis, of no use for a thousand buckets).
//   BM_ChartsRepaint    one repaint once the series are filled
//   BM_ChartsNewSeries  new buckets put into the series and painted
// Range 0: 30 days in hours (721 buckets), 1: a year in days (366), 2: 3 days
// in minutes (some 4,300). Runs offscreen unless a display platform is chosen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>
#include <cstdlib>
#include <map>
#include <memory>

#include "TrafficLines.h"

namespace {

constexpr uint64_t kLines = 5'000'000;

TrafficData DataFor(int which) {
  TrafficOptions options;
  int days = which == 0 ? 30 : 365;
  if (which == 2) {
    options.unit = TrafficUnit::tuMinute;
    options.maxBuckets = 5000;
    days = 3;
  }
  if (which == 0) options.unit = TrafficUnit::tuHour;
  return BuildTraffic(TrafficBenchLines(kLines, days), options);
}

const TrafficData& Data(int which) {
  static std::map<int, TrafficData> made;
  auto it = made.find(which);
  if (it == made.end()) it = made.emplace(which, DataFor(which)).first;
  return it->second;
}

struct ChartsView {
  ChartsView() {
    upper = new QLineSeries;
    lower = new QLineSeries;
    area = new QAreaSeries(upper, lower);
    area->setName("Bytes");
    requests = new QLineSeries;
    requests->setName("Requests");
    chart = new QChart;
    chart->addSeries(area);
    chart->addSeries(requests);
    time = new QDateTimeAxis;
    bytes = new QValueAxis;
    count = new QValueAxis;
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(bytes, Qt::AlignLeft);
    chart->addAxis(count, Qt::AlignRight);
    area->attachAxis(time);
    area->attachAxis(bytes);
    requests->attachAxis(time);
    requests->attachAxis(count);
    view.setChart(chart);
    view.resize(1200, 320);
    view.show();
    QCoreApplication::processEvents();
  }
  // Steps: each bucket a flat top from its start to its end.
  void Fill(const TrafficSeries& s) {
    QList<QPointF> top, bottom, line;
    double maxBytes = 1, maxRequests = 1;
    for (const TrafficBucket& b : s.buckets) {
      const double x0 = double(b.start) * 1000, x1 = double(b.end) * 1000;
      top << QPointF(x0, double(b.bytes)) << QPointF(x1, double(b.bytes));
      bottom << QPointF(x0, 0) << QPointF(x1, 0);
      line << QPointF((x0 + x1) / 2, double(b.requests));
      maxBytes = std::max(maxBytes, double(b.bytes));
      maxRequests = std::max(maxRequests, double(b.requests));
    }
    upper->replace(top);
    lower->replace(bottom);
    requests->replace(line);
    time->setRange(QDateTime::fromSecsSinceEpoch(s.buckets.front().start),
                   QDateTime::fromSecsSinceEpoch(s.buckets.back().end));
    bytes->setRange(0, maxBytes);
    count->setRange(0, maxRequests);
  }
  QChartView view;
  QChart* chart;
  QLineSeries *upper, *lower, *requests;
  QAreaSeries* area;
  QDateTimeAxis* time;
  QValueAxis *bytes, *count;
};

void BM_ChartsRepaint(benchmark::State& state) {
  ChartsView v;
  v.Fill(Data(int(state.range(0))).series);
  QCoreApplication::processEvents();
  for (auto _ : state) v.view.viewport()->repaint();
  state.counters["buckets"] = double(Data(int(state.range(0))).series.buckets.size());
}
BENCHMARK(BM_ChartsRepaint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ChartsNewSeries(benchmark::State& state) {
  ChartsView v;
  const TrafficSeries& s = Data(int(state.range(0))).series;
  for (auto _ : state) {
    v.Fill(s);
    QCoreApplication::processEvents();
    v.view.viewport()->repaint();
  }
}
BENCHMARK(BM_ChartsNewSeries)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
