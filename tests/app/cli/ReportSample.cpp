// The HTML report of Squid native logs read by the tests' own reader
// (ReportFromLog.h), for a look in a browser:
//   report_sample OUT.html LOG...
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "HtmlReport.h"
#include "ReportFromLog.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: report_sample OUT.html LOG...\n");
    return 2;
  }
  ReportData data = reportlog::ReportFromLogs(std::vector<std::string>(argv + 2, argv + argc));
  data.generated = int64_t(std::time(nullptr));
  std::string error;
  if (!WriteHtmlReport(data, argv[1], error)) {
    std::fprintf(stderr, "report_sample: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
