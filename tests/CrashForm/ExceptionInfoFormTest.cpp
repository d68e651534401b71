// The crash report window, offscreen: filled from a real three-entry stack,
// driven with clicks through the window system.
#include "ExceptionInfoForm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "BkList.h"
#include "HeaderControl.h"
#include "PathUtil.h"
#include "ReportParser.h"
#include "ZWindow.h"

namespace formtest {

struct Registers {
  uintptr_t rip, rbp, rsp;
};

__attribute__((noipa)) int Innermost(CallStack& stack) {
  Registers r;
  asm volatile("lea 0(%%rip), %0\n\tmov %%rbp, %1\n\tmov %%rsp, %2" : "=r"(r.rip), "=r"(r.rbp), "=r"(r.rsp));
  volatile int result = UnwindCallStack(&stack, r.rip, r.rbp, r.rsp);
  return result;
}
__attribute__((noipa)) int Middle(CallStack& stack) {
  int result = Innermost(stack);
  return result + 1;
}
__attribute__((noipa)) int Outer(CallStack& stack) {
  int result = Middle(stack);
  return result + 1;
}

}  // namespace formtest

namespace {

std::string g_printed;
int Print(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_printed += text;
  return n;
}

// The three innermost frames of a real walk, with code and stack words.
std::unique_ptr<CallStack> ThreeEntries() {
  auto all = std::make_unique<CallStack>();
  all->options = kExcAllOptions & ~kStackTrace;
  formtest::Outer(*all);
  auto three = std::make_unique<CallStack>();
  three->options = all->options;
  for (int i = 0; i < 3 && i < all->Count(); ++i) three->Append((*all)[i]);
  return three;
}

EXCEPTION_RECORD AccessViolation() {
  EXCEPTION_RECORD r{};
  r.ExceptionCode = 0xC0000005;
  r.ExceptionAddress = 0x401000;
  r.NumberParameters = 2;
  r.ExceptionInformation[0] = 1;
  r.ExceptionInformation[1] = 0x10;
  r.SignalCode = 1;
  return r;
}

QPoint RowCenter(QWidget* form, ZBkList* list, int row) {
  MyRect r = list->ItemRect(row);
  return list->viewport()->mapTo(form, QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
}

// Whether any pixel of the area has the colour.
bool HasColor(const QImage& image, QRect area, QColor color) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.rect().contains(x, y) && QColor(image.pixel(x, y)) == color) return true;
  return false;
}

class CrashForm : public ::testing::Test {
 protected:
  void SetUp() override { SetExceptionOptionsWord(kExcAllOptions); }
  void Show(TVCLExceptionInfoForm& form) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  void Click(TVCLExceptionInfoForm& form, QPoint p) {
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, p);
    QApplication::processEvents();
  }
};

TEST_F(CrashForm, ThreeEntriesShowTheSecondsCodeWithItsReturnAddress) {
  auto stack = ThreeEntries();
  ASSERT_EQ(stack->Count(), 3);
  EXCEPTION_RECORD ex = AccessViolation();
  CONTEXT context{};
  TVCLExceptionInfoForm form;
  form.Fill(&ex, &context, stack.get());
  Show(form);
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Ошибка программы..."));
  EXPECT_EQ(form.txtType->text(), "C0000005 \"ACCESS_VIOLATION\"");
  EXPECT_EQ(form.txtAddr->text(), "0000000000401000");
  EXPECT_FALSE(form.txtPlace->text().isEmpty());
  EXPECT_TRUE(form.wndStack->isVisible());
  EXPECT_EQ(form.stackList->ItemsCount(), 3);
  EXPECT_EQ(form.codeList->ItemsCount(), 0);

  Click(form, RowCenter(&form, form.stackList, 1));
  ASSERT_EQ(form.stackList->ItemIndex(), 1);
  const auto& code = form.CodeList(1);
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(form.codeList->ItemsCount(), int(code.size()));
  EXPECT_EQ(form.stackDataList->ItemsCount(), 10);
  // The caller's entry holds a return address: the instruction there is the
  // one marked, right after the call.
  int current = -1;
  for (size_t i = 0; i < code.size(); ++i)
    if (code[i].current) {
      EXPECT_EQ(current, -1) << "one current instruction";
      current = int(i);
    }
  ASSERT_GT(current, 0);
  EXPECT_EQ(code[size_t(current)].address, (*stack)[1].address);
  EXPECT_EQ(code[size_t(current)].offset, 0);
  EXPECT_EQ(std::string(code[size_t(current) - 1].text).rfind("call", 0), 0u) << code[size_t(current) - 1].text;

  // Drawn with the light green background; its neighbour is not.
  form.codeList->SetTopIndex(std::max(0, current - 2));
  QApplication::processEvents();
  QImage shot = form.codeList->viewport()->grab().toImage();
  MyRect row = form.codeList->ItemRect(current);
  MyRect other = form.codeList->ItemRect(current + 1);
  QColor green(0xA9, 0xDF, 0xA2);
  EXPECT_TRUE(HasColor(shot, QRect(row.Left + 2, row.Top + 2, 40, row.Height() - 4), green));
  EXPECT_FALSE(HasColor(shot, QRect(other.Left + 2, other.Top + 2, 40, other.Height() - 4), green));
}

TEST_F(CrashForm, ForwardReferenceDrawsItsArrow) {
  auto stack = ThreeEntries();
  EXCEPTION_RECORD ex = AccessViolation();
  TVCLExceptionInfoForm form;
  form.Fill(&ex, nullptr, stack.get());
  Show(form);
  int entry = -1, row = -1;
  for (int e = 0; e < 3 && row < 0; ++e) {
    const auto& code = form.CodeList(e);
    for (size_t i = 0; i < code.size(); ++i)
      if (std::strncmp(code[i].reference, "\xE2\x86\x93", 3) == 0) {
        entry = e;
        row = int(i);
        break;
      }
  }
  ASSERT_GE(row, 0) << "no forward reference in three entries";
  Click(form, RowCenter(&form, form.stackList, entry));
  form.codeList->SetTopIndex(row);
  QApplication::processEvents();
  QImage shot = form.codeList->viewport()->grab().toImage();
  MyRect r = form.codeList->ItemRect(row);
  // The reference column starts after the address (180) and code (322) columns.
  int left = r.Left + 180 + 322;
  EXPECT_TRUE(HasColor(shot, QRect(left, r.Top, 13, r.Height()), QColor(0, 0, 128)));
  // A row without a reference has no arrow there.
  const auto& code = form.CodeList(entry);
  for (size_t i = 0; i < code.size(); ++i) {
    if (code[i].reference[0]) continue;
    form.codeList->SetTopIndex(int(i));
    QApplication::processEvents();
    shot = form.codeList->viewport()->grab().toImage();
    MyRect plain = form.codeList->ItemRect(int(i));
    EXPECT_FALSE(HasColor(shot, QRect(left, plain.Top, 13, plain.Height()), QColor(0, 0, 128)));
    break;
  }
}

TEST_F(CrashForm, WithoutAStackOnlyTheUpperPanel) {
  EXCEPTION_RECORD ex{};
  ex.ExceptionCode = 0xC0000094;
  TVCLExceptionInfoForm form;
  form.Fill(&ex, nullptr, nullptr);
  Show(form);
  EXPECT_FALSE(form.wndStack->isVisible());
  EXPECT_EQ(form.height(), 200);
  EXPECT_TRUE(form.txtPlace->text().isEmpty());
  EXPECT_EQ(form.txtType->text(), "C0000094 \"INTEGER_DIVIDE_BY_ZERO\"");
}

TEST_F(CrashForm, IgnoreAndEscapeAnswerFive) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape);
    EXCEPTION_RECORD ex = AccessViolation();
    TVCLExceptionInfoForm form;
    form.Fill(&ex, nullptr, nullptr);
    QTimer::singleShot(0, &form, [&] {
      if (!QTest::qWaitForWindowExposed(&form)) return;
      if (escape) {
        QTest::keyClick(form.windowHandle(), Qt::Key_Escape);
      } else {
        QPoint p = form.btnMask->mapTo(&form, form.btnMask->rect().center());
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, p);
      }
    });
    EXPECT_EQ(form.exec(), kModalIgnore);
  }
}

// The window is made once and refilled for every fault. A click on Ignore
// gave that button the focus, and with it the default: Enter at the next
// fault ignored it. Abort stays the default and has the focus at each fill.
TEST_F(CrashForm, AbortStaysTheDefaultAfterIgnoreWasClicked) {
  EXCEPTION_RECORD ex = AccessViolation();
  TVCLExceptionInfoForm form;
  form.Fill(&ex, nullptr, nullptr);
  QTimer::singleShot(0, &form, [&] {
    if (!QTest::qWaitForWindowExposed(&form)) return;
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, form.btnMask->mapTo(&form, form.btnMask->rect().center()));
  });
  ASSERT_EQ(form.exec(), kModalIgnore);

  form.Fill(&ex, nullptr, nullptr);
  bool abortDefault = false, ignoreDefault = true, abortFocused = false;
  QTimer::singleShot(0, &form, [&] {
    if (!QTest::qWaitForWindowExposed(&form)) return;
    abortDefault = form.btnCancel->isDefault();
    ignoreDefault = form.btnMask->isDefault();
    abortFocused = form.focusWidget() == form.btnCancel;
    QTest::keyClick(form.windowHandle(), Qt::Key_Escape);
  });
  EXPECT_EQ(form.exec(), kModalIgnore);
  EXPECT_TRUE(abortDefault);
  EXPECT_FALSE(ignoreDefault);
  EXPECT_TRUE(abortFocused);
}

// Sized to what it shows: every frame of the stack, the module's name
// beside its handle, and a click on a frame scrolls its code to the
// instruction of the frame.
TEST_F(CrashForm, TheWindowFitsItsStackAndTheCodeListShowsTheFramesInstruction) {
  auto stack = ThreeEntries();
  EXCEPTION_RECORD ex = AccessViolation();
  TVCLExceptionInfoForm form;
  form.Fill(&ex, nullptr, stack.get());
  Show(form);
  QApplication::processEvents();
  const QFontMetrics metrics(form.stackList->Font().ToQFont());
  THeaderSection* module = form.stackList->Header()->Section(1);
  for (int i = 0; i < stack->Count(); ++i) {
    const StackEntry& e = (*stack)[i];
    char text[600];
    snprintf(text, sizeof text, "%016lX \"%s\"+%08lX", e.hModule, NameOf(e.module), e.fileOffset);
    EXPECT_LE(metrics.horizontalAdvance(QString::fromUtf8(text)) + 10, module->Width()) << text;
  }
  EXPECT_GE(form.stackList->viewport()->height(), stack->Count() * form.stackList->ItemHeight())
      << "every frame in view";
  EXPECT_GE(form.stackDataList->viewport()->height(), kStackWordCount * form.stackDataList->ItemHeight());
  const QRect screen = form.screen()->availableGeometry();
  EXPECT_LE(form.frameGeometry().width(), screen.width());
  EXPECT_LE(form.frameGeometry().height(), screen.height());

  for (int entry : {1, 2}) {
    SCOPED_TRACE(entry);
    Click(form, RowCenter(&form, form.stackList, entry));
    ASSERT_EQ(form.stackList->ItemIndex(), entry);
    const auto& code = form.CodeList(entry);
    int current = -1;
    for (size_t i = 0; i < code.size(); ++i)
      if (code[i].current) current = int(i);
    ASSERT_GT(current, 0);
    const int rows = form.codeList->viewport()->height() / form.codeList->ItemHeight();
    EXPECT_GE(current, form.codeList->TopIndex());
    EXPECT_LT(current, form.codeList->TopIndex() + rows) << "the highlighted instruction is in view";
  }
}

TEST_F(CrashForm, SaveWritesTheReportAndTheViewerShowsIt) {
  auto stack = ThreeEntries();
  EXCEPTION_RECORD ex = AccessViolation();
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  context.Rip = 0x401000;
  TVCLExceptionInfoForm form;
  form.Fill(&ex, &context, stack.get());
  std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qrlog-form-test.trap";
  form.SetSavePath(QString::fromStdString(path));
  Show(form);
  QPoint save = form.btnSave->mapTo(&form, form.btnSave->rect().center());
  Click(form, save);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path.c_str());
  g_printed.clear();
  WriteExceptionReportTo(Print, &ex, &context, stack.get());
  EXPECT_EQ(text.str(), g_printed);

  // The viewer reads it back: the same rows and code, no Ignore.
  ParsedReport report;
  ASSERT_TRUE(ParseExceptionReport(text.str(), report));
  TVCLExceptionInfoForm viewer;
  viewer.FillFromReport(report);
  Show(viewer);
  EXPECT_FALSE(viewer.btnMask->isEnabled());
  EXPECT_EQ(viewer.stackList->ItemsCount(), 3);
  EXPECT_EQ(viewer.txtType->text(), form.txtType->text());
  for (int e = 0; e < 3; ++e) {
    SCOPED_TRACE(e);
    const auto& live = form.CodeList(e);
    const auto& read = viewer.CodeList(e);
    // The report prints a run of one repeated byte (padding) as one line,
    // "db XXh dup (N)", where the window lists each instruction of the run.
    size_t i = 0;
    for (const OPCodeInfo& op : read) {
      ASSERT_LT(i, live.size()) << op.text;
      EXPECT_EQ(op.address, live[i].address) << op.text;
      int run = 0;
      if (std::sscanf(op.text, "db %*xh dup (%d)", &run) == 1) {
        while (i < live.size() && live[i].address < op.address + uint64_t(run)) ++i;
        continue;
      }
      EXPECT_EQ(op.current, live[i].current);
      EXPECT_STREQ(op.reference, live[i].reference);
      ++i;
    }
    EXPECT_EQ(i, live.size());
  }
}

// A link planted where the report is saved is replaced by the report; the
// file it names keeps its bytes.
TEST_F(CrashForm, SaveNeverWritesThroughALinkInPlaceOfTheReport) {
  auto stack = ThreeEntries();
  EXCEPTION_RECORD ex = AccessViolation();
  TVCLExceptionInfoForm form;
  form.Fill(&ex, nullptr, stack.get());
  char folder[] = "/tmp/qrlog-form-link-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string victim = std::string(folder) + "/precious", path = std::string(folder) + "/saved.trap";
  std::ofstream(victim) << "precious\n";
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  form.SetSavePath(QString::fromStdString(path));
  Show(form);
  Click(form, form.btnSave->mapTo(&form, form.btnSave->rect().center()));
  auto slurp = [](const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(slurp(victim), "precious\n");
  g_printed.clear();
  WriteExceptionReportTo(Print, &ex, nullptr, stack.get());
  EXPECT_EQ(slurp(path), g_printed);
  std::remove(path.c_str());
  std::remove(victim.c_str());
  rmdir(folder);
}

// A report prints a system module's stack words without their dumps: the
// viewer shows the words and leaves the dump columns empty, where an entry
// of the program shows both.
TEST_F(CrashForm, TheViewerShowsNoDumpsForASystemModulesWords) {
  std::string words;
  for (int i = 1; i <= kStackWordCount; ++i) {
    char word[20];
    std::snprintf(word, sizeof word, "%016X ", 0x41414140 + i);
    words += word;
  }
  std::string dumps;
  for (int i = 1; i <= kStackWordCount; ++i) {
    char line[120];
    std::snprintf(line, sizeof line, "  %2d) %016X = 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ABCDEFGHIJKLMNOP\n", i,
                  0x51515150 + i);
    dumps += line;
  }
  const std::string system =
      "Addr[ 1]: 00007F0000001010 Mod:00007F0000000000 lMod:00007F0000000000 \"libc.so.6\"+00001010 at "
      "\".text\"+00000010: \"__poll\" + 00000010";
  const std::string own =
      "Addr[ 2]: 0000555500002020 Mod:0000555500000000 lMod:0000555500000000 \"qrlog\"+00002020 at "
      "\".text\"+00000020: \"main\" + 00000020";
  const std::string text = "Exception C0000005 \"ACCESS_VIOLATION\" at 00007F0000001010 has 0010000F flags.\n" + system +
                           "\n" + own + "\n\nStack details:\n" + system + "\n  Stack: " + words + "\n\n" + own + "\n  Stack:\n" +
                           dumps + "\nEnd of exception report.\n";
  ParsedReport report;
  ASSERT_TRUE(ParseExceptionReport(text, report));
  ASSERT_EQ(report.stack->Count(), 2);
  TVCLExceptionInfoForm viewer;
  viewer.FillFromReport(report);
  viewer.wndStack->SetWindowState(zcbNone);
  Show(viewer);
  // The dump column starts after the "N" (30) and "Значение" (130) columns.
  auto dumpShown = [&](int entry) {
    Click(viewer, RowCenter(&viewer, viewer.stackList, entry));
    EXPECT_EQ(viewer.stackList->ItemIndex(), entry);
    QApplication::processEvents();
    QImage shot = viewer.stackDataList->viewport()->grab().toImage();
    MyRect row = viewer.stackDataList->ItemRect(0);
    return HasColor(shot, QRect(row.Left + 30 + 130 + 4, row.Top + 2, 200, row.Height() - 4), QColor(Qt::black));
  };
  EXPECT_FALSE(dumpShown(0)) << "a system module's words have no dumps";
  EXPECT_TRUE(dumpShown(1));
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("QT_QPA_PLATFORMTHEME");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
