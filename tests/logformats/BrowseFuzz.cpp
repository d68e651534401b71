// libFuzzer target for the browse log reader. On every input: the time scan
// must agree with sscanf line by line; the reader, run over the bytes as a
// file, must hand over only well-formed records; and those records, written
// by the browse writer and read again, must come back unchanged. Any
// difference or fault stops the run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BrowseReader.h"
#include "BrowseReference.h"
#include "ReaderHarness.h"
#include "Splitter.h"

namespace {

std::string gInput;
std::string gRewritten;

[[noreturn]] void Fail(const char* what, const std::string& text) {
  fprintf(stderr, "browse fuzz: %s on %zu bytes: [%s]\n", what, text.size(), text.c_str());
  abort();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

void CheckTime(const std::string& line) {
  const char* text = line.c_str();  // sscanf sees the text up to a NUL
  UrlInfo mine;
  TimeInfo ref;
  const bool a = ParseBrowseTime(mine, text);
  if (a != BrowseRefTime(text, ref)) Fail("time accepted differently", line);
  if (a && TimeInfo::Compare(mine.time, ref, false) != 0) Fail("time read differently", line);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gInput = TempPath("qrlog-fuzz-browse-XXXXXX");
  gRewritten = TempPath("qrlog-fuzz-browse-XXXXXX");
  atexit([] {
    std::remove(gInput.c_str());
    std::remove(gRewritten.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  for (size_t at = 0; at <= input.size();) {
    size_t nl = input.find('\n', at);
    if (nl == std::string::npos) nl = input.size();
    CheckTime(input.substr(at, nl - at));
    at = nl + 1;
  }

  WriteFile(gInput, input);
  QuestionScript quiet;  // every error question answered Cancel: go on silently
  ReaderRun run = RunReader(ReadBrowseLog, gInput, 0, 0, 0);

  std::string rewritten;
  std::vector<UrlInfo> want;
  for (const UrlInfo& r : run.records) {
    if (const char* fault = BrowseRecordFault(r)) Fail(fault, input);
    // The splitter's names must stay plain file names whatever the time.
    for (int period : {spDays, spWeeks, spDecades, spMonths}) {
      char key[64], name[300];
      FormatPeriodKey(key, sizeof key, r.time, period);
      FormatSplitFileName(name, sizeof name, key, sfBrowse);
      if (strchr(name, '/')) Fail("a file name with a folder in it", input);
    }
    if (!BrowseLineRoundTrips(r)) continue;
    rewritten += BrowseLineOf(r);
    want.push_back(r);
  }
  if (want.empty()) return 0;
  WriteFile(gRewritten, rewritten);
  const size_t asked = quiet.asked().size();
  ReaderRun back = RunReader(ReadBrowseLog, gRewritten);
  if (quiet.asked().size() != asked) Fail("rewritten lines reported as errors", rewritten);
  if (back.records.size() != want.size()) Fail("rewritten record count", rewritten);
  for (size_t i = 0; i < want.size(); ++i)
    if (!SameBrowseRecord(back.records[i], want[i])) Fail("rewritten record", rewritten);
  return 0;
}
