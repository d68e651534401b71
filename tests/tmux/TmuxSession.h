#pragma once
// A terminal program under test, run in a detached tmux session of a given
// size on a tmux server of its own (its own socket and an empty
// configuration, so that a user's tmux is never touched): keys are sent with
// send-keys, the screen is read with capture-pane, and a text is waited for
// with a deadline, never with a sleep of guessed length. The program's
// standard error is kept apart (ErrorOutput), off the screen.
//
//   TmuxSession t({"/path/to/program", "arg"}, 100, 30);
//   ASSERT_TRUE(t.Started()) << t.Error();
//   ASSERT_TRUE(t.WaitFor("ready")) << t.Capture();
//   t.SendKeys({"q"});
//   int status;
//   ASSERT_TRUE(t.WaitForExit(status));
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class TmuxSession {
 public:
  // Whether a tmux program can be run.
  static bool Available() { return Run({"-V"}).status == 0; }

  TmuxSession(const std::vector<std::string>& argv, int cols, int rows,
              const std::vector<std::string>& environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qrlog-tmux-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      error_ = "no temporary folder";
      return;
    }
    dir_ = tmpl;
    socket_ = dir_ + "/socket";
    config_ = dir_ + "/tmux.conf";
    std::ofstream(config_) << "set -g default-terminal tmux-256color\n"
                              "set -g status off\n"          // the pane is the whole window
                              "set -g remain-on-exit on\n"   // the last screen stays to be read
                              "set -g escape-time 0\n";
    std::vector<std::string> args = {"new-session", "-d", "-s", "test", "-x", std::to_string(cols), "-y",
                                     std::to_string(rows)};
    for (const std::string& e : environment) {
      args.push_back("-e");
      args.push_back(e);
    }
    // Its standard error goes to a file (a message of a program that ends at
    // once may never reach the screen), and the shell notes its exit status
    // (tmux may report a pane dead before it knows the status).
    std::string command;
    for (const std::string& a : argv) command += Quote(a) + " ";
    command += "2>" + Quote(dir_ + "/stderr") + "; echo $? >" + Quote(dir_ + "/status.new") + "; mv " +
               Quote(dir_ + "/status.new") + " " + Quote(dir_ + "/status");
    args.push_back(command);
    Result r = Tmux(args);
    if (r.status != 0) {
      error_ = "tmux new-session failed: " + r.output;
      return;
    }
    started_ = true;
  }

  ~TmuxSession() {
    if (started_) Tmux({"kill-server"});
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool Started() const { return started_; }
  // What the program wrote to its standard error.
  std::string ErrorOutput() const {
    std::ifstream in(dir_ + "/stderr", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string& Error() const { return error_; }

  // Keys by tmux's names: "q", "Enter", "Escape", "C-c", "Up", "F5".
  bool SendKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "test"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Tmux(args).status == 0;
  }
  // Text typed as it is, no key names.
  bool SendText(const std::string& text) { return Tmux({"send-keys", "-t", "test", "-l", text}).status == 0; }

  // The screen: one line per row, trailing blanks cut.
  std::string Capture() { return Tmux({"capture-pane", "-p", "-t", "test"}).output; }
  // Row `row` of the screen (0 at the top); "" beyond the last.
  std::string Row(int row) {
    std::string screen = Capture();
    size_t at = 0;
    for (int r = 0; r < row && at != std::string::npos; ++r) {
      at = screen.find('\n', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos || at >= screen.size()) return "";
    return screen.substr(at, screen.find('\n', at) - at);
  }

  // Polls the screen until it shows text; false when it does not within the deadline.
  bool WaitFor(const std::string& text, int deadlineMs = 10000) {
    return Until([&] { return Capture().find(text) != std::string::npos; }, deadlineMs);
  }
  // Waits for the program to end; status: its exit status (128 + N for
  // signal N).
  bool WaitForExit(int& status, int deadlineMs = 10000) {
    return Until(
        [&] {
          std::ifstream in(dir_ + "/status");
          return bool(in >> status);
        },
        deadlineMs);
  }
  bool Resize(int cols, int rows) {
    return Tmux({"resize-window", "-t", "test", "-x", std::to_string(cols), "-y", std::to_string(rows)}).status == 0;
  }

 private:
  struct Result {
    int status = -1;
    std::string output;
  };

  template <typename Done>
  static bool Until(Done done, int deadlineMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the polling step, not a guess
    }
  }

  static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }

  Result Tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-S", socket_, "-f", config_});
    return Run(args);
  }

  // Runs tmux with args; its exit status and what it wrote (both streams).
  static Result Run(const std::vector<std::string>& args) {
    Result r;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::vector<std::string> all = {"tmux"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Not inside the caller's own tmux, if it runs in one.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("TMUX=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawnp(&pid, "tmux", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned == 0) {
      char buffer[4096];
      ssize_t n;
      while ((n = read(out[0], buffer, sizeof buffer)) > 0) r.output.append(buffer, size_t(n));
      int status = 0;
      if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    }
    close(out[0]);
    return r;
  }

  std::string dir_, socket_, config_, error_;
  bool started_ = false;
};
