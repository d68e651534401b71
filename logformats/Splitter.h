#pragma once
// Cuts a log into one file per day, week, decade or month, written in the
// Squid native or the Korvane browse format. The splitter is the record
// callback of whichever reader reads the source.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LogReading.h"
#include "LogRecord.h"

// Output formats, numbered as the "SplitFormat" setting numbers them.
inline constexpr int sfSquid = 0;
inline constexpr int sfBrowse = 1;

// Period lengths in days offered by the split commands.
inline constexpr int spDays = 1;
inline constexpr int spWeeks = 7;
inline constexpr int spDecades = 10;
inline constexpr int spMonths = 33;

// Key of the lines without a readable time (in place of the period).
inline constexpr const char* kUndatedKey = "undated";

// The period key of time: "Jan-04-2008" (period 1 or less), "Jan-07_13-2008"
// (2 to 29: slices of the month counted from day 0), "Jan-2008" (30 and more).
// Answers buffer.
char* FormatPeriodKey(char* buffer, int size, const TimeInfo& time, int period);

// The output format whose files hold the lines of a log of sourceFormat (an
// index of kLogFormats): sfBrowse for a Korvane browse log, sfSquid for the
// Squid formats. A split into that output format copies lines verbatim, so a
// Squid common or combined log splits into access.<key>.log files of its own
// format, as Squid names them.
int WriterOfFormat(int sourceFormat);

// "access.<key>.log" for sfSquid (and any value but sfBrowse), "browse-<key>.txt"
// for sfBrowse. Answers buffer.
char* FormatSplitFileName(char* buffer, int size, const char* key, int format);

// The output line of a record, line end included. What the format cannot
// hold is escaped so that the line reads back as the record: in a Squid line
// an empty host is written "-" and white space in the host or URL %XX (a
// space %20); in a browse line a '"' in the URL is %22 and a ',' in the host
// %2C, and the site goes without its scheme ("http://"), which the browse
// format does not have. A negative size is written 0.
std::string SquidLineOf(const UrlInfo& record);
std::string BrowseLineOf(const UrlInfo& record);
// The same into buffer; answers the line's length (cut at size - 1 like
// snprintf's text, the answer then being what did not fit too).
int FormatSquidLine(char* buffer, int size, const UrlInfo& record);
int FormatBrowseLine(char* buffer, int size, const UrlInfo& record);
// Whether the record can be written in format (sfSquid, sfBrowse) so that it
// reads back as a record: never with the empty time; for the browse format
// also not with a size below 1, an empty site or url, the site "*" or a site
// the reader takes for a scheme, the host 0.0.0.0, or a time it cannot print.
bool RecordFitsFormat(const UrlInfo& record, int format);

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
  // appended to) with its format (sourceFormat, an index of kLogFormats; -1:
  // unknown). Closes the files of a previous split and switches error
  // questions on. An output file that already holds lines of another log
  // format (a Squid native log's access.<key>.log met by the lines of a
  // combined one) is not appended to: it fails as a file that cannot be
  // created, with the reason.
  void Start(int period, const char* dir, int format, const char* sourcePath, int sourceFormat = -1);
  // File names of the folder that this split must not append to, and why
  // (set after Start): they fail as files that cannot be created.
  void Refuse(std::vector<std::string> names, std::string reason);

  // Whether lines are copied as they are: the output format is the source's
  // (WriterOfFormat).
  bool Verbatim() const { return verbatim_; }

  // The line callback of the reader: a verbatim split copies every line into
  // the file of its time's period (lines without a readable time into the
  // undated file), but for a line longer than the reader's largest record,
  // which is counted (TooLong) and not held or written; a conversion writes
  // the records and counts every other line as not converted. False only
  // when the user cancels the split.
  bool OnLine(const LineEvent& line);
  LineCallback LineHandler() {
    return [this](const LineEvent& line) { return OnLine(line); };
  }

  // The record callback: appends the record, in the output format, to the
  // file of its period; a record the format cannot hold (RecordFitsFormat) is
  // not written and counted as not converted. False only when the user
  // cancels the split.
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
  // Lines handed over that are not in any output file: their file could not
  // be created or written, or the user dropped it.
  int64_t LostRecords() const { return lost_; }
  // Lines handed over that a conversion did not write (no record, or a record
  // the output format cannot hold).
  int64_t NotConverted() const { return notConverted_; }
  // Of those, the records the output format cannot hold (RecordFitsFormat).
  int64_t Unfit() const { return unfit_; }
  // Lines a verbatim split did not copy, being longer than any record.
  int64_t TooLong() const { return tooLong_; }
  // Lines handed to the system (in the files on disk), and the time of the
  // last of them that had one.
  int64_t Written() const { return written_; }
  const TimeInfo& LastTimeWritten() const { return lastTime_; }
  // Files that hold lines of this split.
  int FilesWritten() const;

  // At most this many output files are open at once (the least recently used
  // is closed and later reopened for appending); by default a share of the
  // process's limit of open files.
  void SetMaxOpenFiles(int count) { maxOpen_ = count < 1 ? 1 : count; }
  int MaxOpenFiles() const { return maxOpen_; }
  // Output files open now.
  int OpenFiles() const { return open_; }

  int Period() const { return splitPeriod; }
  const char* Dir() const { return splitDir.c_str(); }
  bool ReportErrors() const { return splitReportErrors; }

 private:
  // What is written to a file but not yet handed to the system.
  struct Pending {
    std::string bytes;
    int64_t lines = 0;
    TimeInfo lastTime;  // of the last line held that had a time
  };

  // The entry of the file name, created (and opened) when new; -1 when the
  // user cancelled the split.
  int FindFile(const char* name);
  int OpenFile(const char* name);
  // Why an existing output file must not be appended to ("" when it may).
  std::string RefusalOf(const FileInfo& info) const;
  // Opens the entry's file for appending, closing the least recently used
  // one first when too many are open; false with error set on failure.
  bool OpenStream(FileInfo& info, int& error);
  void CloseStream(int index);
  // Asks what to do about a file that could not be created or written;
  // false: the user cancelled the split.
  bool ReportFailure(bool writing, int index, const char* reason);
  // Hands the held-back lines of a file to the system; false on a write error
  // (the file is then closed and its unwritten lines counted as lost).
  bool FlushFile(int index, int& error);
  // Holds a line back for the file (lines: 1 for a whole line, 0 for a piece
  // that a later one ends); false when the user cancelled the split.
  bool Write(int index, const char* line, size_t length, int lines, const TimeInfo& time);
  // Flushes the file the split moved away from and, once a second, all.
  bool FlushBehind(int index);
  // The period file of a time (the undated file for the empty time).
  int FileOfTime(const TimeInfo& time);

  WindowHandle owner_;
  int splitPeriod = spDays;
  std::string splitDir;
  int format_ = sfSquid;
  bool splitReportErrors = true;
  FileArray splitFiles;
  std::vector<Pending> pending_;  // one per entry of splitFiles
  int last_ = -1;                 // the entry of the last record
  int64_t lost_ = 0;
  int64_t notConverted_ = 0;
  int64_t unfit_ = 0;
  int64_t tooLong_ = 0;
  int linesFormat_ = -1;          // the format of the lines written (kLogFormats)
  std::vector<std::string> refused_;
  std::string refusedWhy_;
  int64_t written_ = 0;
  TimeInfo lastTime_;
  bool verbatim_ = false;
  int openLine_ = -1;             // the file whose last line has no end yet
  int maxOpen_ = 64;
  int open_ = 0;
  uint64_t uses_ = 0;
  uint32_t lastFlushMs_ = 0;
  bool sourceKnown_ = false;
  dev_t sourceDev_ = 0;
  ino_t sourceIno_ = 0;
};
