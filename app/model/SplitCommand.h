#pragma once
// The split command without its dialogs: reads a source log with the reader of
// its format, the splitter as the record callback, and closes with the
// question about the source file. Every question goes through the question
// seam, so the window, the command line and the tests each answer their own way.
#include <cstdint>
#include <string>

#include "LogReading.h"
#include "LogRecord.h"
#include "Splitter.h"

class ZCustomStorageLink;

// The setting "Count every request (cache hits, denials, parent fetches)": a
// boolean key beside "SplitFormat"; files written before it existed read off.
inline constexpr const char* kCountAllRequestsKey = "CountAllRequests";
inline constexpr const char* kCountAllRequestsText = "Count every request (cache hits, denials, parent fetches)";
// The read options the settings hold, for loads and splits.
ReadOptions StoredReadOptions(ZCustomStorageLink& link);
void StoreReadOptions(ZCustomStorageLink& link, const ReadOptions& options);

struct SplitJob {
  std::string source;               // the log to cut; "-": standard input
  int sourceFormat = -1;            // entry of kLogFormats to read it with when its content does not tell
                                    // (-1: the name rule)
  std::string outDir;               // output folder; "" is the current one
  int period = spDays;              // spDays, spWeeks, spDecades or spMonths
  int outputFormat = sfSquid;       // sfSquid or sfBrowse
  ReadOptions options;              // "Count every request": a conversion takes every request
};

// The counts below take in the earlier run that a split resumes.
struct SplitOutcome {
  int files = 0;             // output files met, also those that could not be created
  int filesWritten = 0;      // of those, the files that hold lines of this split
  int64_t records = 0;       // records the reader handed over
  int64_t written = 0;       // lines written into the output files
  int64_t lost = 0;          // lines that are in no output file (create or write errors)
  int64_t notConverted = 0;  // lines a conversion did not write (no record, or one the format cannot hold)
  int64_t unfit = 0;         // of those, the records the output format cannot hold
  int64_t tooLong = 0;       // lines a verbatim split did not copy, being longer than any record
  bool verbatim = false;     // lines were copied as they are (same format)
  bool stopped = false;      // the source was not read to its end (the user's abort or Cancel, a signal)
  std::string error;         // what ended the read early (a damaged archive...), or why it could not start
  TimeInfo lastTime;         // the time of the last line written that had one
  ReadResult read;           // the reader's counts
  int64_t resumedAt = 0;     // bytes of the source an earlier, stopped run had split (0: none)
  bool canResume = false;    // stopped, with its note left: the same split goes on from there
  // Every line of the source is in an output file.
  bool Complete() const { return lost == 0 && notConverted == 0 && tooLong == 0 && !stopped && error.empty(); }
};

// Runs the split; the reader and the splitter ask their own questions and show
// progress on operation. Every output file is flushed and closed on return,
// also after an abort; a file size limit fails writes as a full disk does.
// stream: an opened source to read instead of job.source.
//
// A split that stops before the end of its source leaves a note in the
// output folder (kStoppedSplitNote) of where it stopped and what it wrote,
// and says the same in the program log. A split of the same file into the
// same folder, with the same period and format, then goes on from there
// instead of appending those lines twice, provided the files it wrote are as
// it left them; any other split into that folder does not append to those
// files (they fail as files that cannot be created, with the reason).
SplitOutcome RunSplit(WindowHandle owner, ZOperation& operation, const SplitJob& job, LogStream* stream = nullptr);

// The note of a stopped split, in its output folder.
inline constexpr const char* kStoppedSplitNote = ".qrlog-split-stopped";

// What an interrupted split wrote: "N lines written, the last of DD-MM-YYYY HH:MM:SS".
std::string WrittenText(const SplitOutcome& outcome);
// Where a split stopped: "after N lines of "SOURCE"", then, when it left its
// note, "; split it into "FOLDER" again to go on from there".
std::string StoppedText(const SplitJob& job, const SplitOutcome& outcome);

enum SplitEnd {
  seNothing,       // no output file was met: nothing was said
  seKept,          // complete; the user kept the source
  seDeleted,       // complete; the source was deleted
  seDeleteFailed,  // complete; deleting the source failed (reported)
  seIncomplete,    // records were lost or the split stopped: reported, source kept
};

// The closing report: after a complete split, asks whether to delete the
// source and deletes it on Yes; after an incomplete one, says how many lines
// were not written (or not converted) and keeps the source. Standard input
// is never offered for deletion.
SplitEnd FinishSplit(WindowHandle owner, const SplitJob& job, const SplitOutcome& outcome);

// RunSplit with an operation of the owner's window, then FinishSplit: the
// split command once its dialogs have chosen. outcome: receives the counts.
SplitEnd SplitLogFile(WindowHandle owner, const SplitJob& job, SplitOutcome* outcome = nullptr);

// The folder part of a chosen path with its trailing "/", "" when it has none
// (what "LastUsedPath" and "LastSavePath" keep).
std::string PathFolder(const char* path);
// The output folder of a name chosen in the save dialog: the name cut before
// its last "/", "." when it has none, "/" for a name in the root.
std::string SplitFolderOf(const char* chosen);
// The format table entry of an open-dialog filter index (1-based); indexes
// outside the table fall back to its first or last entry.
int FormatOfFilterIndex(int filterIndex);
