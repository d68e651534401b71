#pragma once
// What a traffic report tells of the lines read from some logs: the files and
// their line counts, the span, the totals, the traffic by day and by hour,
// and the busiest sites, domains, users, hosts, statuses and result classes.
// Whoever reads the logs fills it; WriteHtmlReport (app/cli) writes it.
// Texts are the log's bytes as they are.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "LogReading.h"
#include "TrafficSeries.h"

struct ReportFile {
  std::string path;    // as given
  std::string format;  // "Squid native", ...
  LineCounts lines;
};

// A site, domain, user, host, status or result class and its traffic.
struct ReportRow {
  std::string name;
  uint64_t requests = 0;
  int64_t bytes = 0;
};

// The rows in the order shown (the most bytes first, the denied ones the most
// requests first); a report shows the first kReportTop of them.
struct ReportTable {
  std::vector<ReportRow> rows;
  uint64_t distinct = 0;  // the values there are in all, shown or not
};

inline constexpr size_t kReportTop = 20;

struct ReportData {
  int64_t generated = 0;  // when the report was made, UTC seconds (0: not said)
  std::vector<ReportFile> files;
  // What the lines were chosen by, as given ("" when not): --from, --to and
  // the filters.
  std::string from, to, filter;

  // The lines counted.
  uint64_t requests = 0;
  int64_t bytes = 0;
  uint64_t hits = 0;     // served from the cache
  int64_t hitBytes = 0;  // their bytes
  uint64_t denied = 0;   // refused by the proxy

  // By day (unit tuDay, or weeks over a span too long for days): its first
  // and last give the span.
  TrafficSeries days;
  // By hour of the week; the hours of the day are its columns summed.
  TrafficWeek week;

  ReportTable sites, domains, users, hosts, statuses, results;
  ReportTable deniedSites, deniedUsers;  // the denied requests alone
};
