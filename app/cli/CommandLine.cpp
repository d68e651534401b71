#include "CommandLine.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Aliases.h"
#include "LogModel.h"
#include "RowText.h"
#include "TextEncoding.h"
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

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: qrlog split --period days|weeks|decades|months [--format squid|browse] [--all-requests]\n"
    "                   --out DIR FILE...\n"
    "       qrlog summary [--by site|address|date] [--filter site=TEXT|address=TEXT|date=DD-MM-YYYY]\n"
    "                     [--from TIME] [--to TIME] [--match TEXT]\n"
    "                     [--sort site|url|host|size|date|requests[:desc]] [--names] [--csv]\n"
    "                     [--human] [--iso-dates] [--all-requests] [--encoding NAME] FILE...\n"
    "       qrlog --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "split    Cuts each FILE into one file per period in DIR: access.<period>.log\n"
    "         (--format squid) or browse-<period>.txt (--format browse; the default\n"
    "         is the \"SplitFormat\" setting). Existing period files are appended to.\n"
    "         In the FILE's own format (squid for every Squid log: native, common or\n"
    "         combined) every line is copied as it is, lines without a readable\n"
    "         time into the <undated> file; converted to the other format only\n"
    "         records are written, and the lines not converted are counted.\n"
    "         Prints the number of output files per FILE; never deletes a FILE.\n"
    "         Ctrl+C (or SIGTERM) stops it with every file written out and closed.\n"
    "summary  Loads every FILE and prints the rows the list would show, in its order:\n"
    "         Site, Url, Host, Size, Date, Requests (the log lines merged into the\n"
    "         row). --by collapses to one row per site, address or day, --filter\n"
    "         keeps one site, address or day, --sort orders by a column (\":desc\"\n"
    "         reverses), --names shows the address names of the settings.\n"
    "         Without --csv: an aligned table and the totals line. With --csv: CSV\n"
    "         on standard output (the columns site,url,host,size,date,requests,\n"
    "         exact numbers), the totals line on standard error.\n"
    "\n"
    "--from TIME, --to TIME  read only the lines of that time range (local time;\n"
    "         either side may be left open). TIME is YYYY-MM-DD, YYYY-MM-DD HH:MM or\n"
    "         YYYY-MM-DD HH:MM:SS; --to takes in its whole day or minute. A row then\n"
    "         sums only its lines inside the range.\n"
    "--match TEXT  keeps the records whose site, URL or host contains TEXT,\n"
    "         letter case ignored in every script; --by then collapses only those.\n"
    "--human  sizes in the table as KB, MB, GB (1,234,567 is 1.2 MB).\n"
    "--iso-dates  dates in the table as YYYY-MM-DD HH:MM:SS. CSV stays exact.\n"
    "--encoding NAME  the logs' texts are in NAME (windows-1251, KOI8-R, ISO-8859-5,\n"
    "         any encoding ICU knows): shown as UTF-8 and searched by --match as\n"
    "         such. By default they are UTF-8, other bytes Latin-1 characters.\n"
    "--all-requests  counts every request of a Squid log, whatever its hierarchy\n"
    "         (cache hits, denials, parent fetches); by default only the requests\n"
    "         fetched directly are records.\n"
    "\n"
    "A FILE is read as a Squid native access log, a Squid common or combined log\n"
    "(logformat common or combined) or a Korvane browse log as its first lines\n"
    "show (by its name when they do not tell: browse*.txt is a browse log, any\n"
    "other a Squid native log). A common or combined line with Squid's tail\n"
    "(TCP_MISS:HIER_DIRECT) follows the direct-fetch rule; one without it is a\n"
    "record. gzip, bzip2, xz and zstd files are decompressed while read; \"-\" is\n"
    "standard input. A file given twice is read once. After the totals, standard\n"
    "error gets \"Lines: R read, A accepted, S skipped (D not fetched directly,\n"
    "U unreadable, O outside the time range)\". Problems go to standard error; the\n"
    "exit code is 1 when a file could not be read, lines were not written or the\n"
    "output could not be written, 2 for a wrong command line, 130 or 143 when a\n"
    "split was interrupted.\n";

// ---------------------------------------------------------------- arguments

struct Args {
  std::map<std::string, std::string> values;  // option name without "--" -> value
  std::vector<std::string> files;
  std::string error;
};

// "--name value", "--name=value" and "--flag"; "--" ends the options.
Args ParseArgs(int argc, char** argv, const std::vector<std::string_view>& valued,
               const std::vector<std::string_view>& flags) {
  Args args;
  bool options = true;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!options || arg.size() < 3 || arg.substr(0, 2) != "--") {
      args.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    std::string_view name = arg.substr(2);
    std::string_view value;
    size_t eq = name.find('=');
    bool inlineValue = eq != std::string_view::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    std::string key(name);
    bool isValued = std::find(valued.begin(), valued.end(), name) != valued.end();
    bool isFlag = std::find(flags.begin(), flags.end(), name) != flags.end();
    if (!isValued && !isFlag) {
      args.error = "unknown option --" + key;
      return args;
    }
    if (args.values.count(key)) {
      args.error = "option --" + key + " given twice";
      return args;
    }
    if (isFlag) {
      if (inlineValue) {
        args.error = "option --" + key + " takes no value";
        return args;
      }
      args.values[key] = "";
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        args.error = "option --" + key + " needs a value";
        return args;
      }
      value = argv[++i];
    }
    args.values[key] = std::string(value);
  }
  return args;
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
  fprintf(stderr, "qrlog: %s\n%sTry 'qrlog --help' for more.\n", message.c_str(), kUsage);
  return kExitUsage;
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
  Args args = ParseArgs(argc, argv, {"period", "format", "out"}, {"all-requests"});
  if (!args.error.empty()) return UsageError(args.error);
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
    if (!read || outcome.lost > 0) exitCode = kExitFailed;
    if (gSignal) {
      console.Report("interrupted: " + file + ": " + WrittenText(outcome) + "; every output file is closed");
      return 128 + gSignal;
    }
  }
  if (ferror(stdout) || fflush(stdout) != 0) {
    console.Report(std::string("cannot write the output: ") + strerror(errno));
    return kExitFailed;
  }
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

// Control characters shown as \xNN, so that a log cannot drive the terminal.
std::string Shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) {
      out += c;
      continue;
    }
    char hex[5];
    snprintf(hex, sizeof hex, "\\x%02X", u);
    out += hex;
  }
  return out;
}

// Characters a terminal shows for UTF-8 text (continuation bytes take no column).
size_t Columns(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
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
  Args args = ParseArgs(argc, argv, {"by", "filter", "sort", "from", "to", "match", "encoding"},
                        {"names", "csv", "all-requests", "human", "iso-dates"});
  if (!args.error.empty()) return UsageError(args.error);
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
  for (const std::string& file : ReadOnce(args.files, console)) {
    console.BeginFile(file);
    ReadResult read = model.Load(-1, file.c_str());
    lines += read.counts;
    if (!console.EndFile()) exitCode = kExitFailed;
    if (read.opened && read.error.empty() && read.counts.accepted == 0 && read.counts.outOfRange == 0)
      console.Report(NoRecordMessage(file.c_str(), read.format, read.counts));
  }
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
                       "  Size: " + std::to_string(model.TotalSize()) + "\n";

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

  // Site, Url and Host align left, Size and Requests right; Date is last but
  // one, so that only Requests pads after it.
  size_t width[kRowColumns];
  for (int c = 0; c < kRowColumns; ++c) width[c] = Columns(kRowHeads[c]);
  for (int i = 0; i < rows; ++i) {
    RowTexts t = texts(i);
    for (int c = 0; c < kRowColumns; ++c) width[c] = std::max(width[c], Columns(t.field[c]));
  }
  auto line = [&](const std::string* field) {
    for (int c = 0; c < kRowColumns; ++c) {
      const size_t pad = width[c] - Columns(field[c]);
      const bool right = c == rcSize || c == rcRequests;
      if (right) out.Pad(pad);
      out.Put(field[c]);
      if (c + 1 < kRowColumns) out.Pad(right ? 2 : pad + 2);
    }
    out.Put('\n');
  };
  std::string heads[kRowColumns];
  for (int c = 0; c < kRowColumns; ++c) heads[c] = kRowHeads[c];
  line(heads);
  for (int i = 0; i < rows; ++i) {
    RowTexts t = texts(i);
    line(t.field);
  }
  out.Put(totals);
  if (int error = out.Close()) return OutputFailed(error);
  fprintf(stderr, "%s\n", FormatLineCounts(lines).c_str());
  return exitCode;
}

}  // namespace

int RunCommandLine(int argc, char** argv, bool* handled) {
  if (handled) *handled = false;
  if (argc < 2 || !argv || !argv[1]) return kExitOk;
  std::string_view command = argv[1];
  int (*run)(int, char**) = nullptr;
  if (command == "split")
    run = &RunSplitCommand;
  else if (command == "summary")
    run = &RunSummaryCommand;
  else if (command != "--help" && command != "--version")
    return kExitOk;
  if (handled) *handled = true;
  if (command == "--help") {
    printf("%s%s", kUsage, kHelp);
    return kExitOk;
  }
  if (command == "--version") {
    printf("qrlog %s\n", QRLOG_VERSION);
    return kExitOk;
  }
  return run(argc, argv);
}

int CommandLineUsageError(const char* message) { return UsageError(message ? message : ""); }
