#pragma once
// The reader of Squid's native access log ("Squid native" in the format table).
//
// A line is scanned as sscanf scans it with "%lld.%d %d %s %s %lld %s %s %s %s":
// seconds, milliseconds, elapsed, client, code/status, bytes, method, URL,
// ident, hierarchy/peer; the content type after them is not read. Squid
// writes some user names raw, blanks and all: when the tenth field does not
// have the shape of a hierarchy (CODE/peer), the first later word that has
// it is the hierarchy, and the user is the text between the URL and it.
// Only the lines the proxy fetched directly (hierarchy DIRECT/, HIER_DIRECT/
// or either with a TIMEOUT_ prefix) become records.
#include <cstdint>
#include <string_view>

#include "LogReading.h"
#include "LogRecord.h"

// A longer line is read in pieces of this many characters (LogReading.h).
// Squid writes a record of up to 8,191 characters whole; with its MIME
// headers logged a line runs longer.
inline constexpr int kSquidPieceSize = 1 << 16;

struct SquidFields {
  int64_t seconds = 0;  // 64 bits: times after 2038 do not wrap
  int32_t millis = 0;
  int32_t elapsed = 0;
  int64_t bytes = 0;
  // Views into the scanned text, whole (not cut to any capacity).
  std::string_view client;
  std::string_view code;
  std::string_view method;
  std::string_view url;
  std::string_view ident;
  std::string_view hierarchy;
};

// Scans [begin, end), which ends early at a NUL; answers whether all ten
// fields were scanned. Numbers overflow as the C library's conversions do.
bool ScanSquidLine(const char* begin, const char* end, SquidFields& out);

// Whether the hierarchy field names a direct fetch.
bool IsDirectHierarchy(std::string_view hierarchy);

// Cuts a logged URL into site ("scheme://server[:port]") and path (after the
// "/" that ends the site, up to a ":" in it); a target without any "/"
// ("server:443", "[2001:db8::1]:443") is all site, up to the ":" of its port.
void SplitSquidUrl(std::string_view url, std::string_view& site, std::string_view& path);

// The verdict of one line piece under options; out is filled for lvAccepted
// and lvOutOfRange. lineTime: the time of the line when it begins with
// readable seconds (also when it is no record), empty otherwise.
LineVerdict ParseSquidPiece(const char* begin, const char* end, const ReadOptions& options, LineRecord& out,
                            TimeInfo& lineTime, LocalTimeCache& times);

// Fills record from one line piece; answers whether the line is a record.
// The record is untouched when it is not.
bool ParseSquidLine(const char* begin, const char* end, UrlInfo& record, LocalTimeCache& times);
