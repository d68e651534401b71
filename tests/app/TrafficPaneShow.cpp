// The traffic pane alone in a window titled "Traffic", for a look on a real
// display before it has its place in the main window:
//   traffic_pane_show LOG...              the lines of Squid native logs
//   traffic_pane_show --generate N DAYS   N lines of a busy proxy over DAYS days
// Once shown it prints "shown X Y WIDTH HEIGHT BUCKETS FIRST UNIT" (the plot
// in the window, the buckets, the first one's start in UTC seconds, the
// seconds of a unit) and "tab X Y" (the middle of the second tab); then
// "range FROM TO" (local times; TO is the first second after the range) for
// each drag across the chart, "cleared" for a double-click and "current N"
// when tab N is shown, each line flushed, so that a script driving it can
// follow.
#include <QApplication>
#include <QTabBar>
#include <QTimer>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "TrafficLines.h"
#include "TrafficPane.h"

namespace {

// Whole UTC seconds (first field), bytes (fifth), a hit when the result
// (fourth, before "/") names one; lines without them are passed over.
void ReadNative(const char* path, TrafficColumns& lines) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string time, elapsed, host, result, bytes;
    if (!(fields >> time >> elapsed >> host >> result >> bytes)) continue;
    char* end = nullptr;
    const long long seconds = strtoll(time.c_str(), &end, 10);
    if (end == time.c_str() || (*end && *end != '.')) continue;
    const long long size = strtoll(bytes.c_str(), &end, 10);
    if (end == bytes.c_str() || *end) continue;
    lines.AddLine(seconds, size, result.substr(0, result.find('/')).find("HIT") != std::string::npos);
  }
}

std::string Local(int64_t t) {
  return FormatCivil(CivilFromSeconds(t + LocalOffset(t)), true);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TrafficColumns lines;
  if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) {
    lines = TrafficBenchLines(std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]));
  } else if (argc >= 2) {
    for (int i = 1; i < argc; ++i) ReadNative(argv[i], lines);
  } else {
    std::fprintf(stderr, "usage: traffic_pane_show LOG... | --generate LINES DAYS\n");
    return 2;
  }
  TrafficPane pane;
  pane.setWindowTitle("Traffic");
  pane.resize(1000, 360);
  pane.SetTraffic(lines);
  QObject::connect(&pane, &TrafficPane::RangeSelected, [](qint64 from, qint64 to) {
    std::printf("range %s %s\n", Local(from).c_str(), Local(to).c_str());
    std::fflush(stdout);
  });
  QObject::connect(&pane, &TrafficPane::RangeCleared, [] {
    std::printf("cleared\n");
    std::fflush(stdout);
  });
  QObject::connect(&pane, &QTabWidget::currentChanged, [](int index) {
    std::printf("current %d\n", index);
    std::fflush(stdout);
  });
  pane.show();
  QTimer::singleShot(0, [&pane] {
    TrafficChart* chart = pane.Chart();
    const QRect plot(chart->mapTo(&pane, chart->PlotRect().topLeft()), chart->PlotRect().size());
    const TrafficSeries& s = chart->Series();
    const int64_t unit = s.unit == TrafficUnit::tuMinute ? 60
                         : s.unit == TrafficUnit::tuHour ? 3600
                         : s.unit == TrafficUnit::tuDay  ? 86400
                                                         : 7 * 86400 * s.weeks;
    std::printf("shown %d %d %d %d %zu %" PRId64 " %" PRId64 "\n", plot.x(), plot.y(), plot.width(), plot.height(),
                s.buckets.size(), s.buckets.empty() ? int64_t(0) : s.buckets.front().start, unit);
    const QPoint tab = pane.tabBar()->mapTo(&pane, pane.tabBar()->tabRect(1).center());
    std::printf("tab %d %d\n", tab.x(), tab.y());
    std::fflush(stdout);
  });
  return app.exec();
}
