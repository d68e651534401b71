// The files a fault with no way back writes, crash-PID.trap and the report in
// PLog.log, among links planted in their place after the start: neither is
// ever written through one.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "CrashChild.h"
#include "ExceptionDialog.h"
#include "PLog.h"

namespace {

int* volatile g_nowhere = nullptr;
__attribute__((noipa, no_sanitize("undefined"))) void FaultOutsideAnyCommand() { *g_nowhere = 1; }

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(TrapFileTest, LinksPlantedInPlaceOfTheTrapAndTheLogAreNeverWrittenThrough) {
  TempFolder folder, elsewhere;
  const std::string trapVictim = elsewhere.File("trap-victim"), logVictim = elsewhere.File("log-victim");
  std::ofstream(trapVictim) << "precious\n";
  std::ofstream(logVictim) << "precious\n";
  ChildEnd end = RunChild(folder, [&] {
    ZExceptionDialog dialog;
    dialog.SetOptions(kAllExceptOptions);
    dialog.SetOnException(nullptr);
    SetCrashViewer("/bin/true");
    LogMessage("TEST started");
    // After the start: links where the trap and the log are written.
    const std::string trap = folder.File(("crash-" + std::to_string(getpid()) + ".trap").c_str());
    (void)!symlink(trapVictim.c_str(), trap.c_str());
    unlink(folder.File("PLog.log").c_str());
    (void)!symlink(logVictim.c_str(), folder.File("PLog.log").c_str());
    FaultOutsideAnyCommand();
    LogMessage("TEST went on");
  });
  ASSERT_FALSE(end.exited) << end.log;
  EXPECT_EQ(end.signal, SIGSEGV);
  EXPECT_EQ(ReadText(trapVictim), "precious\n");
  EXPECT_EQ(ReadText(logVictim), "precious\n");

  // The log starts anew in the link's place, with the report.
  EXPECT_FALSE(IsLink(folder.File("PLog.log")));
  EXPECT_EQ(ReadText(folder.File("PLog.log")).rfind("DATE TIME / HINST / ERROR : <MESSAGE>\n", 0), 0u);
  const std::vector<std::string> reports = Reports(end.log);
  ASSERT_EQ(reports.size(), 1u) << end.log;

  // The trap is a file of its own holding the same report.
  const std::string said = "VCL.ExceptionFilter report copied to ";
  const size_t at = end.log.find(said);
  ASSERT_NE(at, std::string::npos) << end.log;
  const std::string trap = end.log.substr(at + said.size(), end.log.find('\n', at) - at - said.size());
  EXPECT_FALSE(IsLink(trap)) << trap;
  EXPECT_EQ(ReadText(trap), reports[0]);
  EXPECT_EQ(end.log.find("\nTEST went on\n"), std::string::npos);
}

}  // namespace
