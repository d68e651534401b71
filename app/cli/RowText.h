#pragma once
// The rows of the list as text, the same for the command line, the window's
// copy and its export: the six columns Site, Url, Host, Size, Date and
// Requests, their texts (exact, or with readable units), CSV and
// tab-separated lines, and the times of a time range as people type them.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "LogModel.h"
#include "LogRecord.h"

inline constexpr int kRowColumns = 6;
enum RowColumn { rcSite, rcUrl, rcHost, rcSize, rcDate, rcRequests };
// "Site", "Url", "Host", "Size", "Date", "Requests": the table, the list and copies.
extern const char* const kRowHeads[kRowColumns];
// "site", "url", "host", "size", "date", "requests": the CSV header.
extern const char* const kCsvHeads[kRowColumns];

struct RowTextOptions {
  bool exact = false;       // CSV: plain numbers, never units
  bool humanSizes = false;  // "1.2 MB" rather than "1,234,567"
  bool isoDates = false;    // "2008-01-04 10:20:30" rather than "04-01-2008 10:20:30"
  bool collapsed = false;   // the rows are aggregates: the Url column shows "<ALL>"
  // The site, URL and host as shown (from the log's encoding); empty: the
  // texts as they are.
  std::function<std::string(std::string_view)> text;
  // The host as shown (address names), after text; empty: the host text itself.
  std::function<std::string(std::string_view)> hostText;
};

struct RowTexts {
  std::string field[kRowColumns];
};

// A size: exact plain digits, "1,234,567", or "1.2 MB".
std::string SizeText(int64_t size, const RowTextOptions& options);
// A count: exact plain digits or grouped by three.
std::string CountText(uint64_t count, const RowTextOptions& options);
// "%d-%m-%Y %H:%M:%S", or "%Y-%m-%d %H:%M:%S" with isoDates; "" for the empty time.
std::string DateText(const TimeInfo& time, bool isoDates);
RowTexts TextsOf(const RowData& row, const RowTextOptions& options);

// RFC 4180: a field with a comma, a quote or a line end is quoted, its quotes doubled.
void AppendCsvField(std::string& out, std::string_view field);
// The fields joined by ",", then "\n".
void AppendCsvLine(std::string& out, const std::string* fields, int count);
// The fields joined by tabs, then "\n"; a tab or line end inside a field
// becomes a blank, so that every row stays one line of its cells.
void AppendTsvLine(std::string& out, const std::string* fields, int count);
std::string CsvHeaderLine();
std::string TsvHeaderLine();

// A time of a time range as typed: "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or
// "YYYY-MM-DD HH:MM:SS" ("T" may stand for the blank; blanks around are
// ignored). The parts left out are the first of their unit for the start of
// a range and the last for its end, so that an end takes in its whole day or
// minute. Answers false, out unchanged, for anything else or a date that does
// not exist.
bool ParseRangeTime(std::string_view text, bool endOfRange, TimeInfo& out);
// "YYYY-MM-DD HH:MM", with ":SS" when the seconds are not those
// ParseRangeTime would fill in for the side; "" for the empty time.
std::string RangeTimeText(const TimeInfo& time, bool endOfRange);
