// qrlog's own command line, before any window: what it refuses, and the
// commands it runs, with a display and without one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
  int code = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs qrlog with args, its output into out (a file), with a display or none.
ProgramRun Start(const std::vector<std::string>& args, bool display, const std::string& out = "") {
  const fs::path dir = fs::temp_directory_path() / ("qrlog-start-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v = *e;
    if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("QT_QPA_PLATFORM=")) continue;
    env.emplace_back(v);
  }
  if (display) env.emplace_back("QT_QPA_PLATFORM=offscreen");
  std::vector<std::string> all = {QRLOG_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string outPath = out.empty() ? (dir / "out").string() : out, errPath = (dir / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ProgramRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    // Nothing here may open the window: a test that hangs has failed.
    int status = 0;
    for (int waited = 0; waited < 200 && waitpid(pid, &status, WNOHANG) == 0; ++waited) usleep(50 * 1000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (out.empty()) run.out = Slurp(outPath);
  run.err = Slurp(errPath);
  fs::remove_all(dir);
  return run;
}

TEST(WindowStart, MistypedCommandsAndOptionsWithOrWithoutADisplay) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"sumary", "access.log"}, "qrlog: unknown command \"sumary\" (did you mean \"summary\"?)\n"},
      {{"splitt"}, "qrlog: unknown command \"splitt\" (did you mean \"split\"?)\n"},
      {{"-c"}, "qrlog: unknown option -c\n"},
      {{"summary", "-c", "access.log"}, "qrlog: unknown option -c\n"},
      {{"--crash-report"}, "qrlog: --crash-report takes one report file\n"},
      {{"--crash-report", "a.trap", "b.log"}, "qrlog: --crash-report takes one report file and no log files\n"},
  };
  for (bool display : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.says) + (display ? " with a display" : " without one"));
      const ProgramRun r = Start(c.args, display);
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
      EXPECT_NE(r.err.find("\nusage: qrlog "), std::string::npos) << r.err;
    }
  }
}

TEST(WindowStart, HelpAndVersionWithoutADisplayAndIntoAFullDevice) {
  const ProgramRun help = Start({"--help"}, false);
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: qrlog [FILE...]\n"), std::string::npos);
  EXPECT_NE(help.out.find("--crash-report FILE"), std::string::npos);
  // -h and --help anywhere among the window's arguments, as the first word.
  EXPECT_EQ(Start({"-style", "fusion", "-h"}, true).out, help.out);
  EXPECT_EQ(Start({"summary", "--help"}, false).out.rfind("usage: qrlog summary ", 0), 0u);
  EXPECT_EQ(Start({"--version"}, false).out.rfind("qrlog ", 0), 0u);
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const char* option : {"--help", "--version", "-h"}) {
    SCOPED_TRACE(option);
    const ProgramRun full = Start({option}, true, "/dev/full");
    EXPECT_EQ(full.code, 1);
    EXPECT_EQ(full.err, "qrlog: cannot write the output: No space left on device\n");
  }
}

}  // namespace
