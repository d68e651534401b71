#include "SplitCommand.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "Errors.h"
#include "Questions.h"

namespace {

// Watches the boxes shown while the reader runs and passes each one on to the
// handler installed before. The readers stop exactly when one of their own
// questions (asked outside the record callback) is answered Yes: "Terminate
// loading?" and the browse reader's "YES: Abort loading file".
class ReaderWatch {
 public:
  ReaderWatch() { previous_ = SetQuestionHandler(&ReaderWatch::Relay, this); }
  ~ReaderWatch() { SetQuestionHandler(previous_.handler, previous_.data); }
  ReaderWatch(const ReaderWatch&) = delete;
  ReaderWatch& operator=(const ReaderWatch&) = delete;

  bool inCallback = false;
  bool readerStopped = false;

 private:
  static int Relay(void* data, const QuestionBox& box) {
    auto* self = static_cast<ReaderWatch*>(data);
    int answer = self->previous_.handler ? self->previous_.handler(self->previous_.data, box) : Dismissed(box);
    if (!self->inCallback && IsYes(box.style, answer)) self->readerStopped = true;
    return answer;
  }

  // What the seam answers when no handler is installed.
  static int Dismissed(const QuestionBox& box) {
    fprintf(stderr, "%s: %s\n", box.captionId == kCaptionError ? "Error" : "Question", box.text);
    switch (box.style & kBoxButtonMask) {
      case kBoxAskYesNo & kBoxButtonMask: return qaNo;
      case kBoxAskYesNoCancel & kBoxButtonMask: return qaCancel;
      default: return qaOk;
    }
  }

  // Read as AskYesNo and AskYesNoCancel read the answer.
  static bool IsYes(uint32_t style, int answer) {
    int button = answer & 0xFFFF;
    switch (style & kBoxButtonMask) {
      case kBoxAskYesNo & kBoxButtonMask: return button != qaNo;
      case kBoxAskYesNoCancel & kBoxButtonMask: return button == qaYes;
      default: return false;
    }
  }

  QuestionHook previous_;
};

const char* ShownFolder(const SplitJob& job) { return job.outDir.empty() ? "." : job.outDir.c_str(); }

}  // namespace

SplitOutcome RunSplit(WindowHandle owner, ZOperation& operation, const SplitJob& job) {
  SplitOutcome outcome;
  if (job.sourceFormat < 0 || job.sourceFormat >= kLogFormatCount) return outcome;
  LogSplitter splitter(owner);
  splitter.Start(job.period, job.outDir.c_str(), job.outputFormat, job.source.c_str());
  bool cancelled = false;
  {
    ReaderWatch watch;
    RecordCallback onRecord = [&](const UrlInfo& record) {
      ++outcome.records;
      watch.inCallback = true;
      bool go = splitter.OnRecord(record);
      watch.inCallback = false;
      if (!go) cancelled = true;
      return go;
    };
    PRPeriod period(700);
    kLogFormats[job.sourceFormat].reader(owner, operation, period, job.source.c_str(), onRecord);
    outcome.stopped = cancelled || watch.readerStopped;
  }
  // Lines still held back may fail to be written now; that counts as lost.
  splitter.Finish();
  outcome.files = splitter.FileCount();
  outcome.lost = splitter.LostRecords();
  splitter.Clear();
  return outcome;
}

SplitEnd FinishSplit(WindowHandle owner, const SplitJob& job, const SplitOutcome& outcome) {
  if (outcome.files <= 0) return seNothing;
  const char* source = job.source.c_str();
  if (!outcome.Complete()) {
    // Deleting the source now would lose what the output files lack.
    std::string text = "File \"" + job.source + "\" was not split completely.\nCreated " +
                       std::to_string(outcome.files) + " output files in \"" + ShownFolder(job) + "\" directory.\n";
    if (outcome.lost > 0) text += std::to_string(outcome.lost) + " records were not written.\n";
    if (outcome.stopped) text += "The split stopped before the end of the file.\n";
    text += "\nThe source file is kept.";
    ErrorMessage(owner, "%s", text.c_str());
    return seIncomplete;
  }
  if (!AskYesNo(owner,
                "File \"%s\" processed successfully.\nCreated %d output files in \"%s\" directory.\n\n"
                "Do you wish to delete source file?",
                source, outcome.files, ShownFolder(job)))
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
