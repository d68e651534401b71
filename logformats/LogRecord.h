#pragma once
// The values every log format shares: the access record a reader hands to its
// callback, its time, the split output file entry, the progress pacing timer
// and the reader contract.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "AtomicFile.h"
#include "MyFixedString.h"
#include "Operation.h"

// Local date and time; all six fields 0 is the empty time (a missing time).
struct TimeInfo {
  uint16_t year = 0;    // four digits, e.g. 2008
  uint16_t month = 0;   // 1..12
  uint16_t day = 0;     // 1..31
  uint16_t hour = 0;    // 0..23
  uint16_t minute = 0;  // 0..59
  uint16_t second = 0;  // 0..59

  // From seconds since 1970 UTC through localtime; 0, or a time the C library
  // cannot convert, gives the empty time.
  void FromTime(time_t seconds);
  // From a broken-down local time as localtime fills it.
  void FromTm(const struct tm& t);
  // The C library's broken-down time (isdst -1, weekday and year day unset).
  // Without a destination it fills one shared static value.
  struct tm* ToTm(struct tm* dst = nullptr) const;
  // mktime of ToTm, 0 for the empty time; also stored through out (or into a
  // shared static when out is null).
  time_t ToTime(time_t* out = nullptr) const;
  // strftime of ToTm; no buffer: a shared static buffer of 30 characters; no
  // format: "%d-%m-%Y %H:%M:%S". Answers the buffer.
  char* Format(char* buffer = nullptr, int size = 0, const char* format = nullptr) const;
  // "dd-mm-yyyy[ hh[:mm[:ss]]]" ("/" may separate the date too; a two-digit
  // year below 10 is 20yy, else 19yy). An invalid text gives the empty time;
  // answers whether the text was valid.
  bool Parse(const char* text);
  void Clear() { *this = TimeInfo(); }
  bool IsEmpty() const { return !(year | month | day | hour | minute | second); }
  // a - b of the first differing field (year first); dateOnly stops at the day.
  static int Compare(const TimeInfo& a, const TimeInfo& b, bool dateOnly);
};

// FromTime for many times in a row, as the readers need it: remembers the
// local day of the last conversion and answers inside it without asking the
// C library again. Answers exactly what TimeInfo::FromTime answers, also on
// the days of a daylight-saving change (those are not cached).
class LocalTimeCache {
 public:
  // Reads the time zone once (a cache lives for one file).
  LocalTimeCache();
  void FromTime(time_t seconds, TimeInfo& out);
  // How many conversions asked the C library (for tests).
  int Misses() const { return misses_; }

 private:
  time_t lo_ = 0;  // [lo, hi): one local day with one UTC offset; empty when equal
  time_t hi_ = 0;
  time_t oddLo_ = 0;  // [oddLo, oddHi): a day found irregular, converted one by one
  time_t oddHi_ = 0;
  TimeInfo day_;   // its date; the time fields 0
  int misses_ = 0;
};

inline constexpr int kSiteCapacity = 300;  // a whole URL authority with its scheme
inline constexpr int kHostCapacity = 200;
// The URLs of a collapsed row are merged into one text of at most this many
// characters; a record's own URL has no such bound.
inline constexpr int kUrlCapacity = 2048;

// A text of any length with the interface of MyFixedString: a record's URL
// is kept whole, so that URLs that differ only late stay apart.
class RecordText {
 public:
  RecordText() = default;
  RecordText(const char* s) { Assign(s); }  // NOLINT: a text converts
  RecordText& operator=(const char* s) {
    Assign(s);
    return *this;
  }
  // s up to its first NUL, and at most n characters of it (n = -1: no bound).
  void Assign(const char* s, int n = -1);
  // The bytes of text, which holds no NUL.
  void Assign(std::string_view text) { text_.assign(text.data(), text.size()); }
  void Clear() { text_.clear(); }
  const char* Text() const { return text_.c_str(); }
  int Length() const { return int(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }

 private:
  std::string text_;
};

// One access record.
struct UrlInfo {
  MyFixedString<kSiteCapacity> site;  // the URL before its path ("http://server")
  RecordText url;                     // the path after the "/" that ends the site, whole
  MyFixedString<kHostCapacity> host;  // the client address as logged
  int64_t size = 0;                   // bytes; printed unsigned
  TimeInfo time;                      // local time of the request
};

// The sum of two sizes, held at the 64-bit limit it would pass instead of
// wrapping: a sum that reached a limit stays there.
inline int64_t AddSizes(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}
// Whether a size is held at a limit (AddSizes): the true sum lies beyond it.
inline bool SizeAtLimit(int64_t size) { return size == INT64_MAX || size == INT64_MIN; }

// Grouping kinds: the items of the "By Site", "By address", "By date" boxes.
inline constexpr int gkSite = 1;
inline constexpr int gkAddress = 2;
inline constexpr int gkDate = 3;

// Site, host, or the day as "%d-%m-%Y" (in Format's shared buffer); null for
// any other kind.
const char* KeyText(const UrlInfo& record, int kind);
// Sets the field of kind from text, of which at most 999 characters are used,
// cut at its first tab; the date is parsed. Other kinds change nothing.
void SetKey(UrlInfo& record, int kind, const char* text);

// One split output file; closes its stream when destroyed.
struct FileInfo {
  FILE* file = nullptr;          // null when the file could not be created or is closed
  std::string name;              // the file name alone
  std::string path;              // output folder, "/", name (any length the system takes)
  bool failed = false;           // could not be created or written: its lines are lost
  bool closed = false;           // closed to bound the open files; reopened for appending
  uint64_t lastUse = 0;          // for closing the least recently used
  int64_t lines = 0;             // lines handed to the system
  platform::FileIdentity seen;   // what its first open found: every reopen reaches that file
  FileInfo() = default;
  ~FileInfo();
  FileInfo(const FileInfo&) = delete;
  FileInfo& operator=(const FileInfo&) = delete;
};

// Owns its entries, in order of insertion.
class FileArray {
 public:
  int Count() const { return int(items_.size()); }
  FileInfo* operator[](int index) const { return items_[size_t(index)].get(); }
  // Takes ownership; answers the index.
  int Add(FileInfo* info);
  // Destroys every entry (closing the open streams).
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<FileInfo>> items_;
};

// Millisecond tick source; wraps like a 32-bit counter.
using TickSource = uint32_t (*)();

// Interval timer that long operations poll to pace their progress display.
class PRPeriod {
 public:
  static constexpr uint32_t kMagic = 0x00526550;  // "PeR\0" in memory order
  struct Record {
    uint32_t tag;
    uint32_t start;
    uint32_t now;
    uint32_t period;
    uint32_t elapsed;
  };

  // ticks null: the system's monotonic millisecond clock.
  explicit PRPeriod(uint32_t periodMs, TickSource ticks = nullptr);
  ~PRPeriod();
  PRPeriod(const PRPeriod&) = delete;
  PRPeriod& operator=(const PRPeriod&) = delete;

  // True on the first poll at or after the period has passed since creation or
  // the last firing; the next period counts from that poll.
  bool Elapsed();
  // Frees the record early; Elapsed then answers false.
  void Free();
  // Milliseconds between start and now at the last poll.
  uint32_t LastElapsed() const;

  // The operation on a bare record: false for null or a record whose tag is wrong.
  static bool Elapsed(Record* record, uint32_t now);

 private:
  Record* record_;
  TickSource ticks_;
};

// Called for every accepted record; false stops the reader at once. The record
// belongs to the reader and is overwritten by the next one: keep a copy.
using RecordCallback = std::function<bool(const UrlInfo& record)>;

// Reads the file at path and hands each accepted record to onRecord. Reports
// everything itself (message boxes owned by owner, progress on operation paced
// by period); returns nothing.
using LogReader = void (*)(WindowHandle owner, ZOperation& operation, PRPeriod& period,
                           const char* path, const RecordCallback& onRecord);

// The readers of the format table.
void ReadBrowseLog(WindowHandle owner, ZOperation& operation, PRPeriod& period, const char* path,
                   const RecordCallback& onRecord);
void ReadSquidLog(WindowHandle owner, ZOperation& operation, PRPeriod& period, const char* path,
                  const RecordCallback& onRecord);
void ReadSquidCombinedLog(WindowHandle owner, ZOperation& operation, PRPeriod& period, const char* path,
                          const RecordCallback& onRecord);

struct LogFormat {
  const char* filter;  // open-dialog filter: description "|" mask
  const char* name;    // shown to the user
  LogReader reader;
};

// The index is the format number of the load menu and the split dialog.
// Squid writes its common and combined formats to access.log as well: the
// content tells them from the native format (DetectLogFormat), not the name.
inline constexpr int kLogFormatCount = 3;
inline constexpr LogFormat kLogFormats[kLogFormatCount] = {
    {"Korvane log files|browse*.txt", "Korvane", ReadBrowseLog},
    {"Squid native log files|access*.*", "Squid native", ReadSquidLog},
    {"Squid combined log files|access*.*", "Squid combined", ReadSquidCombinedLog},
};
inline constexpr int kFormatKorvane = 0;
inline constexpr int kFormatSquid = 1;
inline constexpr int kFormatSquidCombined = 2;

// The format table entry whose file mask the file name matches first (letter
// case ignored): a name never chooses the combined format, whose mask is the
// native one's. The Squid native format when none matches.
int FormatOfFile(const char* path);
