#include "SplitCommand.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Errors.h"
#include "PLog.h"
#include "Questions.h"
#include "ZCfgStorage.h"

namespace {

const char* ShownFolder(const SplitJob& job) { return job.outDir.empty() ? "." : job.outDir.c_str(); }

std::string Count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A file size limit (ulimit -f) fails the write that passes it with EFBIG,
// as a full disk fails it, instead of killing the process.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &old_);
  }
  ~FileSizeSignalIgnored() { sigaction(SIGXFSZ, &old_, nullptr); }
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

 private:
  struct sigaction old_ {};
};

// What a stopped split leaves in its output folder: where it stopped in its
// source, what it had counted, and the files it wrote with their sizes.
struct StoppedSplit {
  std::string source;
  uint64_t device = 0, inode = 0;
  int format = -1, output = -1, period = 0, allRequests = 0;
  int64_t resumeAt = 0;
  LineCounts counts;
  int64_t records = 0, written = 0, lost = 0, notConverted = 0, unfit = 0, tooLong = 0;
  TimeInfo lastTime;
  std::vector<std::pair<std::string, int64_t>> files;  // name, size
};

constexpr const char* kNoteHead = "qrlog stopped split 1";

std::string NotePath(const SplitJob& job) {
  std::string path = job.outDir;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + kStoppedSplitNote;
}

std::string FolderFile(const SplitJob& job, const std::string& name) {
  std::string path = job.outDir;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

// The size of a file, -1 when there is none.
int64_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

bool ReadNote(const std::string& path, StoppedSplit& n) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line != kNoteHead) return false;
  bool resume = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "source") {
      std::getline(words >> std::ws, n.source);
    } else if (key == "identity") {
      words >> n.device >> n.inode;
    } else if (key == "split") {
      words >> n.format >> n.output >> n.period >> n.allRequests;
    } else if (key == "resume") {
      resume = bool(words >> n.resumeAt);
    } else if (key == "lines") {
      LineCounts& c = n.counts;
      words >> c.read >> c.accepted >> c.notDirect >> c.unreadable >> c.outOfRange;
    } else if (key == "outcome") {
      words >> n.records >> n.written >> n.lost >> n.notConverted >> n.unfit >> n.tooLong;
    } else if (key == "last") {
      TimeInfo& t = n.lastTime;
      words >> t.year >> t.month >> t.day >> t.hour >> t.minute >> t.second;
    } else if (key == "file") {
      int64_t size = -1;
      std::string name;
      words >> size;
      std::getline(words >> std::ws, name);
      if (!name.empty()) n.files.emplace_back(name, size);
    }
    if (!words && !words.eof()) return false;
  }
  return resume && n.format >= 0;
}

// Written whole or not at all: a temporary file renamed over the note.
bool WriteNote(const std::string& path, const StoppedSplit& n) {
  std::ostringstream out;
  const LineCounts& c = n.counts;
  const TimeInfo& t = n.lastTime;
  out << kNoteHead << "\nsource " << n.source << "\nidentity " << n.device << ' ' << n.inode << "\nsplit " << n.format
      << ' ' << n.output << ' ' << n.period << ' ' << n.allRequests << "\nresume " << n.resumeAt << "\nlines " << c.read
      << ' ' << c.accepted << ' ' << c.notDirect << ' ' << c.unreadable << ' ' << c.outOfRange << "\noutcome "
      << n.records << ' ' << n.written << ' ' << n.lost << ' ' << n.notConverted << ' ' << n.unfit << ' ' << n.tooLong
      << "\nlast " << t.year << ' ' << t.month << ' ' << t.day << ' ' << t.hour << ' ' << t.minute << ' ' << t.second
      << '\n';
  for (const auto& [name, size] : n.files) out << "file " << size << ' ' << name << '\n';
  const std::string text = out.str();
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

}  // namespace

std::string WrittenText(const SplitOutcome& outcome) {
  std::string text = Count(outcome.written, "line", "lines") + " written";
  if (!outcome.lastTime.IsEmpty()) text += std::string(", the last of ") + outcome.lastTime.Format();
  return text;
}

std::string StoppedText(const SplitJob& job, const SplitOutcome& outcome) {
  std::string text = "after " + Count(outcome.read.counts.read, "line", "lines") + " of \"" + job.source + "\"";
  if (outcome.canResume)
    text += std::string("; split it into \"") + ShownFolder(job) + "\" again to go on from there";
  return text;
}

SplitOutcome RunSplit(WindowHandle owner, ZOperation& operation, const SplitJob& job, LogStream* stream) {
  SplitOutcome outcome;
  if (job.sourceFormat >= kLogFormatCount) return outcome;
  std::unique_ptr<LogStream> own;
  if (!stream) {
    std::string error;
    own = LogStream::Open(job.source.c_str(), error);
    if (!own) {
      outcome.error = error;
      outcome.stopped = true;
      if (job.sourceFormat == kFormatKorvane)
        ErrorMessage(owner, "Can not load \"%s\" file\nError: %s", job.source.c_str(), error.c_str());
      else
        ErrorMessage(owner, "Error opening source file:\n\"%s\"\nError: %s", job.source.c_str(), error.c_str());
      return outcome;
    }
    stream = own.get();
  }
  FileSizeSignalIgnored fileSizeLimit;
  // The content decides; the format chosen in the open dialog only when it does not tell.
  const int format = DetectLogFormat(*stream, job.source.c_str(), job.sourceFormat);
  LogSplitter splitter(owner);
  splitter.Start(job.period, job.outDir.c_str(), job.outputFormat, job.source.c_str(), format);
  ReadRequest request;
  request.path = job.source.c_str();
  request.format = format;
  request.options = job.options;
  request.onLine = splitter.LineHandler();

  // A split that stopped into this folder before: go on where it stopped, or
  // keep off the files it left unfinished.
  const std::string notePath = NotePath(job);
  StoppedSplit before;
  bool resume = false;
  const bool resumable = stream->IsRegularFile();
  if (ReadNote(notePath, before)) {
    bool asLeft = true, gone = true;
    for (const auto& [name, size] : before.files) {
      const int64_t now = SizeOf(FolderFile(job, name));
      asLeft = asLeft && now == size;
      gone = gone && now < 0;
    }
    const bool same = resumable && before.device == uint64_t(stream->Device()) &&
                      before.inode == uint64_t(stream->Inode()) && before.format == format &&
                      before.output == job.outputFormat && before.period == job.period &&
                      before.allRequests == int(job.options.allRequests);
    if (same && asLeft) {
      resume = true;
      request.resumeAt = before.resumeAt;
    } else if (gone) {
      unlink(notePath.c_str());  // the files it wrote are gone: nothing to finish
    } else {
      std::vector<std::string> names;
      for (const auto& file : before.files) names.push_back(file.first);
      splitter.Refuse(std::move(names), "a split of \"" + before.source +
                                            "\" into this folder stopped before its end and left this file "
                                            "unfinished; split that file into this folder again to finish it");
    }
  }

  PRPeriod period(700);
  outcome.read = ReadLog(owner, operation, period, request, stream);
  // Lines still held back may fail to be written now; that counts as lost.
  splitter.Finish();
  outcome.records = outcome.read.counts.accepted;
  outcome.stopped = outcome.read.stopped;
  outcome.error = outcome.read.error;
  outcome.verbatim = splitter.Verbatim();
  outcome.files = splitter.FileCount();
  outcome.filesWritten = splitter.FilesWritten();
  outcome.lost = splitter.LostRecords();
  outcome.notConverted = splitter.NotConverted();
  outcome.unfit = splitter.Unfit();
  outcome.tooLong = splitter.TooLong();
  outcome.written = splitter.Written();
  outcome.lastTime = splitter.LastTimeWritten();
  std::vector<std::pair<std::string, int64_t>> files;
  for (int i = 0; i < splitter.FileCount(); ++i)
    if (splitter.Files()[i]->lines > 0) files.emplace_back(splitter.Files()[i]->name, 0);
  splitter.Clear();

  if (resume) {
    // The counts of the whole source, the run before included.
    outcome.resumedAt = before.resumeAt;
    outcome.read.counts += before.counts;
    outcome.records += before.records;
    outcome.written += before.written;
    outcome.lost += before.lost;
    outcome.notConverted += before.notConverted;
    outcome.unfit += before.unfit;
    outcome.tooLong += before.tooLong;
    if (outcome.lastTime.IsEmpty()) outcome.lastTime = before.lastTime;
    for (const auto& file : before.files) {
      bool met = false;
      for (const auto& mine : files) met = met || mine.first == file.first;
      if (!met) {
        files.push_back(file);
        ++outcome.files;
        ++outcome.filesWritten;
      }
    }
  }
  if (outcome.read.stopped && outcome.read.opened) {
    if (resumable) {
      StoppedSplit note;
      note.source = job.source;
      note.device = uint64_t(stream->Device());
      note.inode = uint64_t(stream->Inode());
      note.format = format;
      note.output = job.outputFormat;
      note.period = job.period;
      note.allRequests = int(job.options.allRequests);
      note.resumeAt = std::max(outcome.read.linesEnd, request.resumeAt);
      note.counts = outcome.read.counts;
      note.records = outcome.records;
      note.written = outcome.written;
      note.lost = outcome.lost;
      note.notConverted = outcome.notConverted;
      note.unfit = outcome.unfit;
      note.tooLong = outcome.tooLong;
      note.lastTime = outcome.lastTime;
      for (auto& file : files) file.second = SizeOf(FolderFile(job, file.first));
      note.files = files;
      outcome.canResume = WriteNote(notePath, note);
    }
    LogMessage("Split of \"%s\" into \"%s\" stopped before its end, %s; %s", job.source.c_str(), ShownFolder(job),
               StoppedText(job, outcome).c_str(), WrittenText(outcome).c_str());
  } else if (resume) {
    unlink(notePath.c_str());
  }
  return outcome;
}

SplitEnd FinishSplit(WindowHandle owner, const SplitJob& job, const SplitOutcome& outcome) {
  if (outcome.files <= 0) return seNothing;
  const char* source = job.source.c_str();
  const bool standardInput = job.source == LogStream::kStandardInput;
  const std::string resumed = outcome.resumedAt > 0 ? "It went on from where an earlier split of it stopped.\n" : "";
  if (!outcome.Complete() || standardInput) {
    // Deleting the source now would lose what the output files lack.
    std::string text = "File \"" + job.source + "\" was " + (outcome.Complete() ? "" : "not ") +
                       "split completely.\nCreated " + std::to_string(outcome.files) + " output files in \"" +
                       ShownFolder(job) + "\" directory.\n" + resumed;
    if (outcome.lost > 0) text += Count(outcome.lost, "line was", "lines were") + " not written.\n";
    if (outcome.notConverted > 0)
      text += Count(outcome.notConverted, "line was", "lines were") + " not converted (" +
              std::to_string(outcome.read.counts.read) +
              " read; lines without a record and records the output format cannot hold are not converted).\n";
    if (outcome.unfit > 0)
      text += Count(outcome.unfit, "record", "records") + " of them the output format cannot hold.\n";
    if (outcome.tooLong > 0)
      text += Count(outcome.tooLong, "line was", "lines were") + " not copied: longer than " +
              std::to_string(LineLimit(outcome.read.format)) + " characters, which no record is.\n";
    if (!outcome.error.empty()) text += "Reading stopped: " + outcome.error + "\n";
    if (outcome.stopped && outcome.error.empty())
      text += "The split stopped before the end of the file, " + StoppedText(job, outcome) + ".\n";
    text += WrittenText(outcome) + ".\n";
    if (!standardInput) text += "\nThe source file is kept.";
    ErrorMessage(owner, "%s", text.c_str());
    return seIncomplete;
  }
  std::string converted;
  if (!outcome.verbatim)
    converted = "All " + std::to_string(outcome.read.counts.read) + " lines were converted.\n";
  if (!AskYesNo(owner,
                "File \"%s\" processed successfully.\nCreated %d output files in \"%s\" directory.\n%s%s\n"
                "Do you wish to delete source file?",
                source, outcome.files, ShownFolder(job), resumed.c_str(), converted.c_str()))
    return seKept;
  if (unlink(source) == 0) return seDeleted;
  int error = errno;
  ErrorMessage(owner, "Error delete file:\nFile: \"%s\"\nError: %s", source, ErrorText(error));
  return seDeleteFailed;
}

SplitEnd SplitLogFile(WindowHandle owner, const SplitJob& job, SplitOutcome* outcome) {
  SplitOutcome result;
  {
    ZOperation operation(owner);
    result = RunSplit(owner, operation, job);
  }
  if (outcome) *outcome = result;
  return FinishSplit(owner, job, result);
}

std::string PathFolder(const char* path) {
  std::string p = path ? path : "";
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

std::string SplitFolderOf(const char* chosen) {
  std::string p = chosen ? chosen : "";
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

int FormatOfFilterIndex(int filterIndex) {
  int format = filterIndex - 1;
  if (format < 0) return 0;
  return format < kLogFormatCount ? format : kLogFormatCount - 1;
}

ReadOptions StoredReadOptions(ZCustomStorageLink& link) {
  ReadOptions options;
  options.allRequests = link.ReadBool(kCountAllRequestsKey, false);
  return options;
}

void StoreReadOptions(ZCustomStorageLink& link, const ReadOptions& options) {
  link.WriteBool(kCountAllRequestsKey, options.allRequests);
}
