// The HTML report read back by a parser of its own (tests/app/cli/
// html_report_check.py, Python's html.parser): the numbers are those of the
// data given, hostile texts come out as text, the page fetches nothing, it is
// written whole or not at all, and on real logs and the sample it reports what
// an independent count of their lines gives.
#include "HtmlReport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "NumText.h"
#include "ReportFromLog.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  TempDir() {
    char name[] = "/tmp/qrlog-report-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    had_ ? setenv("TZ", old_.c_str(), 1) : unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Shell {
  int code = -1;
  std::string out;
};
Shell RunShell(const std::string& command) {
  Shell r;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}
bool HavePython() { return RunShell("command -v python3").code == 0; }

// What the parser found in a page.
struct Parsed {
  std::string title;
  std::vector<std::string> span, errors;
  // table -> rows -> cells of {data-n, text}
  std::map<std::string, std::vector<std::vector<std::pair<std::string, std::string>>>> tables;
  // chart -> bars of {data-n, title}
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> bars;

  // The rows of a table holding numbers (the heading rows left out).
  std::vector<std::vector<std::pair<std::string, std::string>>> Rows(const std::string& table) const {
    std::vector<std::vector<std::pair<std::string, std::string>>> rows;
    auto it = tables.find(table);
    if (it == tables.end()) return rows;
    for (const auto& row : it->second) {
      bool numbers = false;
      for (const auto& cell : row) numbers |= cell.first != "-";
      if (numbers) rows.push_back(row);
    }
    return rows;
  }
};

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
    parts.push_back(line.substr(from, tab - from));
  parts.push_back(line.substr(from));
  return parts;
}

Parsed Parse(const fs::path& page) {
  const Shell r = RunShell("python3 '" QRLOG_HTML_REPORT_CHECK "' dump '" + page.string() + "'");
  Parsed p;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> f = Split(line);
    if (f[0] == "title") p.title = f.at(1);
    if (f[0] == "span") p.span.assign(f.begin() + 1, f.end());
    if (f[0] == "error") p.errors.push_back(f.at(1));
    if (f[0] == "cell") {
      auto& rows = p.tables[f.at(1)];
      const size_t row = std::stoul(f.at(2));
      if (rows.size() <= row) rows.resize(row + 1);
      rows[row].emplace_back(f.at(4), f.at(5));
    }
    if (f[0] == "bar") p.bars[f.at(1)].emplace_back(f.at(3), f.at(5));
  }
  if (r.code != 0 && p.errors.empty()) p.errors.push_back("the parser failed: " + r.out);
  return p;
}

ReportTable TableOf(const std::string& prefix, int rows, uint64_t distinct) {
  ReportTable t;
  for (int i = 0; i < rows; ++i)
    t.rows.push_back({prefix + std::to_string(i), uint64_t(1000 - i * 7), int64_t(5'000'000'000) - int64_t(i) * 123'456'789});
  t.distinct = distinct;
  return t;
}

// A report of lines over three days of a Berlin autumn (the clock goes back
// on the second), 25 sites of which 20 are shown.
ReportData Sample() {
  ReportData d;
  d.generated = 1761480000;
  d.files = {{"/var/log/squid/access.log", "Squid native", {}}, {"access.log.1.gz", "Squid native", {}}};
  d.files[0].lines.read = 1000, d.files[0].lines.accepted = 990, d.files[0].lines.unreadable = 10;
  d.files[1].lines.read = 500, d.files[1].lines.accepted = 480, d.files[1].lines.notDirect = 20;
  TrafficColumns lines;
  for (int i = 0; i < 1470; ++i) lines.AddLine(1761350400 + int64_t(i) * 181, 1000 + i, i % 4 == 0);
  TrafficOptions days;
  days.unit = TrafficUnit::tuDay;
  const TrafficData traffic = BuildTraffic(lines, days);
  d.days = traffic.series;
  d.week = traffic.week;
  d.requests = traffic.series.requests;
  d.bytes = traffic.series.bytes;
  d.hits = traffic.series.hits;
  d.hitBytes = 123456;
  d.denied = 77;
  d.sites = TableOf("http://site", 25, 25);
  d.domains = TableOf("domain", 3, 3);
  d.users = TableOf("user", 20, 20);
  d.hosts = TableOf("10.0.0.", 21, 300);
  d.statuses = TableOf("20", 2, 2);
  d.results = TableOf("class", 5, 5);
  d.deniedSites = TableOf("http://denied", 4, 4);
  d.deniedUsers = TableOf("who", 1, 1);
  return d;
}

std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

TEST(HtmlReportTest, TheNumbersShownAreThoseOfTheData) {
  if (!HavePython()) GTEST_SKIP() << "no python3";
  ScopedZone tz("Europe/Berlin");
  TempDir dir;
  const ReportData d = Sample();
  std::string error;
  ASSERT_TRUE(WriteHtmlReport(d, (dir.path / "r.html").string(), error)) << error;
  const Parsed p = Parse(dir.path / "r.html");
  EXPECT_TRUE(p.errors.empty()) << p.errors.front();
  EXPECT_EQ(p.title, "Proxy traffic 2025-10-25 – 2025-10-28");
  EXPECT_EQ(p.span, (std::vector<std::string>{std::to_string(d.days.first), std::to_string(d.days.last)}));

  // Files: read, accepted, skipped; and their sum.
  const auto files = p.Rows("files");
  ASSERT_EQ(files.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(files[i][0].second, d.files[i].path);
    EXPECT_EQ(files[i][2].first, std::to_string(d.files[i].lines.read));
    EXPECT_EQ(files[i][3].first, std::to_string(d.files[i].lines.accepted));
    EXPECT_EQ(files[i][4].first, std::to_string(d.files[i].lines.Skipped()));
  }
  EXPECT_EQ(files[2][2].first, "1500");
  EXPECT_EQ(files[2][4].first, "30");

  std::map<std::string, std::pair<std::string, std::string>> totals;
  for (const auto& row : p.Rows("totals")) totals[row[0].second] = {row[1].first, row.size() > 2 ? row[2].second : ""};
  EXPECT_EQ(totals["Requests"].first, "1470");
  EXPECT_EQ(totals["Bytes"].first, std::to_string(d.bytes));
  EXPECT_EQ(totals["Cache hits"].first, std::to_string(d.hits));
  EXPECT_EQ(totals["Cache hits"].second, "25.0% of the requests");  // 368 of 1,470
  EXPECT_EQ(totals["Bytes from the cache"].first, "123456");
  EXPECT_EQ(totals["Denied requests"].first, "77");
  EXPECT_EQ(totals["Denied requests"].second, "5.2% of the requests");
  EXPECT_EQ(totals["Users"].first, "20");
  EXPECT_EQ(totals["Hosts"].first, "300");
  EXPECT_EQ(totals["Sites"].first, "25");

  // Every table: the first 20 rows in their order, with exact numbers.
  const std::pair<const char*, const ReportTable*> tables[] = {
      {"top-sites", &d.sites},     {"top-domains", &d.domains},   {"top-users", &d.users},
      {"top-hosts", &d.hosts},     {"statuses", &d.statuses},     {"results", &d.results},
      {"denied-sites", &d.deniedSites}, {"denied-users", &d.deniedUsers}};
  for (const auto& [id, table] : tables) {
    SCOPED_TRACE(id);
    const auto rows = p.Rows(id);
    ASSERT_EQ(rows.size(), std::min<size_t>(table->rows.size(), kReportTop));
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i][0].second, std::to_string(i + 1));
      EXPECT_EQ(rows[i][1].second, table->rows[i].name);
      EXPECT_EQ(rows[i][2].first, std::to_string(table->rows[i].requests));
      EXPECT_EQ(rows[i][2].second, Grouped(table->rows[i].requests));
      EXPECT_EQ(rows[i][3].first, std::to_string(table->rows[i].bytes));
    }
  }

  // By day: the local days, the one of 25 hours included, each summed.
  const auto byDay = p.Rows("by-day");
  ASSERT_EQ(byDay.size(), d.days.buckets.size());
  ASSERT_EQ(byDay.size(), 4u);
  const char* const dayNames[] = {"2025-10-25 Saturday", "2025-10-26 Sunday", "2025-10-27 Monday",
                                  "2025-10-28 Tuesday"};
  uint64_t dayRequests = 0;
  for (size_t i = 0; i < byDay.size(); ++i) {
    EXPECT_EQ(byDay[i][0].second, dayNames[i]);
    EXPECT_EQ(byDay[i][1].first, std::to_string(d.days.buckets[i].requests));
    EXPECT_EQ(byDay[i][2].first, std::to_string(d.days.buckets[i].bytes));
    dayRequests += std::stoull(byDay[i][1].first);
  }
  EXPECT_EQ(dayRequests, d.requests);
  // The day the clock goes back holds the lines of its 25 hours, from
  // 2025-10-25 22:00 UTC.
  uint64_t sunday = 0;
  for (int64_t i = 0; i < 1470; ++i) {
    const int64_t t = 1761350400 + i * 181;
    sunday += t >= 1761429600 && t < 1761429600 + 25 * 3600;
  }
  EXPECT_EQ(d.days.buckets[1].requests, sunday);
  const auto& dayBars = p.bars.at("chart-days");
  ASSERT_EQ(dayBars.size(), 4u);
  EXPECT_EQ(dayBars[1].first, std::to_string(d.days.buckets[1].bytes));
  EXPECT_EQ(dayBars[1].second, "2025-10-26: " + Grouped(d.days.buckets[1].requests) + " requests, " +
                                   [&] {
                                     char t[32];
                                     return std::string(SizeToHuman(d.days.buckets[1].bytes, t, sizeof t));
                                   }());

  // By hour of day: 24 rows, each the hours of every weekday summed.
  const auto byHour = p.Rows("by-hour");
  ASSERT_EQ(byHour.size(), 24u);
  uint64_t hourRequests = 0;
  for (size_t h = 0; h < 24; ++h) {
    uint64_t requests = 0;
    for (size_t w = 0; w < 7; ++w) requests += d.week.requests[w][h];
    EXPECT_EQ(byHour[h][1].first, std::to_string(requests)) << h;
    hourRequests += requests;
  }
  EXPECT_EQ(hourRequests, d.requests);
  EXPECT_EQ(byHour[2][0].second, "02:00–03:00");
  EXPECT_EQ(p.bars.at("chart-hours").size(), 24u);
}

TEST(HtmlReportTest, HostileTextsComeOutAsTextNeverAsMarkup) {
  if (!HavePython()) GTEST_SKIP() << "no python3";
  struct Case {
    std::string bytes, shown;
  };
  const Case cases[] = {
      {"<script>alert(1)</script>", "<script>alert(1)</script>"},
      {"\"><img src=x onerror=alert(1)>", "\"><img src=x onerror=alert(1)>"},
      {"it's \"quoted\" & <b>bold</b>", "it's \"quoted\" & <b>bold</b>"},
      {"caf\xC3\xA9 \xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE", "café кино"},
      {"\xFF\xFE", "ÿþ"},                                 // no UTF-8: Latin-1
      {"cp1251 \xEA\xE8\xED\xEE", "cp1251 êèíî"},
      {"cut \xE2\x82" "A", "cut â\\x82A"},                // a sequence cut short
      {"\xED\xA0\x80", "í\u00A0\\x80"},                   // an encoded surrogate is no UTF-8
      {"bell\x07 tab\t nl\n del\x7F", "bell\\x07 tab\\x09 nl\\x0A del\\x7F"},
      {"c1 \xC2\x85 alone \x85", "c1 \\xC2\\x85 alone \\x85"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"</td></tr></table><h1>x", "</td></tr></table><h1>x"},
      {"]]><!-- -->", "]]><!-- -->"},
  };
  TempDir dir;
  ReportData d;
  for (const Case& c : cases) {
    d.sites.rows.push_back({c.bytes, 1, 10});
    d.users.rows.push_back({c.bytes, 1, 10});
    d.deniedUsers.rows.push_back({c.bytes, 1, 10});
    d.files.push_back({c.bytes, "Squid native", {}});
  }
  d.sites.distinct = d.users.distinct = d.deniedUsers.distinct = std::size(cases);
  d.from = cases[0].bytes;
  d.filter = cases[2].bytes;
  std::string error;
  ASSERT_TRUE(WriteHtmlReport(d, (dir.path / "r.html").string(), error)) << error;
  const std::string page = Slurp(dir.path / "r.html");
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  const Parsed p = Parse(dir.path / "r.html");
  EXPECT_TRUE(p.errors.empty()) << p.errors.front();
  const auto files = p.Rows("files");
  for (const char* id : {"top-sites", "top-users", "denied-users"}) {
    SCOPED_TRACE(id);
    const auto rows = p.Rows(id);
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(rows[i][1].second, cases[i].shown) << i;
  }
  ASSERT_EQ(p.tables.at("files").size(), std::size(cases) + 2);  // a heading and a sum
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(p.tables.at("files")[i + 1][0].second, cases[i].shown);
  for (const Case& c : cases) EXPECT_EQ(HtmlText(c.bytes).find_first_of("<>\"'\x01\x07\t\n\x7F"), std::string::npos);
}

TEST(HtmlReportTest, ThePageFetchesNothingAndReadsWithoutLines) {
  TempDir dir;
  ReportData empty;
  std::string error;
  ASSERT_TRUE(WriteHtmlReport(empty, (dir.path / "empty.html").string(), error)) << error;
  const std::string page = Slurp(dir.path / "empty.html");
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
                      "'unsafe-inline'\">"),
            std::string::npos);
  EXPECT_NE(page.find("No requests."), std::string::npos);
  EXPECT_EQ(page.find("<svg"), std::string::npos);
  const std::string full = HtmlReport(Sample());
  for (const char* fetch : {"<script", "src=", "href=", "url(", "@import", "<link", "http://www", "https://"})
    EXPECT_EQ(full.find(fetch), std::string::npos) << fetch;
  EXPECT_NE(full.find("<svg id=\"chart-days\""), std::string::npos);
  if (!HavePython()) GTEST_SKIP() << "no python3";
  EXPECT_TRUE(Parse(dir.path / "empty.html").errors.empty());
}

TEST(HtmlReportTest, WrittenWholeOrNotAtAll) {
  TempDir dir;
  const std::string path = (dir.path / "report.html").string();
  { std::ofstream(path) << "the previous report"; }
  // A failure at any step leaves the previous report as it was, and nothing beside it.
  for (platform::ReplaceStep failing : {platform::ReplaceStep::rsCreate, platform::ReplaceStep::rsWrite,
                                        platform::ReplaceStep::rsSync, platform::ReplaceStep::rsRename}) {
    platform::SetReplaceFaultHook([failing](platform::ReplaceStep step) { return step == failing; });
    std::string error;
    EXPECT_FALSE(WriteHtmlReport(Sample(), path, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Slurp(path), "the previous report");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
  }
  platform::SetReplaceFaultHook({});
  // A link in its place is replaced, the file it names left alone.
  const fs::path elsewhere = dir.path / "elsewhere.txt";
  { std::ofstream(elsewhere) << "not a report"; }
  fs::remove(path);
  fs::create_symlink(elsewhere, path);
  std::string error;
  ASSERT_TRUE(WriteHtmlReport(Sample(), path, error)) << error;
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(Slurp(elsewhere), "not a report");
  EXPECT_EQ(Slurp(path), HtmlReport(Sample()));
  // A folder cannot take it.
  EXPECT_FALSE(WriteHtmlReport(Sample(), dir.path.string(), error));
  EXPECT_FALSE(error.empty());
}

TEST(HtmlReportTest, LogsReportWhatAnIndependentCountOfTheirLinesGives) {
  if (!HavePython()) GTEST_SKIP() << "no python3";
  ScopedZone tz("Europe/Berlin");
  TempDir dir;
  // Lines as Squid writes them, with texts a report must not take for markup.
  const fs::path written = dir.path / "access.log";
  {
    std::ofstream out(written, std::ios::binary);
    const char* users[] = {"-", "alice", "<b>bob</b>", "j\xFC" "rgen", "\"eve\""};
    const char* codes[] = {"TCP_MISS/200", "TCP_HIT/200", "TCP_DENIED/407", "TCP_TUNNEL/200", "NONE_NONE/000",
                           "TCP_MEM_HIT/304"};
    for (int i = 0; i < 600; ++i) {
      char line[512];
      snprintf(line, sizeof line, "%d.%03d %5d 10.0.%d.%d %s %d %s %s %s HIER_DIRECT/1.2.3.4 text/html\n",
               1761400000 + i * 97, i % 1000, i % 300, i % 3, i % 7, codes[i % 6], 100 + i * 13,
               i % 6 == 3 ? "CONNECT" : "GET",
               i % 6 == 3 ? "secure.example.co.uk:443"
                          : (i % 5 == 0 ? "http://x.test/<script>?a=\"1\"&b='2'" : "http://www.site-%d.com/p"),
               users[i % 5]);
      std::string text = line;
      if (const size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(i % 30));
      out << text;
    }
    out << "a line that is no request\n\n";
  }
  std::vector<std::vector<std::string>> runs = {{written.string()}, {QRLOG_SAMPLE_LOG}};
  std::vector<std::string> real;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(QRLOG_SQUID_REAL_DIR, ec))
    if (e.path().extension() == ".log") real.push_back(e.path().string());
  std::sort(real.begin(), real.end());
  for (const std::string& r : real) runs.push_back({r});
  if (!real.empty()) runs.push_back(real);
  for (const auto& paths : runs) {
    SCOPED_TRACE(paths.size() == 1 ? paths[0] : "every real log");
    const fs::path out = dir.path / "r.html";
    std::string error;
    ASSERT_TRUE(WriteHtmlReport(reportlog::ReportFromLogs(paths), out.string(), error)) << error;
    std::string command = "python3 '" QRLOG_HTML_REPORT_CHECK "' log '" + out.string() + "'";
    for (const std::string& path : paths) command += " '" + path + "'";
    const Shell r = RunShell(command);
    EXPECT_EQ(r.code, 0) << r.out;
  }
  if (real.empty()) GTEST_SKIP() << "real Squid logs not present in " QRLOG_SQUID_REAL_DIR << " (the others passed)";
}
