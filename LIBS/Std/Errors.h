#pragma once
// Error codes: system codes (errno here) below 20000, the library's own from 20001.
#include <cstdarg>

inline constexpr int kErrCurrent = -2;          // also 20000: the current error
inline constexpr int kErrCurrentAlias = 20000;
inline constexpr int kErrCustom = 20001;
inline constexpr int kErrParameter = 20002;
inline constexpr int kErrNotSupported = 20003;
inline constexpr int kErrTimeout = 20004;
inline constexpr int kErrPipeNotConnected = 20005;
inline constexpr int kErrIntegrity = 20006;
inline constexpr int kErrCancelled = 20007;
inline constexpr int kErrMoreData = 20008;
inline constexpr int kErrBadCursor = 20009;
inline constexpr int kErrFetch = 20010;
inline constexpr int kErrMoveBounds = 20011;
inline constexpr int kErrAlreadyClosed = 20012;
inline constexpr int kErrPipeClosed = 20013;
inline constexpr int kErrTransfer = 20014;
inline constexpr int kErrBrokenHeader = 20015;
inline constexpr int kErrBadMagic = 20016;
inline constexpr int kErrOutOfBounds = 20017;
inline constexpr int kErrServer = 20018;
inline constexpr int kErrUnknownServer = 20019;
inline constexpr int kErrRange = 20020;
inline constexpr int kErrUnexpectedData = 20021;
inline constexpr int kErrBufferTooSmall = 20022;

// Text of a code; a shared buffer replaced on the next call.
const char* ErrorText(int code);
int LastError();
void SetLastErrorCode(int code);
// Maps a C library error number to a system code: the identity for 0..49, else 0.
int ErrnoToSystemCode(int err);

// Keeps the thread's error code across a helper call.
class ErrorKeeper {
 public:
  ErrorKeeper() : saved_(LastError()) {}
  ~ErrorKeeper() { SetLastErrorCode(saved_); }
  int Saved() const { return saved_; }
  ErrorKeeper(const ErrorKeeper&) = delete;
  ErrorKeeper& operator=(const ErrorKeeper&) = delete;

 private:
  int saved_;
};

// Shows the fatal text (caption "Programm aborted:"); the default writes to stderr.
using FatalShowHandler = void (*)(const char* caption, const char* text);
FatalShowHandler SetFatalShowHandler(FatalShowHandler handler);

[[noreturn]] void Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

using ExitCallback = void (*)();
// Installs routine as the exit clean-up; answers the previous one, which the
// new routine calls at the end of its own work.
ExitCallback SetExitCallback(ExitCallback routine);
void RunExitCallback();
