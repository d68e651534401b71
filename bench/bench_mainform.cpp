// The main window with a log loaded and every record shown: how long one
// repaint of a screenful of rows takes, at the top, in the middle and after a
// jump to the end. Runs offscreen unless a display platform is chosen.
//   bench_mainform FILE
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "BkList.h"
#include "MainForm.h"
#include "Toolkit.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_mainform FILE\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  InstallWinToolkit();
  TMainForm form;
  form.resize(1000, 800);
  form.show();
  form.LoadFile(argv[1], kFormatSquid);
  QApplication::processEvents();

  ZBkList* list = form.list;
  int count = form.Model().ShownCount();
  int rows = list->viewport()->height() / 14;
  std::printf("%d rows shown, %d visible\n", count, rows);
  for (int top : {0, count / 2, count - 1}) {
    list->SetTopIndex(top);
    constexpr int kRepaints = 50;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRepaints; ++i) list->viewport()->repaint();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRepaints;
    std::printf("repaint at row %-8d %6.2f ms\n", list->TopIndex(), ms);
  }
  return 0;
}
