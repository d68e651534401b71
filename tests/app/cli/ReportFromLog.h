#pragma once
// A report of Squid native logs filled by a reader of the tests' own, so that
// the HTML writer can be tried on real logs before the program's report
// command fills one from its store. tests/app/cli/html_report_check.py counts
// the same lines in Python by the same rules and holds the HTML to them:
//   - a line counts with eight fields or more whose first (seconds, whole ones
//     taken) and fifth (bytes) are numbers;
//   - the site is the URL's scheme and authority ("http://a.example:8080"),
//     or what comes before its first "/" when it has no scheme (a CONNECT
//     target "a.example:443"), "-" when that is empty;
//   - the domain is the site's host with its last two labels, three when the
//     last is two letters and the one before at most three ("example.co.uk"):
//     a stand-in for the Public Suffix List; addresses stay whole;
//   - the status is the fourth field after "/", the result class from the code
//     before it: denied (DENIED), tunnel (TUNNEL, or a CONNECT), hit (HIT),
//     error (status 000, NONE..., ERROR, ABORTED), else miss;
//   - tables are sorted by bytes, then requests, then name; the denied ones by
//     requests, then bytes, then name.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ReportData.h"
#include "TrafficSeries.h"

namespace reportlog {

inline std::string SiteOf(const std::string& url) {
  const size_t scheme = url.find("://");
  std::string site;
  if (scheme != std::string::npos)
    site = url.substr(0, url.find('/', scheme + 3));
  else
    site = url.substr(0, url.find('/'));
  return site.empty() ? "-" : site;
}

inline std::string DomainOf(const std::string& site) {
  const size_t scheme = site.find("://");
  std::string host = scheme == std::string::npos ? site : site.substr(scheme + 3);
  if (const size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (!host.empty() && host[0] == '[') return host.substr(0, host.find(']') + 1);
  if (std::count(host.begin(), host.end(), ':') == 1) host = host.substr(0, host.find(':'));
  if (host.find(':') != std::string::npos ||
      host.find_first_not_of("0123456789.") == std::string::npos)
    return host;  // an address
  std::vector<std::string> labels;
  std::istringstream in(host);
  for (std::string label; std::getline(in, label, '.');) labels.push_back(label);
  size_t keep = 2;
  if (labels.size() >= 3 && labels.back().size() == 2 && labels[labels.size() - 2].size() <= 3) keep = 3;
  if (labels.size() <= keep) return host;
  std::string domain;
  for (size_t i = labels.size() - keep; i < labels.size(); ++i) domain += (domain.empty() ? "" : ".") + labels[i];
  return domain;
}

inline std::string ClassOf(const std::string& code, const std::string& status, const std::string& method) {
  if (code.find("DENIED") != std::string::npos) return "denied";
  if (code.find("TUNNEL") != std::string::npos || method == "CONNECT") return "tunnel";
  if (code.find("HIT") != std::string::npos) return "hit";
  if (status == "000" || code.rfind("NONE", 0) == 0 || code.find("ERROR") != std::string::npos ||
      code.find("ABORTED") != std::string::npos)
    return "error";
  return "miss";
}

inline ReportTable Ranked(const std::map<std::string, ReportRow>& rows, bool byRequests) {
  ReportTable table;
  for (const auto& [name, row] : rows) table.rows.push_back(row);
  std::sort(table.rows.begin(), table.rows.end(), [byRequests](const ReportRow& a, const ReportRow& b) {
    if (byRequests && a.requests != b.requests) return a.requests > b.requests;
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    if (a.requests != b.requests) return a.requests > b.requests;
    return a.name < b.name;
  });
  table.distinct = table.rows.size();
  return table;
}

inline void Count(std::map<std::string, ReportRow>& rows, const std::string& name, int64_t bytes) {
  ReportRow& row = rows[name];
  row.name = name;
  row.requests += 1;
  row.bytes += bytes;
}

// The report of the lines of paths, days of the local clock (TZ).
inline ReportData ReportFromLogs(const std::vector<std::string>& paths) {
  ReportData d;
  TrafficColumns traffic;
  std::map<std::string, ReportRow> sites, domains, users, hosts, statuses, results, deniedSites, deniedUsers;
  for (const std::string& path : paths) {
    ReportFile file;
    file.path = path;
    file.format = "Squid native";
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      ++file.lines.read;
      std::istringstream fields(line);
      std::string time, elapsed, host, result, bytes, method, url, user;
      if (!(fields >> time >> elapsed >> host >> result >> bytes >> method >> url >> user)) continue;
      char* end = nullptr;
      const long long seconds = strtoll(time.c_str(), &end, 10);
      if (end == time.c_str() || (*end && *end != '.')) continue;
      const long long size = strtoll(bytes.c_str(), &end, 10);
      if (end == bytes.c_str() || *end) continue;
      ++file.lines.accepted;
      const size_t slash = result.find('/');
      const std::string code = result.substr(0, slash);
      const std::string status = slash == std::string::npos ? "-" : result.substr(slash + 1);
      const std::string kind = ClassOf(code, status, method);
      const std::string site = SiteOf(url);
      traffic.AddLine(seconds, size, kind == "hit");
      d.requests += 1;
      d.bytes += size;
      if (kind == "hit") d.hits += 1, d.hitBytes += size;
      Count(sites, site, size);
      Count(domains, DomainOf(site), size);
      Count(users, user, size);
      Count(hosts, host, size);
      Count(statuses, status, size);
      Count(results, kind, size);
      if (kind == "denied") {
        d.denied += 1;
        Count(deniedSites, site, size);
        Count(deniedUsers, user, size);
      }
    }
    file.lines.unreadable = file.lines.read - file.lines.accepted;
    d.files.push_back(file);
  }
  TrafficOptions days;
  days.unit = TrafficUnit::tuDay;
  const TrafficData data = BuildTraffic(traffic, days);
  d.days = data.series;
  d.week = data.week;
  d.sites = Ranked(sites, false);
  d.domains = Ranked(domains, false);
  d.users = Ranked(users, false);
  d.hosts = Ranked(hosts, false);
  d.statuses = Ranked(statuses, false);
  d.results = Ranked(results, false);
  d.deniedSites = Ranked(deniedSites, true);
  d.deniedUsers = Ranked(deniedUsers, true);
  return d;
}

}  // namespace reportlog
