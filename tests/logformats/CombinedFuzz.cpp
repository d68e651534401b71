// libFuzzer target for the reader of Squid's common and combined formats.
// For every piece of the input: the date agrees with the C library's
// calendar, every field lies inside the piece, the verdict follows from the
// fields, the record is the fields cut as the native reader cuts a URL, and
// the fields written out again as a line scan back the same. The whole input
// read as a file gives the same verdicts and records. Any difference or
// fault stops the run.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "LogReading.h"
#include "LogStream.h"
#include "ReaderHarness.h"
#include "SquidCombinedReader.h"
#include "SquidReader.h"
#include "SquidReference.h"

namespace {

std::string gPath;

[[noreturn]] void Mismatch(const char* what, const std::string& piece) {
  fprintf(stderr, "mismatch in %s on piece of %zu bytes: [%s]\n", what, piece.size(), piece.c_str());
  abort();
}

// The date the plain way: fixed positions, the month by name, and the day
// checked by the C library's calendar (a date that timegm moves is no date).
bool ReferenceTime(const std::string& t, int64_t& seconds) {
  static const char* const kNames[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
  if (t.size() != 26) return false;
  const char* shape = "dd/mmm/dddd:dd:dd:dd sdddd";
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    switch (shape[i]) {
      case 'd': if (c < '0' || c > '9') return false; break;
      case 'm': break;
      case 's': if (c != '+' && c != '-') return false; break;
      default: if (c != shape[i]) return false;
    }
  }
  int month = -1;
  for (int m = 0; m < 12; ++m)
    if (strncasecmp(t.c_str() + 3, kNames[m], 3) == 0) month = m;
  if (month < 0) return false;
  struct tm tm {};
  tm.tm_mday = atoi(t.substr(0, 2).c_str());
  tm.tm_mon = month;
  tm.tm_year = atoi(t.substr(7, 4).c_str()) - 1900;
  tm.tm_hour = atoi(t.substr(12, 2).c_str());
  tm.tm_min = atoi(t.substr(15, 2).c_str());
  const int second = atoi(t.substr(18, 2).c_str());
  const int zoneHours = atoi(t.substr(22, 2).c_str()), zoneMinutes = atoi(t.substr(24, 2).c_str());
  if (tm.tm_hour > 23 || tm.tm_min > 59 || second > 60 || zoneHours > 23 || zoneMinutes > 59) return false;
  struct tm check = tm;
  const time_t day = timegm(&check);
  if (check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon || check.tm_year != tm.tm_year) return false;
  const int sign = t[21] == '-' ? -1 : 1;
  seconds = int64_t(day) + second - sign * (zoneHours * 3600 + zoneMinutes * 60);
  return true;
}

bool Inside(std::string_view v, const std::string& piece) {
  return v.empty() || (v.data() >= piece.data() && v.data() + v.size() <= piece.data() + piece.size());
}

std::string_view Cut(std::string_view text, int capacity) {
  return text.size() < size_t(capacity) ? text : text.substr(0, size_t(capacity - 1));
}

// The fields as a line again, the date in UTC; empty when the date cannot be
// written with four-digit years.
std::string Render(const CombinedFields& f) {
  const time_t seconds = time_t(f.seconds);
  struct tm t;
  if (!gmtime_r(&seconds, &t) || t.tm_year + 1900 < 1000 || t.tm_year + 1900 > 9999) return std::string();
  char date[40];
  strftime(date, sizeof date, "%d/%b/%Y:%H:%M:%S +0000", &t);
  std::string line = std::string(f.client) + " - - [" + date + "] \"" + std::string(f.method) + " " +
                     std::string(f.url);
  if (!f.protocol.empty() || f.url == "\"") line += " " + std::string(f.protocol);
  line += "\" " + std::string(f.status) + " " + std::to_string(f.bytes);
  if (f.hasTail)
    line += " \"" + std::string(f.referer) + "\" \"" + std::string(f.agent) + "\" " + std::string(f.result) + ":" +
            std::string(f.hierarchy);
  return line + "\n";
}

struct Verdict {
  LineVerdict verdict;
  UrlInfo record;
};

Verdict CheckPiece(const std::string& piece, LocalTimeCache& times, LineParser& parser) {
  CombinedFields f;
  const CombinedScan scan = ScanCombinedLine(piece.data(), piece.data() + piece.size(), f);

  // The date: the first "[" after the client (and a blank), up to the next
  // "]", in the line up to a NUL or a line end.
  std::string line = piece.substr(0, std::min(piece.find('\0'), piece.find('\n')));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  int64_t wantSeconds = 0;
  bool wantDate = false;
  const size_t c0 = line.find_first_not_of(" \t");
  const size_t c1 = c0 == std::string::npos ? c0 : line.find_first_of(" \t", c0);
  const size_t open = c1 == std::string::npos ? c1 : line.find('[', c1);
  if (open != std::string::npos && (line[open - 1] == ' ' || line[open - 1] == '\t')) {
    const size_t close = line.find(']', open);
    wantDate = close != std::string::npos && ReferenceTime(line.substr(open + 1, close - open - 1), wantSeconds);
  }
  if ((scan != csNone) != wantDate || (wantDate && wantSeconds != f.seconds)) Mismatch("date", piece);
  for (std::string_view v : {f.client, f.method, f.url, f.protocol, f.status, f.referer, f.agent, f.result,
                             f.hierarchy})
    if (!Inside(v, piece)) Mismatch("field outside the piece", piece);
  if (scan == csFields && (f.client.empty() || f.method.empty() || f.url.empty() || f.status.empty()))
    Mismatch("empty field", piece);
  if (f.hasTail != !f.hierarchy.empty() || f.hasTail != !f.result.empty()) Mismatch("tail", piece);

  ReadOptions every;
  every.allRequests = true;
  LineVerdict want = lvUnreadable;
  if (scan == csFields) want = f.hasTail && !IsDirectHierarchyCode(f.hierarchy) ? lvNotDirect : lvAccepted;
  LineRecord out, outAll;
  TimeInfo lineTime, lineTimeAll;
  const LineVerdict got = ParseCombinedPiece(piece.data(), piece.data() + piece.size(), ReadOptions(), out,
                                             lineTime, times);
  const LineVerdict all = ParseCombinedPiece(piece.data(), piece.data() + piece.size(), every, outAll,
                                             lineTimeAll, times);
  if (got != want) Mismatch("verdict", piece);
  if (all != (scan == csFields ? lvAccepted : lvUnreadable)) Mismatch("verdict with every request", piece);
  TimeInfo local;
  if (scan != csNone) times.FromTime(time_t(f.seconds), local);
  if (TimeInfo::Compare(lineTime, local, false) != 0) Mismatch("line time", piece);

  Verdict v{got, UrlInfo()};
  if (scan == csFields) {
    std::string_view site, path;
    SplitSquidUrl(f.url, site, path);
    if (outAll.site != Cut(site, kSiteCapacity) || outAll.url != Cut(path, kUrlCapacity) ||
        outAll.host != Cut(f.client, kHostCapacity) || outAll.size != f.bytes ||
        TimeInfo::Compare(outAll.time, local, false) != 0)
      Mismatch("record", piece);
    outAll.CopyTo(v.record);

    const std::string again = Render(f);
    CombinedFields g;
    if (!again.empty()) {
      if (ScanCombinedLine(again.data(), again.data() + again.size(), g) != csFields || g.client != f.client ||
          g.method != f.method || g.url != f.url || g.protocol != f.protocol || g.status != f.status ||
          g.bytes != f.bytes || g.seconds != f.seconds || g.hasTail != f.hasTail || g.result != f.result ||
          g.hierarchy != f.hierarchy || (f.hasTail && (g.referer != f.referer || g.agent != f.agent)))
        Mismatch("written out and scanned again", piece + " => " + again);
    }
  }
  // The parser of the worker threads answers the same.
  UrlInfo viaParser;
  if (parser.Parse(piece.data(), piece.data() + piece.size(), viaParser) != got) Mismatch("line parser", piece);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "America/Denver", 1);
  tzset();
  gPath = TempPath("qrlog-fuzz-combined-XXXXXX");
  atexit([] { std::remove(gPath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  LocalTimeCache times;
  LineParser parser(kFormatSquidCombined);
  std::vector<Verdict> pieces;
  for (const char* at = input.data(); at < input.data() + input.size();) {
    const char* next = NextLineEnd(kFormatSquidCombined, at, input.data() + input.size());
    pieces.push_back(CheckPiece(std::string(at, size_t(next - at)), times, parser));
    at = next;
  }

  // The whole reader over the same bytes in a file, for one input in eight
  // (chosen by content): a file per input costs more than all the rest.
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  if (h % 8 != 0) return 0;
  if (DetectCompression(data, size) != cmNone) return 0;  // read as an archive, not as lines
  FILE* f = fopen(gPath.c_str(), "wb");
  if (!f) abort();
  fwrite(input.data(), 1, input.size(), f);
  fclose(f);
  QuestionScript quiet;
  ZOperation op;
  PRPeriod period(700);
  ReadRequest request;
  request.path = gPath.c_str();
  request.format = kFormatSquidCombined;
  size_t line = 0;
  request.onLine = [&](const LineEvent& e) {
    if (line >= pieces.size() || e.verdict != pieces[line].verdict) Mismatch("file verdict", input);
    if (e.verdict == lvAccepted && !SameRecord(*e.record, pieces[line].record)) Mismatch("file record", input);
    ++line;
    return true;
  };
  ReadLog(nullptr, op, period, request);
  if (line != pieces.size()) Mismatch("file lines", input);
  return 0;
}
