#pragma once
// The command line: splitting and summarising logs without a display, with
// the same model, readers and splitter as the window. Nothing here creates a
// window or asks a question; problems go to standard error and the exit code.
//
//   qrlog [FILE...]                 the window (qrlog only)
//   qrlog split --period days|weeks|decades|months [--format squid|browse] --out DIR FILE...
//   qrlog summary [--by ...] [--filter ...] [--sort ...] [--csv] [--wide] ... FILE...
//   qrlog --crash-report FILE       (qrlog only)
//   qrlog --help | --version,  qrlog COMMAND --help
//
// qrlog --help names every option; the options are read with getopt_long.
#include <string>
#include <vector>

// The exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;     // a file not read, lines not written, output not written
inline constexpr int kExitUsage = 2;      // a wrong command line
inline constexpr int kExitNoRequest = 3;  // every file read, and not one request recognised in any
// Stopped by a signal: 128 + its number (130 SIGINT, 143 SIGTERM).

// Runs the command when argv[1] is "split", "summary", "--help", "-h" or
// "--version", or reports a mistyped command, and answers its exit code with
// *handled set. Otherwise answers 0 with *handled cleared and does nothing:
// with a window, the caller starts it (ParseWindowArgs); without one (qrlog-cli)
// every command line is handled. Call it before any window object exists.
int RunCommandLine(int argc, char** argv, bool* handled, bool withWindow = true);

// qrlog's command line when it starts the window: FILE..., -h/--help,
// --version, --crash-report FILE and the options Qt takes for itself.
struct WindowArgs {
  std::vector<std::string> files;
  std::string crashReport;     // the report file of --crash-report
  std::string encoding;        // --encoding: the logs' texts for this run ("" none given)
  bool platformGiven = false;  // -platform: Qt is told where to show the window
};
// Answers -1 with *args filled when the window is to start; else the exit
// code of what it did instead (the help, the version, a usage error).
int ParseWindowArgs(int argc, char** argv, WindowArgs* args);

// Prints message as a wrong command line is reported (the message, the usage,
// a hint at --help) and answers the exit code of a wrong command line.
int CommandLineUsageError(const char* message);
