#pragma once
// Cuts a log into one file per day, week, decade or month, written in the
// Squid native or the Korvane browse format. The splitter is the record
// callback of whichever reader reads the source.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LogRecord.h"

// Output formats, numbered as the "SplitFormat" setting numbers them.
inline constexpr int sfSquid = 0;
inline constexpr int sfBrowse = 1;

// Period lengths in days offered by the split commands.
inline constexpr int spDays = 1;
inline constexpr int spWeeks = 7;
inline constexpr int spDecades = 10;
inline constexpr int spMonths = 33;

// Key of a time with no month (a Squid line whose time field was 0).
inline constexpr const char* kUndatedKey = "Undated";

// The period key of time: "Jan-04-2008" (period 1 or less), "Jan-07_13-2008"
// (2 to 29: slices of the month counted from day 0), "Jan-2008" (30 and more).
// Answers buffer.
char* FormatPeriodKey(char* buffer, int size, const TimeInfo& time, int period);

// "access.<key>.log" for sfSquid (and any value but sfBrowse), "browse-<key>.txt"
// for sfBrowse. Answers buffer.
char* FormatSplitFileName(char* buffer, int size, const char* key, int format);

// The output line of a record, line end included; answers its length (cut at
// size - 1 like snprintf's text, the answer then being what did not fit too).
int FormatSquidLine(char* buffer, int size, const UrlInfo& record);
int FormatBrowseLine(char* buffer, int size, const UrlInfo& record);

// Three-letter English names; "???" outside the table.
const char* ShortMonthName(int month);
// 0 = Sunday; day numbers outside the month count on into the next or back
// into the previous one, as mktime normalises them.
int WeekdayOf(int year, int month, int day);

// The split state of one split command.
class LogSplitter {
 public:
  explicit LogSplitter(WindowHandle owner = nullptr);
  ~LogSplitter();
  LogSplitter(const LogSplitter&) = delete;
  LogSplitter& operator=(const LogSplitter&) = delete;

  // Sets up a split: period in days, the output folder ("" is the current
  // one), the output format, and the source being read (whose file is never
  // appended to). Closes the files of a previous split and switches error
  // questions on.
  void Start(int period, const char* dir, int format, const char* sourcePath);

  // The record callback: appends the record to the file of its period. False
  // only when the user cancels the split.
  bool OnRecord(const UrlInfo& record);
  // OnRecord bound to this splitter.
  RecordCallback Callback() {
    return [this](const UrlInfo& record) { return OnRecord(record); };
  }

  // Writes out what is still held back and reports write errors; the files
  // stay open. Call once the reader has returned, before reading LostRecords.
  void Finish();
  // Finish, then close and forget every file.
  void Clear();

  // Every output file met, in order of first use, also those that could not
  // be created (their stream is null).
  const FileArray& Files() const { return splitFiles; }
  int FileCount() const { return splitFiles.Count(); }
  // Records handed over that are not in any output file: their file could not
  // be created or written, or the user dropped it.
  int64_t LostRecords() const { return lost_; }

  int Period() const { return splitPeriod; }
  const char* Dir() const { return splitDir.c_str(); }
  bool ReportErrors() const { return splitReportErrors; }

 private:
  // What is written to a file but not yet handed to the system.
  struct Pending {
    std::string bytes;
    int64_t lines = 0;
  };

  int OpenFile(const char* name);
  // Asks what to do about a file that could not be created or written;
  // false: the user cancelled the split.
  bool ReportFailure(bool writing, int index, const char* reason);
  // Hands the held-back lines of a file to the system; false on a write error
  // (the file is then closed and its unwritten lines counted as lost).
  bool FlushFile(int index, int& error);
  bool Write(int index, const char* line, int length);

  WindowHandle owner_;
  int splitPeriod = spDays;
  std::string splitDir;
  int format_ = sfSquid;
  bool splitReportErrors = true;
  FileArray splitFiles;
  std::vector<Pending> pending_;  // one per entry of splitFiles
  int last_ = -1;                 // the entry of the last record
  int64_t lost_ = 0;
  bool sourceKnown_ = false;
  dev_t sourceDev_ = 0;
  ino_t sourceIno_ = 0;
};
