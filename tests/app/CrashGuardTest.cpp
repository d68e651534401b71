// Faults inside the main window's commands, driven through the window system
// as a user drives them: the crash report window comes up; Ignore abandons
// the command and leaves the window working and its data consistent; Abort
// ends the program. A fault in event handling that no command guards is not
// taken by a command further out.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "AppFiles.h"
#include "Application.h"
#include "BkList.h"
#include "CrashChild.h"
#include "ExceptionInfoForm.h"
#include "HeaderControl.h"
#include "LongOperation.h"
#include "MainForm.h"
#include "MessageBox.h"
#include "MessagePump.h"
#include "PLog.h"
#include "ThreadStartHook.h"
#include "Toolkit.h"
#include "WinTestUtil.h"
#include "ZMenus.h"

namespace guardfault {

int* volatile g_null = nullptr;

// Faulting is what it is for; the undefined behaviour checks would stop it first.
__attribute__((noipa, no_sanitize("undefined"))) void WriteNull() { *g_null = 1; }

size_t Entries(const char* folder) {
  size_t n = 0;
  if (DIR* dir = opendir(folder)) {
    while (readdir(dir)) ++n;
    closedir(dir);
  }
  return n;
}
size_t Threads() { return Entries("/proc/self/task"); }
// The descriptors open on the file at path.
int OpenedAs(const std::string& path) {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    char target[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    n += length > 0 && std::string(target, size_t(length)) == path;
  }
  return n;
}

// Stands in for the message pump of long work (loads, filtering passes):
// once armed, it faults at the first call that finds the progress window on
// screen (and, with a step, saying it, while the threads number more than at
// the first such call when helpers is set). The second call waits out the
// progress period, so that the work shows its window at the next line.
struct Pump {
  MessagePumpHook previous = nullptr;
  bool armed = false;
  int calls = 0;
  int faultedAt = 0;  // the call that faulted
  const char* step = nullptr;
  bool helpers = false;
  size_t threads = 0;  // at the first call that found the window
};
Pump g_pump;

__attribute__((noipa)) void FaultingPump(WindowHandle control) {
  if (g_pump.previous) g_pump.previous(control);
  if (!g_pump.armed) return;
  ++g_pump.calls;
  const TZLongOperationForm* progress = TZLongOperationForm::Instance();
  if (progress && progress->isVisible()) {
    if (!g_pump.threads) g_pump.threads = Threads();
    const bool says = !g_pump.step || progress->txtText->text().contains(g_pump.step);
    if (says && (!g_pump.helpers || Threads() > g_pump.threads)) {
      g_pump.armed = false;
      g_pump.faultedAt = g_pump.calls;
      WriteNull();
    }
  }
  if (g_pump.calls == 2) std::this_thread::sleep_for(std::chrono::milliseconds(750));
}

// A handler of the window's own events that faults: no command guards it.
class FaultingReceiver : public QObject {
 public:
  static constexpr QEvent::Type kFault = QEvent::Type(QEvent::User + 7);
  bool event(QEvent* event) override {
    if (event->type() != kFault) return QObject::event(event);
    WriteNull();
    return true;
  }
};

}  // namespace guardfault

namespace {

using guardfault::g_pump;
using guardfault::OpenedAs;
using guardfault::Threads;

constexpr int kLines = 10;

// Ten requests: sites site0 ... site9, hosts 10.0.0.0 ... 10.0.0.9.
std::string TenRequests() {
  std::string text;
  for (int i = 0; i < kLines; ++i)
    text += "1199442030.000     10 10.0.0." + std::to_string(i) + " TCP_MISS/200 " + std::to_string(100 * (i + 1)) +
            " GET http://site" + std::to_string(i) + ".example/p.html - DIRECT/1.1.1.1 text/html\n";
  return text;
}

// Opens the menus on the way to item with clicks, then clicks item.
void ChooseMenu(TMainForm& form, ZMenuItem* item) {
  std::vector<ZMenuItem*> path;
  for (ZMenuItem* i = item; i && i->Parent(); i = i->Parent()) path.insert(path.begin(), i);
  ASSERT_FALSE(path.empty());
  QMenuBar* bar = form.ZMainMenu1->Bar();
  ClickAt(bar, bar->actionGeometry(path[0]->Action()).center());
  for (size_t k = 1; k < path.size(); ++k) {
    QMenu* menu = path[k - 1]->SubMenu();
    ASSERT_TRUE(WaitUntil([menu] { return menu->isVisible(); }));
    ClickAt(menu, menu->actionGeometry(path[k]->Action()).center());
  }
}

void ChooseFileIn(QDialog* d, const std::string& path) {
  auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(edit, nullptr);
  edit->setText(QString::fromStdString(path));
  EXPECT_TRUE(PressDialogButton(d, {QDialogButtonBox::Open}));
}

void ClickHeader(TMainForm& form, int section) {
  THeaderSection* s = form.header->Section(section);
  ClickAt(form.header, QPoint(s->Left() + s->Width() / 2, form.header->height() / 2));
}

// What the crash report window showed before its button was clicked.
struct CrashWindowSeen {
  int shown = 0;
  QString type;
  bool ignoreEnabled = false;
  int stackRows = 0;
};

// Clicks a button of the crash report window when it comes up.
std::function<void(QDialog*)> AnswerCrashWindow(CrashWindowSeen& seen, bool ignore) {
  return [&seen, ignore](QDialog* d) {
    auto* form = dynamic_cast<TVCLExceptionInfoForm*>(d);
    ASSERT_NE(form, nullptr) << d->windowTitle().toStdString();
    ++seen.shown;
    seen.type = form->txtType->text();
    seen.ignoreEnabled = form->btnMask->isEnabled();
    seen.stackRows = form->stackList->ItemsCount();
    Click(ignore ? form->btnMask : form->btnCancel);
  };
}

uint64_t SitesVisited(TMainForm& form) {
  uint64_t visited = 0;
  form.Model().GroupTree(1).Visit([&visited](ZBTreeBase* node, int) {
    visited += static_cast<Names*>(node)->object.visited;
    return true;
  });
  return visited;
}

// The symbols of a report's summary lines, in order.
std::vector<std::string> StackSymbols(const std::string& report) {
  std::vector<std::string> symbols;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Stack details:") break;
    if (line.rfind("Addr[", 0) != 0) continue;
    const size_t open = line.find(": \"", line.find('"') + 1);
    const size_t close = line.rfind("\" + ");
    if (open != std::string::npos && close != std::string::npos && close > open)
      symbols.push_back(line.substr(open + 3, close - open - 3));
  }
  return symbols;
}

// Each piece of chain names a symbol of the report, in this order.
void ExpectChain(const std::string& report, const std::vector<std::string>& chain) {
  const std::vector<std::string> symbols = StackSymbols(report);
  size_t at = 0;
  for (const std::string& piece : chain) {
    while (at < symbols.size() && symbols[at].find(piece) == std::string::npos) ++at;
    ASSERT_LT(at, symbols.size()) << "no " << piece << " in order in\n" << report;
    ++at;
  }
}

class CrashGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    platform::SetAppFolderOverride(Dir());
    SetLogPath(LogFile());
    g_pump = guardfault::Pump{};
    g_pump.previous = SetMessagePumpHook(guardfault::FaultingPump);
    std::ofstream(SourceLog(), std::ios::binary) << TenRequests();
  }
  void TearDown() override {
    SetMessagePumpHook(g_pump.previous);
    SetLogPath("");
    platform::SetAppFolderOverride("");
  }

  std::string Dir() const { return dir_.path().toStdString(); }
  std::string LogFile() const { return Dir() + "/PLog.log"; }
  std::string SourceLog() const { return Dir() + "/access.ten.log"; }
  std::vector<std::string> LoggedReports() const { return Reports(LogMessages(ReadText(LogFile()))); }

  static std::unique_ptr<TMainForm> Shown() {
    auto form = std::make_unique<TMainForm>();
    form->show();
    QCoreApplication::processEvents();
    return form;
  }
  ZMenuItem* SquidLoadItem(TMainForm& form) { return form.MenuItemByTag(1000 + kFormatSquid); }

  QTemporaryDir dir_;
};

TEST_F(CrashGuardTest, AFaultInALoadChosenFromTheMenuIsIgnoredAndTheWindowGoesOn) {
  auto form = Shown();
  CrashWindowSeen seen;
  {
    g_pump.armed = true;
    ModalScript dialogs({[&](QDialog* d) { ChooseFileIn(d, SourceLog()); }, AnswerCrashWindow(seen, true)});
    ChooseMenu(*form, SquidLoadItem(*form));
    ASSERT_TRUE(WaitUntil([&] { return dialogs.Ran() == 2 && !QApplication::activeModalWidget(); }));
  }
  ASSERT_EQ(seen.shown, 1);
  EXPECT_EQ(seen.type, "C0000005 \"ACCESS_VIOLATION\"");
  EXPECT_TRUE(seen.ignoreEnabled);
  EXPECT_GE(seen.stackRows, 5);

  // The load ended as a stopped one ends: what was read stays, merged into
  // the store and the trees, the list shows it, and the file is listed with
  // the lines read.
  const int read = g_pump.faultedAt - 1;
  ASSERT_GE(read, 1);
  ASSERT_LT(read, kLines);
  EXPECT_EQ(form->Model().RecordCount(), read);
  EXPECT_EQ(SitesVisited(*form), uint64_t(read));
  EXPECT_EQ(form->list->ItemsCount(), read);
  EXPECT_EQ(form->txtCount->text(), QString::number(read));
  EXPECT_EQ(form->cbItem->isVisible(), false);
  EXPECT_FALSE(form->Model().Updating());
  EXPECT_EQ(TZLongOperationForm::Instance(), nullptr) << "the progress window and its input fence are gone";
  ASSERT_EQ(form->Model().LoadedFiles().size(), 1u);
  const LoadedFile& file = form->Model().LoadedFiles()[0];
  EXPECT_TRUE(file.result.stopped);
  EXPECT_EQ(file.result.counts.accepted, read);
  EXPECT_EQ(file.lines, size_t(read));
  EXPECT_EQ(OpenedAs(SourceLog()), 0) << "the log is closed";

  // The next commands, by mouse: a sort by size, a collapse by site.
  ClickHeader(*form, 3);
  EXPECT_EQ(form->Model().SortMode(), 4);
  EXPECT_EQ(form->header->Section(3)->ImageIndex(), 0);
  const int rebuilds = form->Model().RebuildCount();
  ASSERT_TRUE(ChooseComboItem(form->cbCollapse, 1));
  EXPECT_EQ(form->Model().RebuildCount(), rebuilds + 1);
  EXPECT_EQ(form->Model().ShownCount(), read);
  ASSERT_TRUE(ChooseComboItem(form->cbCollapse, 0));

  // The same load again asks first, as for any file loaded, and runs to its end.
  {
    QString asked;
    ModalScript dialogs({[&](QDialog* d) { ChooseFileIn(d, SourceLog()); },
                         [&](QDialog* box) {
                           if (auto* label = box->findChild<QLabel*>(QStringLiteral("id%1").arg(IDMESSAGE)))
                             asked = label->text();
                           if (auto* yes = box->findChild<QPushButton*>(QStringLiteral("id%1").arg(IDYES))) Click(yes);
                         }});
    ChooseMenu(*form, SquidLoadItem(*form));
    ASSERT_TRUE(WaitUntil([&] { return dialogs.Ran() == 2 && form->Model().RecordCount() == kLines; }));
    EXPECT_EQ(asked.toStdString(), SourceLog() + " is already loaded. Load it again (its sizes will count twice)?");
  }
  EXPECT_EQ(SitesVisited(*form), uint64_t(read + kLines));
  EXPECT_EQ(form->txtCount->text(), QString::number(kLines));
  // Nothing is left counted as running: the close goes through at once.
  EXPECT_TRUE(form->close());
  EXPECT_EQ(form->Link(), nullptr);

  const std::string log = LogMessages(ReadText(LogFile()));
  EXPECT_NE(log.find("VCL.ExceptionFilter returns IGNORE"), std::string::npos) << log;
  const std::vector<std::string> reports = LoggedReports();
  ASSERT_EQ(reports.size(), 1u) << log;
  EXPECT_NE(reports[0].find("Attempt to WRITE at address 0000000000000000"), std::string::npos);
  ExpectChain(reports[0], {"guardfault::WriteNull", "guardfault::FaultingPump", "ReadLog", "LogModel::Load",
                           "TMainForm::ReadFile", "TMainForm::idLoad"});
}

// A fault in the merge that follows the read, with a helper thread at work on
// the other half of a sort, or while the trees take their counts: after
// Ignore the model is as it was before the load, the file not listed, no
// helper left running and no file left open; the same load again is whole.
TEST_F(CrashGuardTest, AFaultInTheMergeOfALoadIsIgnoredAndTheModelIsAsBeforeTheLoad) {
  // Enough requests that the merge runs on two cores and for a while.
  const std::string big = Dir() + "/access.big.log";
  {
    std::ofstream out(big, std::ios::binary);
    for (int i = 0; i < 40000; ++i)
      out << 1199442030 + i << ".000 5 10.1." << (i * 7 % 9000) / 250 << "." << (i * 7 % 9000) % 250
          << " TCP_MISS/200 " << 100 + i % 977 << " GET http://site" << i * 13 % 3000 << ".example/p" << i % 37
          << " - DIRECT/1.1.1.1 text/html\n";
  }
  auto form = Shown();
  auto loadByMenu = [&](const std::string& path, std::vector<std::function<void(QDialog*)>> more) {
    std::vector<std::function<void(QDialog*)>> acts{[path](QDialog* d) { ChooseFileIn(d, path); }};
    for (auto& act : more) acts.push_back(std::move(act));
    const size_t count = acts.size();
    ModalScript dialogs(std::move(acts));
    ChooseMenu(*form, SquidLoadItem(*form));
    return WaitUntil([&] { return dialogs.Ran() == count && !QApplication::activeModalWidget() && !form->Model().Loading(); },
                     20000);
  };
  ASSERT_TRUE(loadByMenu(SourceLog(), {}));
  ASSERT_EQ(form->Model().RecordCount(), kLines);
  struct Case {
    const char* step;
    bool helpers;
  } cases[] = {{"Sorting", true}, {"Merging", true}, {"Counting", false}, {"Sorting", false}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.helpers ? ", a helper at work" : ""));
    CrashWindowSeen seen;
    g_pump = guardfault::Pump{g_pump.previous};
    g_pump.step = c.step;
    g_pump.helpers = c.helpers;
    g_pump.armed = true;
    ASSERT_TRUE(loadByMenu(big, {AnswerCrashWindow(seen, true)}));
    ASSERT_EQ(seen.shown, 1);
    ++round;
    EXPECT_EQ(form->Model().RecordCount(), kLines);
    EXPECT_EQ(SitesVisited(*form), uint64_t(kLines));
    EXPECT_EQ(form->list->ItemsCount(), kLines);
    EXPECT_EQ(form->txtCount->text(), QString::number(kLines));
    ASSERT_EQ(form->Model().LoadedFiles().size(), 1u) << "the file is not listed";
    EXPECT_FALSE(form->Model().Updating());
    EXPECT_EQ(TZLongOperationForm::Instance(), nullptr);
    EXPECT_EQ(Threads(), g_pump.threads) << "no helper outlives the fault";
    EXPECT_EQ(OpenedAs(big), 0) << "the file is closed";
  }
  // Not listed, so not asked about: loaded whole.
  g_pump.armed = false;
  ASSERT_TRUE(loadByMenu(big, {}));
  LogModel reference;
  reference.RestoreModes(0, 0, 0);
  reference.Load(kFormatSquid, SourceLog().c_str());
  reference.Load(kFormatSquid, big.c_str());
  EXPECT_EQ(form->Model().RecordCount(), reference.RecordCount());
  EXPECT_EQ(SitesVisited(*form), uint64_t(kLines + 40000));
  EXPECT_EQ(form->Model().LoadedFiles().size(), 2u);
  EXPECT_TRUE(form->close());

  const std::vector<std::string> reports = LoggedReports();
  ASSERT_EQ(reports.size(), size_t(round));
  ExpectChain(reports[0], {"guardfault::WriteNull", "guardfault::FaultingPump", "OnTwoCores", "LogModel::LoadNow",
                           "TMainForm::ReadFile", "TMainForm::idLoad"});
}

TEST_F(CrashGuardTest, AFaultInAFilteringPassIsIgnoredAndTheModelIsLeftAsATerminatedPassLeavesIt) {
  auto form = Shown();
  form->LoadFile(SourceLog().c_str(), kFormatSquid);
  ASSERT_EQ(form->Model().RecordCount(), kLines);
  ASSERT_TRUE(ChooseComboItem(form->cbGroup, 1));  // filter by site, "<do not filter>"
  CrashWindowSeen seen;
  {
    g_pump.armed = true;
    ModalScript dialogs({AnswerCrashWindow(seen, true)});
    EXPECT_TRUE(ChooseComboItem(form->cbCollapse, 1));
    ASSERT_TRUE(WaitUntil([&] { return dialogs.Ran() == 1 && !QApplication::activeModalWidget(); }));
  }
  ASSERT_EQ(seen.shown, 1);
  const int checked = g_pump.faultedAt - 1;
  ASSERT_GE(checked, 1);
  ASSERT_LT(checked, kLines);
  // Collapsed as chosen, the filter value back to "<do not filter>", the
  // rows the pass had made, the list and the totals following them.
  EXPECT_FALSE(form->Model().Updating());
  EXPECT_EQ(form->Model().CollapseMode(), 1);
  EXPECT_EQ(form->cbCollapse->currentIndex(), 1);
  EXPECT_EQ(form->Model().GroupItem(), 0);
  EXPECT_EQ(form->cbItem->currentIndex(), 0);
  EXPECT_EQ(form->Model().ShownCount(), checked);
  EXPECT_EQ(form->list->ItemsCount(), checked);
  EXPECT_EQ(form->txtFiltered->text(), QString::number(checked));
  EXPECT_EQ(TZLongOperationForm::Instance(), nullptr);

  // The next command rebuilds in full.
  const int rebuilds = form->Model().RebuildCount();
  ASSERT_TRUE(ChooseComboItem(form->cbCollapse, 2));
  EXPECT_EQ(form->Model().RebuildCount(), rebuilds + 1);
  EXPECT_EQ(form->Model().ShownCount(), kLines);  // ten addresses
  ASSERT_TRUE(ChooseComboItem(form->cbItem, 1));
  EXPECT_EQ(form->Model().ShownCount(), 1);
  EXPECT_TRUE(form->close());

  const std::vector<std::string> reports = LoggedReports();
  ASSERT_EQ(reports.size(), 1u);
  ExpectChain(reports[0], {"guardfault::FaultingPump", "LogModel::RunPass", "LogModel::RebuildView",
                           "TMainForm::cbCollapseChange"});
}

TEST_F(CrashGuardTest, AFaultInACommandTypedAtTheKeyboardIsIgnoredAndTheNextShortcutWorks) {
  TMainFormHooks hooks;
  int configured = 0;
  hooks.configure = [&](TMainForm&) {
    if (++configured == 1) guardfault::WriteNull();
  };
  auto form = std::make_unique<TMainForm>(nullptr, hooks);
  form->show();
  QCoreApplication::processEvents();
  CrashWindowSeen seen;
  {
    ModalScript dialogs({AnswerCrashWindow(seen, true)});
    TypeKey(form->list, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([&] { return dialogs.Ran() == 1 && !QApplication::activeModalWidget(); }));
  }
  EXPECT_EQ(seen.shown, 1);
  EXPECT_EQ(configured, 1);
  const bool names = form->UseNames();
  TypeKey(form->list, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(form->UseNames(), !names);
  TypeKey(form->list, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(configured, 2);
  EXPECT_TRUE(form->close()) << "the busy count went back";
  const std::vector<std::string> reports = LoggedReports();
  ASSERT_EQ(reports.size(), 1u);
  ExpectChain(reports[0], {"guardfault::WriteNull", "TMainForm::idConfigure"});
}

// ---- in a child process, which the answers end

TEST_F(CrashGuardTest, AbortInTheCrashWindowEndsTheProgramAtOnce) {
  TempFolder folder;
  ChildEnd end = RunChild(folder, [&] {
    auto form = Shown();
    CrashWindowSeen seen;
    g_pump.armed = true;
    ModalScript dialogs({[&](QDialog* d) { ChooseFileIn(d, SourceLog()); }, AnswerCrashWindow(seen, false)});
    ChooseMenu(*form, SquidLoadItem(*form));
    WaitUntil([] { return false; }, 5000);
    LogMessage("TEST went on");
  });
  ASSERT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.log;
  EXPECT_EQ(end.code, 0) << end.log;
  EXPECT_EQ(end.log.find("\nTEST went on\n"), std::string::npos);
  EXPECT_NE(end.log.find("Programm terminated in cause of exception\nVCL.ExceptionFilter ABORT\n"), std::string::npos)
      << end.log;
  EXPECT_EQ(Reports(end.log).size(), 1u) << end.log;
}

// A command that pumps messages (as every long one does) is no recovery
// point for the handlers of the events it dispatches: a fault there must not
// jump back over the dispatch into the command.
TEST_F(CrashGuardTest, AFaultInAnEventNoCommandGuardsEndsTheProgramEvenInsideACommand) {
  TempFolder folder;
  ChildEnd end = RunChild(folder, [&] {
    guardfault::FaultingReceiver receiver;
    TMainFormHooks hooks;
    hooks.configure = [&](TMainForm&) {
      QCoreApplication::postEvent(&receiver, new QEvent(guardfault::FaultingReceiver::kFault));
      QCoreApplication::processEvents();
      LogMessage("TEST the command went on");
    };
    auto form = std::make_unique<TMainForm>(nullptr, hooks);
    form->show();
    QCoreApplication::processEvents();
    // Were the fault taken by the command, its window would be answered.
    CrashWindowSeen seen;
    ModalScript dialogs({AnswerCrashWindow(seen, true)});
    TypeKey(form->list, Qt::Key_F, Qt::ControlModifier);
    LogMessage("TEST went on");
  });
  ASSERT_FALSE(end.exited) << end.log;
  EXPECT_EQ(end.signal, SIGSEGV);
  EXPECT_EQ(end.log.find("\nTEST the command went on\n"), std::string::npos) << end.log;
  EXPECT_EQ(end.log.find("\nTEST went on\n"), std::string::npos);
  EXPECT_NE(end.log.find("VCL.ExceptionFilter no recovery point"), std::string::npos) << end.log;
  EXPECT_EQ(end.log.find("returns IGNORE"), std::string::npos);
  const std::vector<std::string> reports = Reports(end.log);
  ASSERT_EQ(reports.size(), 1u) << end.log;
  ExpectChain(reports[0], {"guardfault::WriteNull", "guardfault::FaultingReceiver::event", "TApplication::notify",
                           "TMainForm::idConfigure"});
}

// ---- the component and the report viewer

TEST(CrashHandlerComponentTest, TheMainWindowCarriesTheHandlerWithAllEightOptionsForItsLife) {
  ASSERT_EQ(ExceptionInstallCount(), 0);
  {
    TMainForm form;
    EXPECT_EQ(ExceptionInstallCount(), 1);
    EXPECT_TRUE(ExceptionHandlersInstalled());
    EXPECT_EQ(form.ZExceptionDialog1.Options(), kAllExceptOptions);
    // 0x3180 and one bit per member.
    EXPECT_EQ(ExceptionOptionsWord(), 0x37BFu);
    EXPECT_NE(CurrentThreadStartHook(), nullptr);
  }
  EXPECT_EQ(ExceptionInstallCount(), 0);
  EXPECT_FALSE(ExceptionHandlersInstalled());
  EXPECT_EQ(CurrentThreadStartHook(), nullptr);
}

// The viewer the handler starts is the program itself; it writes nothing
// beside itself, neither settings nor a program log.
TEST(CrashReportViewerTest, TheProgramSaysWhatItCannotShowAndWritesNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string folder = dir.path().toStdString();
  ASSERT_TRUE(QFile::copy(QRLOG_PROGRAM, dir.filePath("qrlog")));
  std::ofstream(folder + "/cut.trap") << "Exception C0000005 \"ACCESS_VIOLATION\" at\n";
  struct Row {
    const char* args;
    int code;
    const char* message;
  } rows[] = {
      {"--crash-report", 2, "qrlog: --crash-report takes one report file\n"},
      {"--crash-report missing.trap", 1, "qrlog: missing.trap is no crash report that can be read\n"},
      {"--crash-report cut.trap", 1, "qrlog: cut.trap is no crash report that can be read\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const std::string command = "cd '" + folder + "' && env QT_QPA_PLATFORM=offscreen ./qrlog " + row.args +
                                " 2>err </dev/null >/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.code);
    const std::string err = ReadText(folder + "/err");
    EXPECT_EQ(err.rfind(row.message, 0), 0u) << err;
  }
  QStringList left = QDir(dir.path()).entryList(QDir::Files);
  left.sort();
  EXPECT_EQ(left, QStringList({"cut.trap", "err", "qrlog"}));
}

}  // namespace

int main(int argc, char** argv) {
  UseQuietOffscreenPlatform();
  ::testing::InitGoogleTest(&argc, argv);
  // A fault nothing recovers from writes its report and ends the run; the
  // report viewer would be this program.
  SetCrashViewer("/bin/true");
  TApplication app(argc, argv);
  InstallWinToolkit();
  return RUN_ALL_TESTS();
}
