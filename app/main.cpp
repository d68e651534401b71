// The viewer: the main window, then each log file named on the command line,
// in order, read in the format its name suggests. "--crash-report FILE" shows
// a crash report instead: the crash handler starts the program so when a
// fault cannot be recovered from. The commands run without a window.
#include <unistd.h>

#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "Application.h"
#include "CommandLine.h"
#include "ConfigDialog.h"
#include "ExceptionInfoForm.h"
#include "MainForm.h"
#include "NamesDialog.h"
#include "SplitDialogs.h"
#include "Toolkit.h"

namespace {

constexpr const char* kNoDisplay = "qrlog: no display; `qrlog summary` and `qrlog split` work without one\n";

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

bool gDisplayRefused = false;

// While the application connects to the display: a display that cannot be
// reached ends the start with one line instead of Qt's abort.
void StartupMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    if (gDisplayRefused)
      fputs(kNoDisplay, stderr);
    else
      fprintf(stderr, "qrlog: %s\n", message.section('\n', 0, 0).toLocal8Bit().constData());
    fflush(stderr);
    _exit(1);
  }
  if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) {
    if (message.contains("could not connect to display")) gDisplayRefused = true;
    return;
  }
  fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
  // split, summary, --help, --version and a mistyped command run without a display.
  bool handled = false;
  const int code = RunCommandLine(argc, argv, &handled);
  if (handled) return code;
  WindowArgs args;
  if (const int done = ParseWindowArgs(argc, argv, &args); done >= 0) return done;

  // The report of a crashed run: the viewer writes no settings and no program log.
  if (!args.crashReport.empty()) {
    if (!args.platformGiven && !Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
      fputs("qrlog: no display to show the report on\n", stderr);
      return 1;
    }
    const int shown = RunCrashReportViewer(args.crashReport.c_str());
    if (shown == 1) fprintf(stderr, "qrlog: %s is no crash report that can be read\n", args.crashReport.c_str());
    return shown;
  }
  if (!args.platformGiven && !Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
    fputs(kNoDisplay, stderr);
    return 1;
  }

  QtMessageHandler previous = qInstallMessageHandler(&StartupMessages);
  TApplication app(argc, argv);  // takes its own options out of argv
  qInstallMessageHandler(previous);
  app.setWindowIcon(QIcon(":/qrlog/256x256/qrlog.png"));  // built in from dist/icons
  app.setDesktopFileName("io.github.qrlog.qrlog");  // Wayland shells take the name and icon from its desktop entry
  InstallWinToolkit();
  TMainFormHooks hooks;
  hooks.loadNames = &LoadAppNames;
  hooks.saveNames = &SaveAppNames;
  hooks.configure = &ConfigureApp;
  hooks.editNames = &EditAppNames;
  hooks.splitLogFile = &SplitLogFileCommand;
  TMainForm form(nullptr, hooks);
  if (!args.encoding.empty()) form.SetLogEncoding(args.encoding);
  CloseOnSignals(&form);
  form.show();
  QTimer::singleShot(0, &form, Guarded(&form, [&form, files = args.files] {
                       for (const std::string& file : files) form.LoadFile(file.c_str(), FormatOfFile(file.c_str()));
                     }));
  return app.exec();
}
