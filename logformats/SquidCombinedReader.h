#pragma once
// The reader of Squid's Apache-style access logs ("Squid combined" in the
// format table): the built-in log formats common and combined,
//
//   client ident user [dd/Mon/yyyy:HH:MM:SS zone] "METHOD URL HTTP/x.y" status bytes
//
// then, in combined, "referer" "agent", and in what Squid writes the tail
// result:hierarchy (TCP_MISS:HIER_DIRECT). Squid does not escape a quote
// inside the referer or agent; when the quotes do not pair up, the tail is
// the last word of the line after the quote that closes the agent. The URL is cut into site and url as
// the native reader cuts it, the host is the client field, the size the bytes
// field ("-" is 0), the time the bracketed date converted from its zone to
// local time. With the tail, only direct fetches are records (unless every
// request counts); a line without it (Apache's own common format) cannot tell
// how the proxy fetched it and is a record.
#include <cstdint>
#include <string_view>

#include "LogReading.h"
#include "LogRecord.h"

// A longer line is read in pieces of this many characters (LogReading.h):
// room for a long referer and agent.
inline constexpr int kCombinedPieceSize = 1 << 16;

struct CombinedFields {
  // Views into the scanned text, whole.
  std::string_view client;
  std::string_view method;
  std::string_view url;
  std::string_view protocol;  // "HTTP/1.1"; empty when the request had none
  std::string_view status;
  std::string_view referer;   // without the quotes, escapes kept; empty when absent
  std::string_view agent;
  std::string_view result;    // of the tail "result:hierarchy"; empty without one
  std::string_view hierarchy;
  int64_t seconds = 0;        // the date as seconds since 1970 UTC
  int64_t bytes = 0;          // "-" is 0
  bool hasTail = false;
};

enum CombinedScan {
  csNone,      // no readable date after the client: not such a line
  csTimeOnly,  // the date reads (seconds is set), the request or the numbers after it do not
  csFields,    // every field up to the bytes, and what follows when it has the expected shape
};

// Scans [begin, end), which ends early at a NUL or a line end.
CombinedScan ScanCombinedLine(const char* begin, const char* end, CombinedFields& out);

// "dd/Mon/yyyy:HH:MM:SS +hhmm" (strftime's "%d/%b/%Y:%H:%M:%S %z": a real
// calendar day, the month name in any letter case, the zone the offset from
// UTC) as seconds since 1970 UTC; false for any other text.
bool ParseHttpdTime(std::string_view text, int64_t& seconds);

// Whether a hierarchy code of the tail (no "/peer" after it) names a direct
// fetch: DIRECT, HIER_DIRECT, or either with a TIMEOUT_ prefix.
bool IsDirectHierarchyCode(std::string_view code);

// The verdict of one line piece under options; out is filled for lvAccepted
// and lvOutOfRange. lineTime: the local time of the line whenever its date
// reads (also when it is no record), empty otherwise.
LineVerdict ParseCombinedPiece(const char* begin, const char* end, const ReadOptions& options, LineRecord& out,
                               TimeInfo& lineTime, LocalTimeCache& times);
