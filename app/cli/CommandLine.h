#pragma once
// The command line: splitting and summarising logs without a display, with
// the same model, readers and splitter as the window. Nothing here creates a
// window or asks a question; problems go to standard error and the exit code.
//
//   qrlog split --period days|weeks|decades|months [--format squid|browse] --out DIR FILE...
//   qrlog summary [--by site|address|date] [--filter site=TEXT|address=TEXT|date=DD-MM-YYYY]
//                 [--sort site|url|host|size|date[:desc]] [--names] [--csv] FILE...
//   qrlog --help | --version
//
// Exit codes: 0 done, 1 a file could not be read or records were not written,
// 2 a wrong command line.

// Runs the command when argv[1] is "split", "summary", "--help" or "--version"
// and answers its exit code with *handled set; otherwise answers 0 with
// *handled cleared and does nothing, so the caller starts the window. Call it
// before any window object exists.
int RunCommandLine(int argc, char** argv, bool* handled);

// Prints message as a wrong command line is reported (the message, the usage,
// a hint at --help) and answers the exit code of a wrong command line.
int CommandLineUsageError(const char* message);
