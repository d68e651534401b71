// The viewer: the main window, then each log file named on the command line,
// in order, read in the format its name suggests.
#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <exception>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ConfigDialog.h"
#include "MainForm.h"
#include "MyString.h"
#include "NamesDialog.h"
#include "Questions.h"
#include "SplitDialogs.h"
#include "Toolkit.h"

namespace {

// An exception that escapes a command is shown, and the program goes on.
class TApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const MyString& e) {
      ErrorMessage(nullptr, "%s", e.Text());
    } catch (const std::exception& e) {
      ErrorMessage(nullptr, "%s", e.what());
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // split, summary, --help and --version run without a display.
  bool handled = false;
  int code = RunCommandLine(argc, argv, &handled);
  if (handled) return code;

  TApplication app(argc, argv);  // takes its own options out of argv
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
  CloseOnSignals(&form);
  form.show();
  const std::vector<std::string> files(argv + 1, argv + argc);
  QTimer::singleShot(0, &form, [&form, files] {
    for (const std::string& file : files) form.LoadFile(file.c_str(), FormatOfFile(file.c_str()));
  });
  return app.exec();
}
