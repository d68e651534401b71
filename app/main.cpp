// The viewer: the main window, then each log file named on the command line,
// in order, read in the format its name suggests. "--crash-report FILE" shows
// a crash report instead: the crash handler starts the program so when a
// fault cannot be recovered from.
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
#include "TextEncoding.h"
#include "Toolkit.h"

namespace {

constexpr const char* kNoDisplay = "qrlog: no display; `qrlog summary` and `qrlog split` work without one\n";

// The options Qt takes for itself out of the command line (with one dash or two).
constexpr const char* kQtValued[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                     "geometry", "qwindowtitle", "title", "qwindowicon", "icon", "session",
                                     "display", "style", "stylesheet", "qmljsdebugger"};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "testability", "nograb", "dograb", "sync"};

bool Listed(std::string_view name, const auto& names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

struct WindowArgs {
  std::vector<std::string> files;
  bool help = false;
  bool platformGiven = false;
  bool encodingGiven = false;
  std::string encoding;  // --encoding NAME: the logs' texts for this run
  std::string unknown;   // the first option nobody knows
};

// The window's command line: files, Qt's own options, "-h"/"--help"; "--" ends the options.
WindowArgs ScanWindowArgs(int argc, char** argv) {
  WindowArgs out;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options || arg.size() < 2 || arg[0] != '-') {
      out.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      out.help = true;
      continue;
    }
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    const size_t eq = name.find('=');
    const bool inlineValue = eq != std::string_view::npos;
    if (inlineValue) name = name.substr(0, eq);
    if (name == "encoding" && arg[1] == '-') {
      out.encodingGiven = true;
      if (inlineValue)
        out.encoding = std::string(arg.substr(arg.find('=') + 1));
      else if (i + 1 < argc)
        out.encoding = argv[++i];
      else if (out.unknown.empty())
        out.unknown = std::string(arg) + " without its NAME";
      continue;
    }
    if (Listed(name, kQtValued)) {
      if (name == "platform") out.platformGiven = true;
      if (!inlineValue && name != "qmljsdebugger") ++i;  // its value
      continue;
    }
    if (Listed(name, kQtFlags) && !inlineValue) continue;
    if (out.unknown.empty()) out.unknown = std::string(arg);
  }
  return out;
}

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
  // The report of a crashed run, before anything else: the viewer writes no
  // settings and no program log.
  if (argc >= 2 && std::strcmp(argv[1], "--crash-report") == 0) {
    if (argc != 3) return CommandLineUsageError("--crash-report takes one report file");
    if (!Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
      fputs("qrlog: no display to show the report on\n", stderr);
      return 1;
    }
    const int code = RunCrashReportViewer(argv[2]);
    if (code == 1) fprintf(stderr, "qrlog: %s is no crash report that can be read\n", argv[2]);
    return code;
  }
  // split, summary, --help and --version run without a display.
  bool handled = false;
  int code = RunCommandLine(argc, argv, &handled);
  if (handled) return code;

  const WindowArgs args = ScanWindowArgs(argc, argv);
  if (args.help) {
    char name[] = "qrlog";
    char help[] = "--help";
    char* helpArgv[] = {name, help, nullptr};
    return RunCommandLine(2, helpArgv, &handled);
  }
  if (!args.unknown.empty()) return CommandLineUsageError(("unknown option " + args.unknown).c_str());
  if (args.encodingGiven && !platform::EncodingKnown(args.encoding))
    return CommandLineUsageError(("unknown encoding " + args.encoding).c_str());
  if (!args.platformGiven && !Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
    fputs(kNoDisplay, stderr);
    return 1;
  }

  QtMessageHandler previous = qInstallMessageHandler(&StartupMessages);
  TApplication app(argc, argv);  // takes its own options out of argv
  qInstallMessageHandler(previous);
  app.setWindowIcon(QIcon(":/qrlog/256x256/qrlog.png"));  // built in from dist/icons
  app.setDesktopFileName("qrlog");  // Wayland shells take the name and icon from qrlog.desktop
  InstallWinToolkit();
  TMainFormHooks hooks;
  hooks.loadNames = &LoadAppNames;
  hooks.saveNames = &SaveAppNames;
  hooks.configure = &ConfigureApp;
  hooks.editNames = &EditAppNames;
  hooks.splitLogFile = &SplitLogFileCommand;
  TMainForm form(nullptr, hooks);
  if (args.encodingGiven) form.SetLogEncoding(args.encoding);
  CloseOnSignals(&form);
  form.show();
  QTimer::singleShot(0, &form, Guarded(&form, [&form, files = args.files] {
                       for (const std::string& file : files) form.LoadFile(file.c_str(), FormatOfFile(file.c_str()));
                     }));
  return app.exec();
}
