// The virtual list with a three-column header: setting the row count, and one
// screenful painted after jumping to the end, for 10 and for 10,000,000 rows.
// The list stores nothing per row, so both sizes should cost the same; a count
// that needs a scroll bar pays once for updating it (1000 shows that part).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "BkList.h"

namespace {

struct ListUnderTest {
  ListUnderTest() {
    header.AddSection("Site", 200);
    header.AddSection("URL", 172);
    header.AddSection("Host", 150);
    list.SetOptions({bkoVirtual, bkoTrackItem, bkoColLines, bkoShowSelection});
    list.SetRowGrid(psClear);
    list.SetColGrid(psDot);
    list.SetItemHeight(14);
    list.SetHeader(&header);
    list.resize(560, 14 * 40 + 4);
    list.OnDrawItemSection = [](ZCustomBkList*, TCanvas& dc, int index, THeaderSection* s, const MyRect& r,
                                TOwnerDrawState) {
      char text[64];
      snprintf(text, sizeof text, "row %d col %d", index, s->Index());
      DrawTextTransparent(dc, r, text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
      return true;
    };
    list.show();
    QCoreApplication::processEvents();
  }
  THeaderControl header;
  ZBkList list;
};

void BM_SetItemsCount(benchmark::State& state) {
  ListUnderTest t;
  const int n = static_cast<int>(state.range(0));
  bool odd = false;
  for (auto _ : state) {
    t.list.SetItemsCountProp(odd ? n - 1 : n);
    odd = !odd;
  }
  QCoreApplication::processEvents();
}
BENCHMARK(BM_SetItemsCount)->Arg(10)->Arg(1000)->Arg(10'000'000)->Unit(benchmark::kMicrosecond);

void BM_JumpToEndAndPaint(benchmark::State& state) {
  ListUnderTest t;
  const int n = static_cast<int>(state.range(0));
  t.list.SetItemsCountProp(n);
  int painted = 0;
  t.list.OnDrawItemBk = [&painted](auto&&...) { return ++painted, false; };
  for (auto _ : state) {
    state.PauseTiming();
    t.list.SetItemIndex(0);
    painted = 0;
    state.ResumeTiming();
    t.list.SetItemIndex(n - 1);
    QImage frame = t.list.viewport()->grab().toImage();
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.counters["top"] = t.list.TopIndex();
  state.counters["rows_painted"] = painted;
}
// 40 rows fill the window exactly: the fair comparison for 10,000,000.
BENCHMARK(BM_JumpToEndAndPaint)->Arg(10)->Arg(40)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
