// Classes of Squid's result codes, hierarchy codes and statuses: a table of
// every code Squid's versions write, and the requests and bytes per class of
// real logs and of lines written here as Squid writes them, against an awk
// script that classes them by the same documented rules (squid_classes.awk).
#include "SquidResult.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(SquidResultTest, EveryCodeSquidWritesHasItsClass) {
  struct Row {
    const char* code;
    ResultClass cls;
  } rows[] = {
      // Squid 3 and later
      {"TCP_HIT", ResultClass::rclHit},
      {"TCP_MEM_HIT", ResultClass::rclHit},
      {"TCP_IMS_HIT", ResultClass::rclHit},
      {"TCP_INM_HIT", ResultClass::rclHit},
      {"TCP_NEGATIVE_HIT", ResultClass::rclHit},
      {"TCP_OFFLINE_HIT", ResultClass::rclHit},
      {"TCP_STALE_HIT", ResultClass::rclHit},
      {"TCP_REFRESH_UNMODIFIED", ResultClass::rclHit},
      {"TCP_REFRESH_FAIL_OLD", ResultClass::rclHit},
      {"TCP_MISS", ResultClass::rclMiss},
      {"TCP_REFRESH_MODIFIED", ResultClass::rclMiss},
      {"TCP_REFRESH", ResultClass::rclMiss},
      {"TCP_REFRESH_FAIL_ERR", ResultClass::rclMiss},
      {"TCP_CLIENT_REFRESH_MISS", ResultClass::rclMiss},
      {"TCP_SWAPFAIL_MISS", ResultClass::rclMiss},
      {"TCP_REDIRECT", ResultClass::rclMiss},
      {"TCP_DENIED", ResultClass::rclDenied},
      {"TCP_DENIED_REPLY", ResultClass::rclDenied},
      {"TCP_TUNNEL", ResultClass::rclTunnel},
      {"NONE", ResultClass::rclError},
      {"NONE_NONE", ResultClass::rclError},
      {"TAG_NONE", ResultClass::rclError},
      // how delivery ended leaves the class
      {"TCP_MISS_ABORTED", ResultClass::rclMiss},
      {"TCP_HIT_ABORTED", ResultClass::rclHit},
      {"TCP_MEM_HIT_TIMEDOUT", ResultClass::rclHit},
      {"TCP_TUNNEL_ABORTED", ResultClass::rclTunnel},
      {"TCP_REFRESH_UNMODIFIED_IGNORED", ResultClass::rclHit},
      {"NONE_NONE_ABORTED", ResultClass::rclError},
      {"NONE_NONE_TIMEDOUT", ResultClass::rclError},
      {"NONE_CF_NONE", ResultClass::rclError},
      // collapsed forwarding (Squid 5)
      {"TCP_CF_HIT", ResultClass::rclHit},
      {"TCP_CF_MISS", ResultClass::rclMiss},
      {"TCP_CF_MISS_ABORTED", ResultClass::rclMiss},
      {"TCP_CF_REFRESH_MODIFIED", ResultClass::rclMiss},
      {"TCP_CF_IMS_HIT", ResultClass::rclHit},
      // ICP and HTCP queries
      {"UDP_HIT", ResultClass::rclHit},
      {"UDP_MISS", ResultClass::rclMiss},
      {"UDP_MISS_NOFETCH", ResultClass::rclMiss},
      {"UDP_DENIED", ResultClass::rclDenied},
      {"UDP_INVALID", ResultClass::rclError},
      {"UDP_HIT_OBJ", ResultClass::rclHit},
      // Squid 2 and 1
      {"TCP_REFRESH_HIT", ResultClass::rclHit},
      {"TCP_REF_FAIL_HIT", ResultClass::rclHit},
      {"TCP_REFRESH_MISS", ResultClass::rclMiss},
      {"TCP_IMS_MISS", ResultClass::rclMiss},
      {"TCP_CLIENT_REFRESH", ResultClass::rclMiss},
      {"TCP_SWAPFAIL", ResultClass::rclMiss},
      {"TCP_EXPIRED_HIT", ResultClass::rclHit},
      {"TCP_ASYNC_MISS", ResultClass::rclMiss},
      {"ERR_CLIENT_ABORT", ResultClass::rclError},
      {"ERR_CONNECT_FAIL", ResultClass::rclError},
      // as the fields hold them
      {"TCP_MEM_HIT/200", ResultClass::rclHit},
      {"TCP_DENIED/407", ResultClass::rclDenied},
      {"TCP_HIT:HIER_NONE", ResultClass::rclHit},
      {"TCP_DENIED:HIER_NONE", ResultClass::rclDenied},
      {"TCP_MISS_ABORTED/000", ResultClass::rclMiss},
      {"tcp_mem_hit", ResultClass::rclHit},
      // no code, or none Squid writes
      {"", ResultClass::rclUnknown},
      {"-", ResultClass::rclUnknown},
      {"/200", ResultClass::rclUnknown},
      {"TCP", ResultClass::rclUnknown},
      {"TCP_", ResultClass::rclUnknown},
      {"TCP_HITS", ResultClass::rclUnknown},
      {"HTTP_HIT", ResultClass::rclUnknown},
      {"TCP HIT", ResultClass::rclUnknown},
      {"TCP_CF_NEGATIVE_NEGATIVE_ABORTED", ResultClass::rclUnknown},
      {"NONE_WHATEVER", ResultClass::rclUnknown},
      {"TCP_MISS\xC3\xA9", ResultClass::rclUnknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(ClassifyResult(row.code), row.cls) << ResultClassName(ClassifyResult(row.code));
  }
}

TEST(SquidResultTest, DeliveryEndsAreFlaggedApart) {
  struct Row {
    const char* code;
    bool aborted, timedOut;
  } rows[] = {
      {"TCP_MISS_ABORTED/000", true, false}, {"TCP_MISS_TIMEDOUT/200", false, true},
      {"TCP_HIT_TIMEOUT", false, true},      {"NONE_NONE_ABORTED", true, false},
      {"TCP_MISS/200", false, false},        {"ERR_CLIENT_ABORT", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    const ResultInfo info = ClassifyResultCode(row.code);
    EXPECT_EQ(info.aborted, row.aborted);
    EXPECT_EQ(info.timedOut, row.timedOut);
  }
}

TEST(SquidResultTest, ConnectTunnelsAreTunnelsInEverySquid) {
  struct Row {
    const char* code;
    const char* method;
    int status;
    ResultClass cls;
  } rows[] = {
      {"TCP_TUNNEL/200", "CONNECT", -1, ResultClass::rclTunnel},
      {"TCP_MISS/200", "CONNECT", -1, ResultClass::rclTunnel},   // Squid before 3.5
      {"TCP_MISS/503", "CONNECT", -1, ResultClass::rclTunnel},   // one that failed
      {"TCP_MISS/200", "GET", -1, ResultClass::rclMiss},
      {"TCP_DENIED/403", "CONNECT", -1, ResultClass::rclDenied},
      {"NONE/200", "CONNECT", -1, ResultClass::rclTunnel},       // intercepted TLS
      {"NONE_NONE/200", "connect", -1, ResultClass::rclTunnel},
      {"NONE_NONE/000", "CONNECT", -1, ResultClass::rclError},
      {"NONE/503", "CONNECT", -1, ResultClass::rclError},
      {"NONE/200", "GET", -1, ResultClass::rclError},
      {"NONE", "CONNECT", 200, ResultClass::rclTunnel},          // status apart, as combined logs
      {"NONE:HIER_NONE", "CONNECT", 200, ResultClass::rclTunnel},
      {"NONE:HIER_NONE", "CONNECT", 400, ResultClass::rclError},
      {"NONE", "CONNECT", -1, ResultClass::rclError},
      {"TCP_HIT/200", "CONNECT", -1, ResultClass::rclHit},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.code) + " " + row.method);
    EXPECT_EQ(ClassifyResult(row.code, row.method, row.status), row.cls);
  }
}

TEST(SquidResultTest, HierarchyCodesOfEverySquid) {
  struct Row {
    const char* code;
    HierarchyClass cls;
  } rows[] = {
      {"HIER_DIRECT/10.0.0.1", HierarchyClass::hclDirect},
      {"DIRECT/209.73.177.115", HierarchyClass::hclDirect},
      {"DIRECT/-", HierarchyClass::hclDirect},
      {"TIMEOUT_DIRECT/1.2.3.4", HierarchyClass::hclDirect},
      {"TIMEOUT_HIER_DIRECT/1.2.3.4", HierarchyClass::hclDirect},
      {"ORIGINAL_DST/172.24.0.3", HierarchyClass::hclDirect},
      {"HIER_ORIGINAL_DST/1.2.3.4", HierarchyClass::hclDirect},
      {"PINNED/1.2.3.4", HierarchyClass::hclDirect},
      {"CLOSEST_DIRECT/1.2.3.4", HierarchyClass::hclDirect},
      {"NO_PARENT_DIRECT/1.2.3.4", HierarchyClass::hclDirect},
      {"SOURCE_FASTEST/1.2.3.4", HierarchyClass::hclDirect},
      {"NO_CACHE_DIGEST_DIRECT/1.2.3.4", HierarchyClass::hclDirect},
      {"FIRSTUP_PARENT/172.24.0.3", HierarchyClass::hclParent},
      {"FIRST_UP_PARENT/p", HierarchyClass::hclParent},
      {"FIRST_PARENT_MISS/proxy2.syd.connect.com.au", HierarchyClass::hclParent},
      {"TIMEOUT_FIRST_PARENT_MISS/proxy2", HierarchyClass::hclParent},
      {"TIMEOUT_DEFAULT_PARENT/proxy.mel", HierarchyClass::hclParent},
      {"PARENT_HIT/p", HierarchyClass::hclParent},
      {"SINGLE_PARENT/p", HierarchyClass::hclParent},
      {"CLOSEST_PARENT_MISS/p", HierarchyClass::hclParent},
      {"CLOSEST_PARENT/p", HierarchyClass::hclParent},
      {"ROUNDROBIN_PARENT/p", HierarchyClass::hclParent},
      {"CD_PARENT_HIT/p", HierarchyClass::hclParent},
      {"CARP/p", HierarchyClass::hclParent},
      {"ANY_OLD_PARENT/p", HierarchyClass::hclParent},
      {"ANY_PARENT/p", HierarchyClass::hclParent},
      {"USERHASH_PARENT/p", HierarchyClass::hclParent},
      {"SOURCEHASH_PARENT/p", HierarchyClass::hclParent},
      {"STANDBY_POOL/p", HierarchyClass::hclParent},
      {"SIBLING_HIT/s", HierarchyClass::hclSibling},
      {"CD_SIBLING_HIT/s", HierarchyClass::hclSibling},
      {"CACHE_DIGEST_HIT/s", HierarchyClass::hclSibling},
      {"HIER_NONE/-", HierarchyClass::hclNone},
      {"NONE/-", HierarchyClass::hclNone},
      {"NO_DIRECT_FAIL/-", HierarchyClass::hclNone},
      {"TCP_HIT:HIER_NONE", HierarchyClass::hclNone},
      {"TCP_MISS:HIER_DIRECT", HierarchyClass::hclDirect},
      {"TCP_MISS:FIRSTUP_PARENT", HierarchyClass::hclParent},
      {"hier_direct/1.2.3.4", HierarchyClass::hclDirect},
      {"", HierarchyClass::hclUnknown},
      {"-", HierarchyClass::hclUnknown},
      {"/1.2.3.4", HierarchyClass::hclUnknown},
      {"TIMEOUT_/x", HierarchyClass::hclUnknown},
      {"SOMEWHERE/x", HierarchyClass::hclUnknown},
      {"text/html", HierarchyClass::hclUnknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(ClassifyHierarchy(row.code), row.cls) << HierarchyClassName(ClassifyHierarchy(row.code));
  }
}

TEST(SquidResultTest, StatusesAndTheirClasses) {
  struct Row {
    const char* text;
    int status;
    StatusClass cls;
  } rows[] = {
      {"TCP_MISS/200", 200, StatusClass::scl2xx}, {"TCP_DENIED/407", 407, StatusClass::scl4xx},
      {"NONE_NONE/000", 0, StatusClass::sclNone}, {"TCP_MISS/503", 503, StatusClass::scl5xx},
      {"TCP_IMS_HIT/304", 304, StatusClass::scl3xx}, {"NONE/100", 100, StatusClass::scl1xx},
      {"TCP_MISS/599", 599, StatusClass::scl5xx}, {"TCP_MISS/600", 600, StatusClass::sclOther},
      {"TCP_MISS/99", 99, StatusClass::sclOther}, {"204", 204, StatusClass::scl2xx},
      {"0", 0, StatusClass::sclNone},           {"TCP_MISS/", -1, StatusClass::sclOther},
      {"TCP_MISS", -1, StatusClass::sclOther},  {"TCP_MISS/2000", -1, StatusClass::sclOther},
      {"TCP_MISS/2x0", -1, StatusClass::sclOther}, {"", -1, StatusClass::sclOther},
      {"TCP_MISS/-20", -1, StatusClass::sclOther},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ParseStatus(row.text), row.status);
    EXPECT_EQ(ClassifyStatus(ParseStatus(row.text)), row.cls);
  }
}

TEST(SquidResultTest, ClassNamesGoBothWays) {
  for (int i = 0; i < kResultClassCount; ++i) {
    ResultClass back = ResultClass::rclUnknown;
    ASSERT_TRUE(ResultClassFromName(ResultClassName(ResultClass(i)), back)) << i;
    EXPECT_EQ(int(back), i);
  }
  for (int i = 0; i < kHierarchyClassCount; ++i) {
    HierarchyClass back = HierarchyClass::hclUnknown;
    ASSERT_TRUE(HierarchyClassFromName(HierarchyClassName(HierarchyClass(i)), back)) << i;
    EXPECT_EQ(int(back), i);
  }
  for (int i = 0; i < kStatusClassCount; ++i) {
    StatusClass back = StatusClass::sclOther;
    ASSERT_TRUE(StatusClassFromName(StatusClassName(StatusClass(i)), back)) << i;
    EXPECT_EQ(int(back), i);
  }
  ResultClass r;
  EXPECT_TRUE(ResultClassFromName("DENIED", r));
  EXPECT_EQ(r, ResultClass::rclDenied);
  EXPECT_FALSE(ResultClassFromName("deny", r));
  EXPECT_FALSE(ResultClassFromName("", r));
  StatusClass s;
  EXPECT_TRUE(StatusClassFromName("4XX", s));
  EXPECT_EQ(s, StatusClass::scl4xx);
  EXPECT_FALSE(StatusClassFromName("4x", s));
  EXPECT_STREQ(ResultClassName(ResultClass(200)), "unknown");
}

// ---- Against the awk script ---------------------------------------------------

// (file, R|H|S, class) -> requests, bytes
using Counts = std::map<std::tuple<std::string, std::string, std::string>, std::pair<long long, long long>>;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

bool AllDigits(const std::string& s, size_t from = 0) {
  if (s.size() <= from) return false;
  for (size_t i = from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool HierarchyShape(const std::string& f) {
  const size_t slash = f.find('/');
  if (slash == std::string::npos || slash == 0) return false;
  for (size_t i = 0; i < slash; ++i) {
    const char c = f[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The program's classes of each line of a file, summed.
void CountWithTheProgram(const fs::path& file, Counts& counts) {
  std::ifstream in(file, std::ios::binary);
  const std::string name = file.filename().string();
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> f = Fields(line);
    if (f.size() < 9) continue;
    const size_t dot = f[0].find('.');
    if (dot == std::string::npos || dot == 0 || !AllDigits(f[0].substr(0, dot)) || !AllDigits(f[0], dot + 1))
      continue;
    if (!AllDigits(f[1]) || !AllDigits(f[4], f[4][0] == '-' ? 1 : 0)) continue;
    size_t h = 8;
    if (!HierarchyShape(f[8]))
      for (size_t i = 9; i < f.size(); ++i)
        if (HierarchyShape(f[i])) {
          h = i;
          break;
        }
    const long long bytes = std::stoll(f[4]);
    auto add = [&](const char* kind, const char* cls) {
      auto& c = counts[{name, kind, cls}];
      ++c.first;
      c.second += bytes;
    };
    add("R", ResultClassName(ClassifyResult(f[3], f[5])));
    add("H", HierarchyClassName(ClassifyHierarchy(f[h])));
    add("S", StatusClassName(ClassifyStatus(ParseStatus(f[3]))));
  }
}

// squid_classes.awk's counts of the files; false when awk could not run.
bool CountWithAwk(const std::vector<fs::path>& files, Counts& counts) {
  std::string cmd = "awk -f '" + std::string(QRLOG_LOGFORMATS_TEST_DIR) + "/squid_classes.awk'";
  for (const fs::path& f : files) cmd += " '" + f.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char file[512], kind[4], cls[32];
  long long requests, bytes;
  while (fscanf(p, "%511s %3s %31s %lld %lld", file, kind, cls, &requests, &bytes) == 5)
    counts[{file, kind, cls}] = {requests, bytes};
  return pclose(p) == 0;
}

void ExpectSameCounts(const std::vector<fs::path>& files) {
  Counts program, awk;
  for (const fs::path& f : files) CountWithTheProgram(f, program);
  ASSERT_TRUE(CountWithAwk(files, awk)) << "awk did not run";
  ASSERT_FALSE(awk.empty());
  for (const auto& [key, value] : awk) {
    const auto& [file, kind, cls] = key;
    SCOPED_TRACE(file + " " + kind + " " + cls);
    auto it = program.find(key);
    ASSERT_NE(it, program.end());
    EXPECT_EQ(it->second.first, value.first) << "requests";
    EXPECT_EQ(it->second.second, value.second) << "bytes";
  }
  EXPECT_EQ(program.size(), awk.size());
}

TEST(SquidResultTest, RealLogsCountAsTheAwkScriptCountsThem) {
  const fs::path dir = QRLOG_SQUID_REAL_DIR;
  if (!fs::is_directory(dir)) GTEST_SKIP() << "real Squid logs not present";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".log") files.push_back(entry.path());
  ASSERT_GE(files.size(), 8u);
  ExpectSameCounts(files);

  // What the real logs hold, so that the comparison above covers every class
  // these Squids wrote.
  Counts program;
  for (const fs::path& f : files) CountWithTheProgram(f, program);
  std::map<std::pair<std::string, std::string>, long long> requests;
  for (const auto& [key, value] : program) requests[{std::get<1>(key), std::get<2>(key)}] += value.first;
  for (const char* cls : {"hit", "miss", "denied", "tunnel", "error"}) EXPECT_GT((requests[{"R", cls}]), 0) << cls;
  for (const char* cls : {"direct", "parent", "none"}) EXPECT_GT((requests[{"H", cls}]), 0) << cls;
  for (const char* cls : {"000", "2xx", "3xx", "4xx", "5xx"}) EXPECT_GT((requests[{"S", cls}]), 0) << cls;
  EXPECT_EQ((requests[{"R", "unknown"}]), 0);
}

TEST(SquidResultTest, LinesAsSquidWritesThemCountAsTheAwkScriptCountsThem) {
  const fs::path dir = fs::temp_directory_path() / ("qrlog-classes-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "access.log";
  {
    std::ofstream out(file, std::ios::binary);
    out << "1700000000.001      5 10.0.0.1 TCP_MEM_HIT/200 1000 GET http://a.example/x - HIER_NONE/- text/html\n"
           "1700000000.002      5 10.0.0.1 TCP_CF_HIT/200 1001 GET http://a.example/y - HIER_NONE/- text/html\n"
           "1700000000.003      5 10.0.0.2 TCP_REFRESH_UNMODIFIED/304 250 GET http://a.example/z - HIER_DIRECT/1.2.3.4 -\n"
           "1700000000.004      5 10.0.0.2 TCP_REFRESH_FAIL_OLD/200 700 GET http://a.example/z - HIER_DIRECT/1.2.3.4 -\n"
           "1700000000.005      5 10.0.0.2 TCP_REFRESH_FAIL_ERR/502 300 GET http://a.example/z - HIER_DIRECT/1.2.3.4 -\n"
           "1700000000.006      5 10.0.0.3 TCP_MISS_ABORTED/000 0 GET http://b.example/ - HIER_DIRECT/1.2.3.5 -\n"
           "1700000000.007      5 10.0.0.3 TCP_DENIED/407 3900 GET http://b.example/ - HIER_NONE/- text/html\n"
           "1700000000.008      5 10.0.0.3 TCP_DENIED_REPLY/403 3900 GET http://b.example/ - HIER_DIRECT/1.2.3.5 -\n"
           "1700000000.009  60000 10.0.0.4 TCP_TUNNEL/200 123456 CONNECT c.example:443 - HIER_DIRECT/1.2.3.6 -\n"
           "1700000000.010  60000 10.0.0.4 TCP_MISS/200 5000 CONNECT c.example:443 - DIRECT/1.2.3.6 -\n"
           "1700000000.011      0 10.0.0.4 NONE/200 0 CONNECT 1.2.3.6:443 - HIER_NONE/- -\n"
           "1700000000.012      0 ::1 NONE_NONE/000 0 - error:transaction-end-before-headers - HIER_NONE/- -\n"
           "1700000000.013      0 ::1 NONE_NONE/400 3883 GET / - HIER_NONE/- text/html\n"
           "1700000000.014      3 10.0.0.5 UDP_HIT/000 80 ICP_QUERY http://d.example/ - HIER_NONE/- -\n"
           "1700000000.015      3 10.0.0.5 UDP_MISS_NOFETCH/000 80 ICP_QUERY http://d.example/ - HIER_NONE/- -\n"
           "1700000000.016      3 10.0.0.5 UDP_INVALID/000 80 ICP_QUERY http://d.example/ - HIER_NONE/- -\n"
           "1700000000.017     40 10.0.0.6 TCP_MISS/200 999 GET http://e.example/ - FIRSTUP_PARENT/10.9.9.9 text/html\n"
           "1700000000.018     40 10.0.0.6 TCP_MISS/200 998 GET http://e.example/ - TIMEOUT_FIRST_PARENT_MISS/p2 -\n"
           "1700000000.019     40 10.0.0.6 TCP_HIT/200 997 GET http://e.example/ - SIBLING_HIT/10.9.9.8 -\n"
           "1700000000.020     40 10.0.0.6 TCP_MISS/600 0 GET http://e.example/ - ORIGINAL_DST/10.9.9.7 -\n"
           "1700000000.021     40 10.0.0.7 TCP_MISS/200 42 GET http://f.example/ John Smith HIER_DIRECT/1.1.1.1 -\n"
           "1700000000.022     40 10.0.0.7 TCP_CF_NEGATIVE_NEGATIVE_ABORTED/404 1 GET http://f.example/ - HIER_NONE/- -\n"
           "1699999999.999     40 10.0.0.7 ERR_CONNECT_FAIL/503 1 GET http://f.example/ - NONE/- -\n"
           "not a squid line at all\n";
  }
  ExpectSameCounts({file});
  Counts program;
  CountWithTheProgram(file, program);
  EXPECT_EQ((program[{"access.log", "R", "hit"}]), (std::pair<long long, long long>{6, 1000 + 1001 + 250 + 700 + 997 + 80}));
  EXPECT_EQ((program[{"access.log", "R", "tunnel"}]), (std::pair<long long, long long>{3, 128456}));
  EXPECT_EQ((program[{"access.log", "R", "unknown"}]), (std::pair<long long, long long>{1, 1}));
  fs::remove_all(dir);
}

}  // namespace
