#pragma once
// The reader of the Korvane proxy's comma-separated browse log ("Korvane" in
// the format table). A line is
//   "URL", client, size, "Www Mmm dd hh:mm:ss yyyy" [anything]
// read with the text tokenizer, so blank lines and // and /* */ comments
// between records are passed over, and a malformed line is reported with its
// line and column. The URL is cut into site (the server, up to a ":" or the
// first "/"; a bracketed IPv6 address whole) and url (after that "/"), both
// whole. ReadBrowseLog itself is declared with the format table.
#include "LogRecord.h"
#include "MyString.h"

class CTParser;

// Fills record.time from a time text of exactly 24 characters: a weekday name
// and a month name (each with its space, in any letter case), then day, hour,
// minute, second and year as sscanf reads them with "%02d %02d:%02d:%02d %4d",
// stored without range checks. The weekday is not checked against the date.
// Answers whether the text is a time; record.time is untouched when not.
bool ParseBrowseTime(UrlInfo& record, const char* text);

// Reads one record at the tokenizer's position. True: an accepted record in
// record. False: the line is not a record; error then holds the report for a
// malformed line, and is empty for a line that is dropped silently. The
// tokenizer is left inside the line in either case.
bool ParseBrowseLine(UrlInfo& record, CTParser& parser, MyString& error);

enum BrowseVerdict {
  bvAccepted,     // a record
  bvSkipped,      // no record; error holds the report of a malformed line, or is empty
  bvOpenComment,  // the text ends inside a /* */ comment: join the next line and parse again
};

// Reads one record from text (a line, or lines joined by a comment) with the
// tokenizer's rules, as ParseBrowseLine does from a file; the text ends at
// end or at a NUL. lineNumber: the file line of the first line, for error.
// lineTime: the time of the line whenever its time field reads (also for
// lines that are dropped), empty otherwise. Holds no shared state.
BrowseVerdict ParseBrowseText(const char* begin, const char* end, int64_t lineNumber, UrlInfo& record,
                              TimeInfo& lineTime, MyString& error);
