// libFuzzer target for the Squid native reader. Every input must scan and fill
// exactly as the plain sscanf reading does, line by line and as a whole file
// through the reader; any difference or fault stops the run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "LogStream.h"
#include "ReaderHarness.h"
#include "SquidReference.h"

namespace {

std::string gPath;

[[noreturn]] void Mismatch(const char* what, const std::string& piece) {
  fprintf(stderr, "mismatch in %s on piece of %zu bytes: [%s]\n", what, piece.size(), piece.c_str());
  abort();
}

void CheckPiece(const std::string& piece, LocalTimeCache& times) {
  SquidRefFields want;
  SquidFields got;
  const bool ok = SquidRefScan(piece, want);
  if (ScanSquidLine(piece.data(), piece.data() + piece.size(), got) != ok) Mismatch("scan result", piece);
  if (ok && (got.seconds != want.seconds || got.millis != want.millis || got.elapsed != want.elapsed ||
             got.bytes != want.bytes || got.client != want.client || got.code != want.code ||
             got.method != want.method || got.url != want.url || got.ident != want.ident ||
             got.hierarchy != want.hierarchy))
    Mismatch("scanned fields", piece);
  UrlInfo a, b;
  const bool accepted = SquidRefParse(piece, a);
  if (ParseSquidLine(piece.data(), piece.data() + piece.size(), b, times) != accepted) Mismatch("accept", piece);
  if (accepted && !SameRecord(a, b)) Mismatch("record", piece);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  gPath = TempPath("qrlog-fuzz-squid-XXXXXX");
  atexit([] { std::remove(gPath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  // Lines and pieces as the plain cutter cuts them.
  LocalTimeCache times;
  for (const std::string& piece : SquidRefLines(input, size_t(kSquidPieceSize))) CheckPiece(piece, times);

  // The whole reader over the same bytes in a file, for one input in eight
  // (chosen by content): a file per input costs more than all the rest.
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  if (h % 8 != 0) return 0;
  // Bytes that begin like an archive are read as one, not as lines.
  if (DetectCompression(data, size) != cmNone) return 0;
  FILE* f = fopen(gPath.c_str(), "wb");
  if (!f) abort();
  fwrite(input.data(), 1, input.size(), f);
  fclose(f);
  QuestionScript quiet;
  ReaderRun run = RunReader(ReadSquidLog, gPath, 0, 0, 0);
  std::vector<UrlInfo> want = SquidRefReadFile(gPath.c_str());
  if (run.records.size() != want.size()) Mismatch("record count", input);
  for (size_t i = 0; i < want.size(); ++i)
    if (!SameRecord(run.records[i], want[i])) Mismatch("file record", input);
  return 0;
}
