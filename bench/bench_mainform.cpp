// The main window with a log loaded and every record shown.
//   bench_mainform FILE          how long one repaint of a screenful of rows
//                                takes, at the top, in the middle and after a
//                                jump to the end
//   bench_mainform FILE --idle   the program's start: the window shown, FILE
//                                loaded from the event loop as the command line
//                                does, and the process ends at the first paint
//                                of the list once the event loop is idle again
//                                (time it from outside: /usr/bin/time)
// Runs offscreen unless a display platform is chosen.
#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BkList.h"
#include "MainForm.h"
#include "Toolkit.h"

namespace {

// Ends the process at the first paint of the list after the load, once the
// events that the load left behind have run.
class IdleAfterLoad : public QObject {
 public:
  explicit IdleAfterLoad(TMainForm& form) : form_(form) {}
  void Loaded() { loaded_ = true; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (loaded_ && event->type() == QEvent::Paint && !ending_) {
      ending_ = true;
      QTimer::singleShot(0, [this] {
        std::printf("idle: %d rows shown\n", form_.Model().ShownCount());
        std::fflush(stdout);
        _exit(0);  // what follows (tearing down) is not the start
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TMainForm& form_;
  bool loaded_ = false;
  bool ending_ = false;
};

int RunIdle(QApplication& app, const char* path) {
  TMainForm form;
  IdleAfterLoad idle(form);
  form.list->viewport()->installEventFilter(&idle);
  form.show();
  QTimer::singleShot(0, &form, [&] {
    form.LoadFile(path, FormatOfFile(path));
    idle.Loaded();
    form.list->viewport()->update();
  });
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_mainform FILE [--idle]\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  InstallWinToolkit();
  if (argc > 2 && std::strcmp(argv[2], "--idle") == 0) return RunIdle(app, argv[1]);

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
