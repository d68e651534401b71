#include "SplitCommand.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "Errors.h"
#include "Questions.h"
#include "ZCfgStorage.h"

namespace {

const char* ShownFolder(const SplitJob& job) { return job.outDir.empty() ? "." : job.outDir.c_str(); }

std::string Count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string WrittenText(const SplitOutcome& outcome) {
  std::string text = Count(outcome.written, "line", "lines") + " written";
  if (!outcome.lastTime.IsEmpty()) text += std::string(", the last of ") + outcome.lastTime.Format();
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
  // The content decides; the format chosen in the open dialog only when it does not tell.
  const int format = DetectLogFormat(*stream, job.source.c_str(), job.sourceFormat);
  LogSplitter splitter(owner);
  splitter.Start(job.period, job.outDir.c_str(), job.outputFormat, job.source.c_str(), format);
  ReadRequest request;
  request.path = job.source.c_str();
  request.format = format;
  request.options = job.options;
  request.onLine = splitter.LineHandler();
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
  outcome.written = splitter.Written();
  outcome.lastTime = splitter.LastTimeWritten();
  splitter.Clear();
  return outcome;
}

SplitEnd FinishSplit(WindowHandle owner, const SplitJob& job, const SplitOutcome& outcome) {
  if (outcome.files <= 0) return seNothing;
  const char* source = job.source.c_str();
  const bool standardInput = job.source == LogStream::kStandardInput;
  if (!outcome.Complete() || standardInput) {
    // Deleting the source now would lose what the output files lack.
    std::string text = "File \"" + job.source + "\" was " + (outcome.Complete() ? "" : "not ") +
                       "split completely.\nCreated " + std::to_string(outcome.files) + " output files in \"" +
                       ShownFolder(job) + "\" directory.\n";
    if (outcome.lost > 0) text += Count(outcome.lost, "line was", "lines were") + " not written.\n";
    if (outcome.notConverted > 0)
      text += Count(outcome.notConverted, "line was", "lines were") + " not converted (" +
              std::to_string(outcome.read.counts.read) +
              " read; lines without a record and records the output format cannot hold are not converted).\n";
    if (!outcome.error.empty()) text += "Reading stopped: " + outcome.error + "\n";
    if (outcome.stopped && outcome.error.empty()) text += "The split stopped before the end of the file.\n";
    text += WrittenText(outcome) + ".\n";
    if (!standardInput) text += "\nThe source file is kept.";
    ErrorMessage(owner, "%s", text.c_str());
    return seIncomplete;
  }
  std::string converted;
  if (!outcome.verbatim)
    converted = "All " + std::to_string(outcome.read.counts.read) + " lines were converted.\n";
  if (!AskYesNo(owner,
                "File \"%s\" processed successfully.\nCreated %d output files in \"%s\" directory.\n%s\n"
                "Do you wish to delete source file?",
                source, outcome.files, ShownFolder(job), converted.c_str()))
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
