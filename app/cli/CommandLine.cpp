#include "CommandLine.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Aliases.h"
#include "LogModel.h"
#include "Options.h"
#include "RowText.h"
#include "TextEncoding.h"
#include "TableText.h"
#include "LogReading.h"
#include "LogStream.h"
#include "LogRecord.h"
#include "MessagePump.h"
#include "Operation.h"
#include "Questions.h"
#include "SplitCommand.h"
#include "Splitter.h"
#include "StrFuncs.h"
#include "ZCfgStorage.h"

#ifndef QRLOG_VERSION
#define QRLOG_VERSION "0"
#endif

namespace {

// The signal that asked the running command to stop (0: none), and the
// stream it reads, stopped at once from the handler.
volatile sig_atomic_t gSignal = 0;
std::atomic<LogStream*> gStream{nullptr};

extern "C" void OnStopSignal(int signo) {
  gSignal = signo;
  if (LogStream* stream = gStream.load(std::memory_order_relaxed)) stream->Stop();
}

// SIGINT and SIGTERM stop the command instead of killing it, for its scope.
class StopSignals {
 public:
  StopSignals() {
    gSignal = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting read returns and looks
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

// ---------------------------------------------------------------- the commands and their options

constexpr OptionSpec kSplitOptions[] = {
    {"period", "days|weeks|decades|months", "one output file per day, week, ten days or month", true},
    {"format", "squid|browse",
     "the format of the output files (default: the window's\n\"SplitFormat\" setting, squid without one)"},
    {"all-requests", nullptr, "counts every request of a Squid log, whatever its\nhierarchy"},
    {"out", "DIR", "the folder of the output files; it must exist", true},
};

constexpr OptionSpec kSummaryOptions[] = {
    {"by", "site|address|date", "one row per site, address or day"},
    {"filter", "site=TEXT|address=TEXT|date=DD-MM-YYYY", "keeps the rows of one site, address or day"},
    {"from", "TIME", "reads only the lines from TIME on (local time):\nYYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS"},
    {"to", "TIME", "reads only the lines up to TIME, its whole day or\nminute included"},
    {"match", "TEXT", "keeps the records whose site, URL or host contains\nTEXT, letter case ignored in every script"},
    {"sort", "site|url|host|size|date|requests[:desc]",
     "sorts by a column (\":desc\" reverses); collapsed rows\nsort by their key, size or requests"},
    {"names", nullptr, "shows the address names of the window's settings"},
    {"csv", nullptr, "CSV on standard output (site,url,host,size,date,\nrequests, exact numbers), the totals on standard error"},
    {"wide", nullptr, "every text whole in the table, however wide"},
    {"human", nullptr, "sizes in the table as KB, MB, GB (1,234,567 is 1.2 MB)"},
    {"iso-dates", nullptr, "dates in the table as YYYY-MM-DD HH:MM:SS"},
    {"all-requests", nullptr, "counts every request of a Squid log, whatever its\nhierarchy"},
    {"encoding", "NAME",
     "the logs' texts are in NAME (windows-1251, KOI8-R,\nISO-8859-5, any that ICU converts): shown as UTF-8\nand "
     "found by --match so; the default is UTF-8, other\nbytes as Latin-1 characters"},
};

// The window's own options; Qt's are read so that they are not taken for files.
constexpr OptionSpec kWindowOptions[] = {
    {"crash-report", "FILE", "shows a crash report (a .trap file) in the report\nwindow; it needs a display"},
    {"version", nullptr, "prints the version"},
    {"encoding", "NAME", "the logs' texts are in NAME for this run, over the\n\"Log text encoding\" setting"},
    {"platform", "NAME", "", false, true},     {"platformpluginpath", "DIR", "", false, true},
    {"platformtheme", "NAME", "", false, true}, {"plugin", "NAME", "", false, true},
    {"qwindowgeometry", "G", "", false, true}, {"geometry", "G", "", false, true},
    {"qwindowtitle", "T", "", false, true},    {"title", "T", "", false, true},
    {"qwindowicon", "I", "", false, true},     {"icon", "I", "", false, true},
    {"session", "S", "", false, true},         {"display", "D", "", false, true},
    {"style", "S", "", false, true},           {"stylesheet", "F", "", false, true},
    {"reverse", nullptr, "", false, true},     {"widgetcount", nullptr, "", false, true},
    {"testability", nullptr, "", false, true}, {"nograb", nullptr, "", false, true},
    {"dograb", nullptr, "", false, true},      {"sync", nullptr, "", false, true},
};

struct Command {
  const char* name;
  std::span<const OptionSpec> options;
  const char* about;  // what it does, for its --help
};

constexpr const char* kSplitAbout =
    "Cuts each FILE into one file per period in DIR: access.<period>.log\n"
    "(--format squid) or browse-<period>.txt (--format browse). Existing\n"
    "period files of the same format are appended to; one holding another\n"
    "format's lines is not, and its lines count as not written. In the\n"
    "FILE's own format (squid for every\n"
    "Squid log: native, common or combined) every line is copied as it is,\n"
    "lines without a readable time into the <undated> file; converted to the\n"
    "other format only records are written, and the lines not converted are\n"
    "counted. Prints the number of output files per FILE; never deletes a\n"
    "FILE. Ctrl+C (or SIGTERM) stops it with every file written out and\n"
    "closed, and a note in DIR: the same split of the same FILE into DIR\n"
    "then goes on from where it stopped; no other split adds to the files\n"
    "it left unfinished.\n";

constexpr const char* kSummaryAbout =
    "Loads every FILE and prints the rows the window's list would show, in\n"
    "its order: an aligned table of Site, Host, Size, Date, Requests (the\n"
    "log lines merged into the row) and Url, then the totals line. The table\n"
    "fits the terminal ($COLUMNS, or 120 columns when not a terminal): the\n"
    "widest texts are cut with \"…\", the URLs last on the line. With --csv:\n"
    "CSV on standard output, the totals line on standard error.\n";

constexpr Command kSplit = {"split", kSplitOptions, kSplitAbout};
constexpr Command kSummary = {"summary", kSummaryOptions, kSummaryAbout};
constexpr const Command* kCommands[] = {&kSplit, &kSummary};

constexpr const char* kFilesText =
    "A FILE is read as a Squid native access log, a Squid common or combined log\n"
    "(logformat common or combined) or a Korvane browse log as its first lines\n"
    "show (by its name when they do not tell: browse*.txt is a browse log, any\n"
    "other a Squid native log). By default only the requests the proxy fetched\n"
    "directly are records. gzip, bzip2, xz and zstd files are decompressed while\n"
    "read; \"-\" is standard input, which may be any stream; folders and devices\n"
    "are refused. A file given twice is read once. After the totals, standard\n"
    "error gets \"Lines: R read, A accepted, S skipped (D not fetched directly,\n"
    "U unreadable, O outside the time range)\"; problems go there too.\n";

constexpr const char* kExitText =
    "Exit codes: 0 done; 1 a file could not be read, lines were not written or the\n"
    "output could not be written; 2 a wrong command line; 3 every FILE was read\n"
    "and no request was recognised in any; 130 or 143 stopped by SIGINT or SIGTERM.\n";

// The command whose options are being read, for the usage of its errors.
const Command* gCommand = nullptr;
// The name the program was started by ("qrlog", "qrlog-cli"), for the hints.
std::string gProgram = "qrlog";

std::string CommandSynopsis(const Command& command, const char* lead) {
  const std::string prefix = std::string(lead) + "qrlog " + command.name;
  return SynopsisText(prefix, command.options, "FILE...", prefix.size() + 1);
}

std::string UsageText(const Command* command) {
  if (command) return CommandSynopsis(*command, "usage: ");
  std::string text = "usage: qrlog [FILE...]\n";
  for (const Command* c : kCommands) text += CommandSynopsis(*c, "       ");
  text +=
      "       qrlog --crash-report FILE\n"
      "       qrlog --help | --version\n"
      "       qrlog COMMAND --help\n";
  return text;
}

std::string CommandHelpText(const Command& command) {
  return UsageText(&command) + "\n" + command.about + "\n" + OptionsHelpText(command.options) +
         "  -h, --help              prints this help\n";
}

std::string HelpText() {
  std::string text = UsageText(nullptr) +
                     "\n"
                     "qrlog [FILE...]  Opens the window \"Log list viewer\" and loads each FILE in\n"
                     "         order; it needs a display. Qt's own options (-platform NAME,\n"
                     "         -style NAME, ...) are taken too.\n";
  for (const Command* c : kCommands) {
    std::string about = c->about;
    // The description, indented under the command's name.
    std::string indented;
    for (size_t at = 0; at < about.size();) {
      const size_t end = about.find('\n', at);
      indented += (at == 0 ? "" : "         ") + about.substr(at, end - at + 1);
      at = end + 1;
    }
    text += std::string(c->name) + std::string(9 - std::strlen(c->name), ' ') + indented;
    text += OptionsHelpText(c->options);
  }
  text += "\n" + OptionsHelpText(std::span(kWindowOptions, 2)) +
          "  -h, --help              prints this help; COMMAND --help prints a command's\n"
          "\n" + std::string(kFilesText) + "\n" + kExitText +
          "qrlog-cli is this command line without the window: split and summary only.\n";
  return text;
}

// The index of text in names, or -1.
int Choice(const std::string& text, std::initializer_list<const char*> names) {
  int i = 0;
  for (const char* name : names) {
    if (text == name) return i;
    ++i;
  }
  return -1;
}

// ---------------------------------------------------------------- console

// Message texts on one line: every run of blanks and line ends becomes one space.
std::string OneLine(std::string_view text) {
  std::string line;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      blank = !line.empty();
      continue;
    }
    if (blank) line += ' ';
    blank = false;
    line += c;
  }
  return line;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Progress of the readers and the model on one rewritten line of a terminal.
class ProgressLine : public ZOperationSink {
 public:
  void Attach(ZOperation&) override {}
  void Detach(ZOperation&) override {}
  void Finish(ZOperation&) override {}
  void ShowText(ZOperation&, const char* format, va_list args) override {
    if (!tty_) return;
    char text[2048];
    vsnprintf(text, sizeof text, format, args);
    std::string line = OneLine(text);
    if (percent_ > 0) line = "[" + std::to_string(percent_) + "%] " + line;
    // A wrapped line could not be taken back with a carriage return.
    struct winsize size;
    size_t width = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
    if (line.size() > width) line.resize(width);
    fprintf(stderr, "\r%s\033[K", line.c_str());
    fflush(stderr);
    shown_ = true;
  }
  void SetPercent(ZOperation&, int percent) override { percent_ = percent; }
  void ShowAbort(ZOperation&, bool) override {}
  // A signal asks the running command to stop, as Abort would.
  bool CheckAbort(ZOperation&) override { return gSignal != 0; }

  void Clear() {
    if (shown_) fputs("\r\033[K", stderr);
    shown_ = false;
    percent_ = 0;
  }
  void SetTerminal(bool tty) { tty_ = tty; }

 private:
  bool tty_ = false;
  bool shown_ = false;
  int percent_ = 0;
};

// Stands in for the window while a command runs: answers every question
// without asking, reports on standard error, shows progress only on a
// terminal, and restores what was installed before.
class Console {
 public:
  Console() : tty_(isatty(STDERR_FILENO) == 1) {
    previousQuestions_ = SetQuestionHandler(&Console::Answer, this);
    // Always there, so that a signal is seen as an Abort; it draws only on a terminal.
    progress_.SetTerminal(tty_);
    previousSink_ = SetDefaultOperationSink(&progress_);
    previousPump_ = SetMessagePumpHook(nullptr);
  }
  ~Console() {
    progress_.Clear();
    SetMessagePumpHook(previousPump_);
    SetDefaultOperationSink(previousSink_);
    SetQuestionHandler(previousQuestions_.handler, previousQuestions_.data);
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void Report(const std::string& text) {
    progress_.Clear();
    fprintf(stderr, "qrlog: %s\n", text.c_str());
  }
  void ClearProgress() { progress_.Clear(); }

  void BeginFile(const std::string& path) {
    path_ = path;
    failed_ = false;
    lineErrors_ = 0;
    firstLineError_.clear();
  }
  // Reports the line errors of the file; answers whether it could be read.
  bool EndFile() {
    if (lineErrors_ > 0)
      Report(path_ + ": " + std::to_string(lineErrors_) + (lineErrors_ == 1 ? " line" : " lines") +
             " with errors skipped; the first: " + firstLineError_);
    return !failed_;
  }

 private:
  static int Answer(void* data, const QuestionBox& box) { return static_cast<Console*>(data)->Answer(box); }

  int Answer(const QuestionBox& box) {
    std::string_view text = box.text ? box.text : "";
    uint32_t buttons = box.style & kBoxButtonMask;
    if (buttons == (kBoxErrorOk & kBoxButtonMask)) {
      // A reader that could not open its file.
      Report(OneLine(text));
      failed_ = true;
      return qaOk;
    }
    // "Terminate loading?": asked when a signal stopped the command, else go on.
    if (buttons != (kBoxAskYesNoCancel & kBoxButtonMask)) return gSignal ? qaYes : qaNo;
    std::string_view first = text.substr(0, text.find("\n\n"));
    if (StartsWith(text, "Can not create file") || StartsWith(text, "Can not write file")) {
      // The splitter: drop that file's records (they are counted as lost) and go on.
      Report(OneLine(first));
      return qaYes;
    }
    // The browse reader's bad line: skip it, as "Ignore all errors" would, but count it.
    ++lineErrors_;
    if (firstLineError_.empty()) {
      size_t at = first.find("error: ");
      firstLineError_ = OneLine(at == std::string_view::npos ? first : first.substr(at + 7));
    }
    return qaNo;
  }

  bool tty_;
  ProgressLine progress_;
  QuestionHook previousQuestions_;
  ZOperationSink* previousSink_ = nullptr;
  MessagePumpHook previousPump_ = nullptr;
  std::string path_;
  bool failed_ = false;
  int lineErrors_ = 0;
  std::string firstLineError_;
};

// The settings file of the window, read only.
class Settings {
 public:
  Settings() {
    link_.SetKeyPath("IDE");
    link_.SetStorage(&storage_);
    storage_.SetFileName("qrlog.zcfg");
  }
  ZStorageLink& Link() { return link_; }

 private:
  ZCfgStorage storage_;
  ZStorageLink link_;
};

int UsageError(const std::string& message) {
  const std::string hint = gProgram + (gCommand ? std::string(" ") + gCommand->name : std::string()) + " --help";
  fprintf(stderr, "qrlog: %s\n%sTry '%s' for more.\n", message.c_str(), UsageText(gCommand).c_str(), hint.c_str());
  return kExitUsage;
}

// Prints text on standard output: 0 once it is written, else 1 with the reason.
int PrintOut(const std::string& text) {
  if (fwrite(text.data(), 1, text.size(), stdout) == text.size() && fflush(stdout) == 0) return kExitOk;
  fprintf(stderr, "qrlog: cannot write the output: %s\n", strerror(errno ? errno : EIO));
  return kExitFailed;
}

// Files given twice are read once: what identifies one.
struct FileKey {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileKey&) const = default;
};

// The identity of path ("-": standard input); false when it cannot be looked at.
bool KeyOf(const std::string& path, FileKey& key) {
  struct stat st;
  int r = path == LogStream::kStandardInput ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st);
  if (r != 0) return false;
  key = FileKey{st.st_dev, st.st_ino};
  return true;
}

// Drops the paths that name a file already on the list (warning about each).
std::vector<std::string> ReadOnce(const std::vector<std::string>& files, Console& console) {
  std::vector<std::string> once;
  std::vector<std::pair<FileKey, std::string>> seen;
  for (const std::string& file : files) {
    FileKey key;
    std::string first;
    if (KeyOf(file, key)) {
      for (const auto& [k, name] : seen)
        if (k == key) first = name;
      if (first.empty()) seen.emplace_back(key, file);
    }
    if (!first.empty()) {
      console.Report(file + " is the same file as " + first + "; it is read once");
      continue;
    }
    once.push_back(file);
  }
  return once;
}

// ---------------------------------------------------------------- split

int RunSplitCommand(int argc, char** argv) {
  gCommand = &kSplit;
  Args args = ParseOptions(argc, argv, 2, kSplitOptions);
  if (!args.error.empty()) return UsageError(args.error);
  if (args.help) return PrintOut(CommandHelpText(kSplit));
  if (!args.values.count("period")) return UsageError("split needs --period");
  if (!args.values.count("out")) return UsageError("split needs --out");
  if (args.files.empty()) return UsageError("split needs at least one FILE");
  constexpr int kPeriods[] = {spDays, spWeeks, spDecades, spMonths};
  int period = Choice(args.values["period"], {"days", "weeks", "decades", "months"});
  if (period < 0) return UsageError("--period takes days, weeks, decades or months");
  int format;
  if (args.values.count("format")) {
    format = Choice(args.values["format"], {"squid", "browse"});
    if (format < 0) return UsageError("--format takes squid or browse");
    format = format == 1 ? sfBrowse : sfSquid;
  } else {
    Settings settings;
    format = settings.Link().ReadUInt("SplitFormat", 0) == sfBrowse ? sfBrowse : sfSquid;
  }
  ReadOptions options;
  options.allRequests = args.values.count("all-requests") > 0;
  const std::string& out = args.values["out"];
  struct stat st;
  if (stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "qrlog: the output folder \"%s\" does not exist\n", out.c_str());
    return kExitFailed;
  }

  int exitCode = kExitOk;
  bool recognised = false;  // a request in some file
  Console console;
  StopSignals signals;
  for (const std::string& file : ReadOnce(args.files, console)) {
    if (gSignal) break;
    std::string error;
    std::unique_ptr<LogStream> stream = LogStream::Open(file.c_str(), error);
    if (!stream) {
      console.Report(OneLine("Error opening source file:\n\"" + file + "\"\nError: " + error));
      exitCode = kExitFailed;
      continue;
    }
    SplitJob job;
    job.source = file;
    job.outDir = out;
    job.period = kPeriods[period];
    job.outputFormat = format;
    job.options = options;
    console.BeginFile(file);
    SplitOutcome outcome;
    {
      ZOperation operation;
      gStream.store(stream.get());
      outcome = RunSplit(nullptr, operation, job, stream.get());
      gStream.store(nullptr);
    }
    stream.reset();
    console.ClearProgress();
    bool read = console.EndFile();
    if (read || outcome.filesWritten > 0) {
      printf("%s: %d output %s in \"%s\"\n", file.c_str(), outcome.filesWritten,
             outcome.filesWritten == 1 ? "file" : "files", out.c_str());
      fflush(stdout);
    }
    fprintf(stderr, "%s\n", FormatLineCounts(outcome.read.counts).c_str());
    if (outcome.lost > 0)
      console.Report(file + ": " + std::to_string(outcome.lost) + (outcome.lost == 1 ? " line was" : " lines were") +
                     " not written");
    if (outcome.notConverted > 0)
      console.Report(file + ": " + std::to_string(outcome.notConverted) +
                     (outcome.notConverted == 1 ? " line was" : " lines were") +
                     " not converted (no record, or one the output format cannot hold)");
    if (outcome.unfit > 0)
      console.Report(file + ": " + std::to_string(outcome.unfit) + (outcome.unfit == 1 ? " record" : " records") +
                     " of them the output format cannot hold");
    if (outcome.tooLong > 0)
      console.Report(file + ": " + std::to_string(outcome.tooLong) +
                     (outcome.tooLong == 1 ? " line was" : " lines were") + " not copied: longer than " +
                     std::to_string(LineLimit(outcome.read.format)) + " characters, which no record is");
    if (outcome.resumedAt > 0)
      console.Report(file + ": went on from where an earlier split of it into \"" + out + "\" stopped");
    // Records the output cannot hold and lines too long to copy are lost as unwritten ones are.
    if (!read || outcome.lost > 0 || outcome.unfit > 0 || outcome.tooLong > 0) exitCode = kExitFailed;
    const LineCounts& counts = outcome.read.counts;
    if (read && outcome.error.empty() && counts.accepted == 0 && counts.outOfRange == 0)
      console.Report(NoRecordMessage(file.c_str(), outcome.read.format, counts));
    else if (read)
      recognised = true;
    if (gSignal) {
      std::string text = "interrupted: " + file + ": " + WrittenText(outcome) + "; every output file is closed";
      if (outcome.canResume) text += "; splitting it into \"" + out + "\" again goes on from there";
      console.Report(text);
      return 128 + gSignal;
    }
  }
  if (ferror(stdout) || fflush(stdout) != 0) {
    console.Report(std::string("cannot write the output: ") + strerror(errno));
    return kExitFailed;
  }
  if (exitCode == kExitOk && !recognised) return kExitNoRequest;
  return exitCode;
}

// ---------------------------------------------------------------- summary

// Buffered standard output that remembers the first error of any write.
class Out {
 public:
  void Put(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= 1 << 16) Flush();
  }
  void Put(char c) { buffer_ += c; }
  void Pad(size_t n) { buffer_.append(n, ' '); }
  void Flush() {
    if (!buffer_.empty() && fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size()) Fail();
    buffer_.clear();
    if (fflush(stdout) != 0) Fail();
  }
  // Flushes and closes standard output; answers 0, or the error of the
  // first write that failed (a full disk shows only here).
  int Close() {
    Flush();
    if (fclose(stdout) != 0) Fail();
    return error_;
  }

 private:
  void Fail() {
    if (!error_) error_ = errno ? errno : EIO;
  }
  std::string buffer_;
  int error_ = 0;
};

// Log text for the terminal: control characters (C0, DEL and C1) shown as
// \xNN, so that a log cannot drive the terminal, and a byte that is no UTF-8
// as its Latin-1 character, as the window shows it.
std::string Shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = int32_t(text.size());
  auto escape = [&out](const uint8_t* bytes, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", unsigned(bytes[k]));
      out += hex;
    }
  };
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      i = start + 1;
      c = s[start];  // its Latin-1 character
      if (c < 0xA0) {
        escape(s + start, 1);
        continue;
      }
      char bytes[4];
      int32_t n = 0;
      U8_APPEND_UNSAFE(bytes, n, c);
      out.append(bytes, size_t(n));
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      escape(s + start, i - start);
      continue;
    }
    out.append(text.substr(size_t(start), size_t(i - start)));
  }
  return out;
}

// The columns of a line of the table: $COLUMNS, else the terminal's, else 120.
size_t TableLimit() {
  if (const char* columns = getenv("COLUMNS")) {
    char* end = nullptr;
    const long n = strtol(columns, &end, 10);
    if (end != columns && !*end && n > 0 && n < 100000) return size_t(n);
  }
  struct winsize size;
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 120;
}

int OutputFailed(int error) {
  fprintf(stderr, "qrlog: cannot write the output: %s\n", strerror(error));
  return kExitFailed;
}

struct SummaryOptions {
  int collapse = 0;
  int groupMode = 0;
  std::string filterValue;
  int sortMode = 0;
  bool names = false;
  bool csv = false;
};

int RunSummaryCommand(int argc, char** argv) {
  gCommand = &kSummary;
  Args args = ParseOptions(argc, argv, 2, kSummaryOptions);
  if (!args.error.empty()) return UsageError(args.error);
  if (args.help) return PrintOut(CommandHelpText(kSummary));
  if (args.files.empty()) return UsageError("summary needs at least one FILE");
  SummaryOptions o;
  o.names = args.values.count("names") > 0;
  o.csv = args.values.count("csv") > 0;
  ReadOptions options;
  options.allRequests = args.values.count("all-requests") > 0;
  for (const char* side : {"from", "to"}) {
    if (!args.values.count(side)) continue;
    const bool end = side[0] == 't';
    if (!ParseRangeTime(args.values[side], end, end ? options.to : options.from))
      return UsageError(std::string("--") + side + " takes YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS");
  }
  if (!options.from.IsEmpty() && !options.to.IsEmpty() && TimeInfo::Compare(options.from, options.to, false) > 0)
    return UsageError("--from is later than --to");
  if (args.values.count("match") && args.values["match"].empty()) return UsageError("--match needs a text");
  const platform::TextDecoder decoder(args.values.count("encoding") ? args.values["encoding"] : std::string());
  if (!decoder.Known()) return UsageError("unknown encoding " + args.values["encoding"]);
  if (args.values.count("by")) {
    int by = Choice(args.values["by"], {"site", "address", "date"});
    if (by < 0) return UsageError("--by takes site, address or date");
    o.collapse = by + 1;
  }
  if (args.values.count("filter")) {
    const std::string& f = args.values["filter"];
    size_t eq = f.find('=');
    int kind = eq == std::string::npos ? -1 : Choice(f.substr(0, eq), {"site", "address", "date"});
    if (kind < 0) return UsageError("--filter takes site=TEXT, address=TEXT or date=DD-MM-YYYY");
    o.groupMode = kind + 1;
    o.filterValue = f.substr(eq + 1);
    if (o.groupMode == gkDate) {
      // The day as the date values are written ("%d-%m-%Y").
      TimeInfo day;
      if (o.filterValue.find(' ') != std::string::npos || !day.Parse(o.filterValue.c_str()))
        return UsageError("--filter date= takes a day as DD-MM-YYYY");
      o.filterValue = day.Format(nullptr, 0, "%d-%m-%Y");
    }
  }
  if (args.values.count("sort")) {
    std::string s = args.values["sort"];
    bool descending = false;
    if (s.size() > 5 && s.compare(s.size() - 5, 5, ":desc") == 0) {
      descending = true;
      s.resize(s.size() - 5);
    }
    int column = Choice(s, {"site", "url", "host", "size", "date", "requests"});
    if (column < 0)
      return UsageError("--sort takes site, url, host, size, date or requests, with :desc to reverse");
    ++column;
    // Collapsed rows sort only by the column of their key, by size and by requests.
    if (o.collapse != 0 && column != 4 && column != 6 && column != 2 * o.collapse - 1)
      return UsageError("--sort " + s + " does not go with --by " + args.values["by"]);
    o.sortMode = descending ? -column : column;
  }

  NameArray aliases;
  if (o.names) {
    Settings settings;
    LoadAliases(settings.Link(), aliases);
  }

  int exitCode = kExitOk;
  Console console;
  LogModel model;
  // As the window: the modes first, then the loads, then the filter value
  // among the values the loads brought; one rebuild at the end.
  model.RestoreModes(o.sortMode, o.groupMode, o.collapse);
  model.SetReadOptions(options);
  // One pass: the range is applied while reading, no line is kept for later.
  LoadOptions loads;
  loads.keepLines = false;
  model.SetLoadOptions(loads);
  model.SetUpdating(true);
  model.SetTextDecoder(decoder);
  if (args.values.count("match")) model.SetMatchText(args.values["match"]);
  LineCounts lines;
  bool recognised = false;  // a request in some file
  for (const std::string& file : ReadOnce(args.files, console)) {
    console.BeginFile(file);
    ReadResult read = model.Load(-1, file.c_str());
    lines += read.counts;
    if (!console.EndFile()) exitCode = kExitFailed;
    // A load that ran out of memory said so; its records were recognised.
    if (read.opened && read.error.empty() && !read.outOfMemory && read.counts.accepted == 0 &&
        read.counts.outOfRange == 0)
      console.Report(NoRecordMessage(file.c_str(), read.format, read.counts));
    else if (read.opened)
      recognised = true;
  }
  if (exitCode == kExitOk && !recognised) exitCode = kExitNoRequest;
  if (o.groupMode != 0) {
    int found = -1;
    for (int item = 1; item < model.FilterValueCount(); ++item) {
      if (StrCompare(model.FilterValueText(item), o.filterValue.c_str(), -1, false) == 0) {
        found = item;
        break;
      }
    }
    model.SetGroupItem(found);
  }
  model.SetUpdating(false);
  model.RebuildView();
  console.ClearProgress();

  RowTextOptions textOptions;
  textOptions.exact = o.csv;
  textOptions.humanSizes = args.values.count("human") > 0;
  textOptions.isoDates = !o.csv && args.values.count("iso-dates") > 0;
  textOptions.collapsed = o.collapse != 0;
  if (o.names) textOptions.hostText = [&aliases](std::string_view host) { return ApplyNames(aliases, host); };
  if (!decoder.Identity()) textOptions.text = [&decoder](std::string_view text) { return decoder.ToUtf8(text); };
  const int rows = model.ShownCount();
  auto texts = [&](int i) {
    RowTexts t = TextsOf(model.Row(i), textOptions);
    if (!o.csv) {
      // The table goes to a terminal: no control characters reach it.
      for (int c : {rcSite, rcUrl, rcHost}) t.field[c] = Shown(t.field[c]);
    }
    return t;
  };
  std::string totals = "Loaded: " + std::to_string(model.RecordCount()) + "  Filtered: " + std::to_string(rows) +
                       "  Size: " + std::to_string(model.TotalSize());
  if (SizeAtLimit(model.TotalSize()))
    totals += model.TotalSize() > 0 ? " (or more: the sizes add up beyond the largest 64-bit number)"
                                    : " (or less: the sizes add up beyond the smallest 64-bit number)";
  totals += "\n";

  Out out;
  if (o.csv) {
    out.Put(CsvHeaderLine());
    std::string line;
    for (int i = 0; i < rows; ++i) {
      RowTexts t = texts(i);
      line.clear();
      AppendCsvLine(line, t.field, kRowColumns);
      out.Put(line);
    }
    if (int error = out.Close()) return OutputFailed(error);
    fputs(totals.c_str(), stderr);
    fprintf(stderr, "%s\n", FormatLineCounts(lines).c_str());
    return exitCode;
  }

  // The widest text of each column, then the widths that fit the line.
  size_t natural[kRowColumns], width[kRowColumns];
  for (int c = 0; c < kRowColumns; ++c) natural[c] = TextColumns(kRowHeads[c]);
  for (int i = 0; i < rows; ++i) {
    RowTexts t = texts(i);
    for (int c = 0; c < kRowColumns; ++c) natural[c] = std::max(natural[c], TextColumns(t.field[c]));
  }
  const int key = o.collapse == 1 ? rcSite : o.collapse == 2 ? rcHost : -1;
  FitTableWidths(natural, args.values.count("wide") ? 0 : TableLimit(), key, width);
  std::string heads[kRowColumns], line;
  for (int c = 0; c < kRowColumns; ++c) heads[c] = kRowHeads[c];
  AppendTableLine(line, heads, width);
  out.Put(line);
  for (int i = 0; i < rows; ++i) {
    RowTexts t = texts(i);
    line.clear();
    AppendTableLine(line, t.field, width);
    out.Put(line);
  }
  out.Put(totals);
  if (int error = out.Close()) return OutputFailed(error);
  fprintf(stderr, "%s\n", FormatLineCounts(lines).c_str());
  return exitCode;
}

}  // namespace

namespace {

// The commands, and the general options as a command might be mistyped for them.
constexpr const char* kCommandWords[] = {"split", "summary", "help", "version"};

std::string VersionText() { return std::string("qrlog ") + QRLOG_VERSION + "\n"; }

int RunCommand(const Command& command, int argc, char** argv) {
  return &command == &kSplit ? RunSplitCommand(argc, argv) : RunSummaryCommand(argc, argv);
}

// A first word that is no command: the command it was most likely meant to
// be, or what the program can do instead.
int UnknownCommand(std::string_view word, bool withWindow) {
  const char* close = ClosestName(word, kCommandWords);
  std::string message = "unknown command \"" + std::string(word) + "\"";
  if (close) {
    const bool option = std::strcmp(close, "help") == 0 || std::strcmp(close, "version") == 0;
    message += std::string(" (did you mean \"") + (option ? "--" : "") + close + "\"?)";
  } else if (!withWindow) {
    message += "; qrlog-cli has no window to open files in (that is qrlog FILE...)";
  }
  return UsageError(message);
}

bool Exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

}  // namespace

int RunCommandLine(int argc, char** argv, bool* handled, bool withWindow) {
  bool ignored = false;
  if (!handled) handled = &ignored;
  *handled = false;
  gCommand = nullptr;
  gProgram = withWindow ? "qrlog" : "qrlog-cli";
  if (!argv || argc < 2 || !argv[1]) {
    if (withWindow) return kExitOk;
    *handled = true;
    return UsageError("a command is needed: qrlog-cli has no window");
  }
  const std::string_view first = argv[1];
  for (const Command* command : kCommands) {
    if (first != command->name) continue;
    *handled = true;
    return RunCommand(*command, argc, argv);
  }
  if (first == "--help" || first == "-h") {
    *handled = true;
    return PrintOut(HelpText());
  }
  if (first == "--version") {
    *handled = true;
    return PrintOut(VersionText());
  }
  if (first.size() > 1 && first[0] == '-') {
    if (withWindow) return kExitOk;  // the window's options
    *handled = true;
    const Args args = ParseOptions(argc, argv, 1, kWindowOptions);
    if (!args.error.empty()) return UsageError(args.error);
    if (args.help) return PrintOut(HelpText());
    if (args.values.count("version")) return PrintOut(VersionText());
    return UsageError(std::string(first) + " is for the window, which qrlog-cli does not have: run qrlog");
  }
  // The window opens files; a word that names none but is close to a command was meant as one.
  if (withWindow && (Exists(argv[1]) || first == "-" ||
                     !ClosestName(first, kCommandWords)))
    return kExitOk;
  *handled = true;
  return UnknownCommand(first, withWindow);
}

int ParseWindowArgs(int argc, char** argv, WindowArgs* window) {
  gCommand = nullptr;
  gProgram = "qrlog";
  Args args = ParseOptions(argc, argv, 1, kWindowOptions, true);
  if (args.error == "option --crash-report needs a value") return UsageError("--crash-report takes one report file");
  if (!args.error.empty()) return UsageError(args.error);
  if (args.help) return PrintOut(HelpText());
  if (args.values.count("version")) return PrintOut(VersionText());
  WindowArgs parsed;
  parsed.platformGiven = args.values.count("platform") > 0;
  if (args.values.count("encoding")) {
    parsed.encoding = args.values["encoding"];
    if (!platform::EncodingKnown(parsed.encoding)) return UsageError("unknown encoding " + parsed.encoding);
  }
  if (args.values.count("crash-report")) {
    if (!args.files.empty()) return UsageError("--crash-report takes one report file and no log files");
    parsed.crashReport = args.values["crash-report"];
    if (parsed.crashReport.empty()) return UsageError("--crash-report takes one report file");
  }
  parsed.files = std::move(args.files);
  if (window) *window = std::move(parsed);
  return -1;
}

int CommandLineUsageError(const char* message) { return UsageError(message ? message : ""); }
