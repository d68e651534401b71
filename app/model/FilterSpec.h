#pragma once
// A filter or exclusion as a user writes it, "KIND=VALUE" (the command
// line's --filter and --exclude, the window's filter values), read into a
// typed value that a view can test lines against.
//
// Kinds and their values:
//   site, address  any text, as today's filters take it (letter case
//                  ignored when matched; "" is taken too)
//   user           the user name as the log has it ("-": none)
//   date (day)     a day: DD-MM-YYYY (also DD/MM/YYYY and two-digit years,
//                  as dates are read elsewhere) or YYYY-MM-DD
//   hour           one clock hour: a day as above, a blank, HH ("2024-03-06 08")
//   hourofday      HH or H, 0-23: that hour of every day
//   result         a Squid result code ("TCP_DENIED", letter case ignored)
//                  or a class: hit, miss, denied, tunnel, error, unknown
//   status         an HTTP status ("404", "000") or a class: 1xx-5xx, 000, other
//   domain         a registrable domain ("example.co.uk"; an address as itself)
#include <cstdint>
#include <string>
#include <string_view>

#include "LogRecord.h"
#include "SquidResult.h"

enum class FilterKind : uint8_t {
  fkSite,
  fkAddress,
  fkDate,
  fkUser,
  fkResult,
  fkStatus,
  fkHour,
  fkHourOfDay,
  fkDomain,
};
inline constexpr int kFilterKindCount = 9;

struct FilterSpec {
  FilterKind kind = FilterKind::fkSite;
  bool exclude = false;  // keeps the lines that do not match
  // site, address, user: the value as given; domain: its canonical form
  // (RegistrableDomain); date: the day as "%d-%m-%Y", as the date filter
  // values are keyed; result: the code in capitals, or the class's name;
  // status: the status or the class's name; hour: "%d-%m-%Y %H"; hourofday: "%H".
  std::string text;
  bool byClass = false;  // result, status: a class rather than one code
  ResultClass resultClass = ResultClass::rclUnknown;
  int status = -1;
  StatusClass statusClass = StatusClass::sclOther;
  TimeInfo time;  // date: the day; hour: the day and the hour
  int hour = -1;  // hour, hourofday: 0-23

  // Whether a line's field matches (exclude is the caller's to apply):
  // site, address, user ignoring letter case; domain exactly (give the
  // domain of the line's site); result by its code or class; status; date,
  // hour and hourofday by the line's local time.
  bool MatchesText(std::string_view text) const;
  bool MatchesResult(std::string_view code, std::string_view method = {}, int status = -1) const;
  bool MatchesStatus(int status) const;
  bool MatchesTime(const TimeInfo& time) const;
};

// "site", "address", "date", "user", "result", "status", "hour",
// "hourofday", "domain".
const char* FilterKindName(FilterKind kind);
// The kind of a name FilterKindName gives, or "day" for date; the names are
// taken as written (lower case), as today's filters take them.
bool FilterKindFromName(std::string_view name, FilterKind& out);

// Reads the value of a kind into out (kind, text and the typed fields;
// exclude untouched). Answers "" or what the value should have been, to
// follow "<kind>= takes ": e.g. "a day as DD-MM-YYYY or YYYY-MM-DD".
std::string ParseFilterValue(FilterKind kind, std::string_view value, FilterSpec& out);

// Reads "KIND=VALUE" as the option named (e.g. "--filter", "--exclude")
// takes it; exclude sets out.exclude. Answers "" or the error text, naming
// the option: "--filter takes KIND=VALUE ...", "--filter date= takes a day ...".
std::string ParseFilter(std::string_view expression, std::string_view option, bool exclude, FilterSpec& out);

// "KIND=VALUE" of a filter, which ParseFilter reads back to the same filter.
std::string FilterText(const FilterSpec& filter);

// The grouping kind (gkSite, gkAddress, gkDate) of the kinds today's one
// filter value has; 0 for the others.
int FilterGroupKind(FilterKind kind);
