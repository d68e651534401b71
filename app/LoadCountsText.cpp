#include "LoadCountsText.h"

#include <cstdint>

namespace {

std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n);
  const size_t first = digits[0] == '-' ? 1 : 0;
  for (size_t i = digits.size(); i > first + 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

std::string FileLine(const LoadedFile& file) {
  const LineCounts& c = file.result.counts;
  const int format = file.result.format;
  std::string line = file.path;
  if (format >= 0 && format < kLogFormatCount) line += std::string(" (") + kLogFormats[format].name + ")";
  line += ": " + Grouped(c.read) + " read, " + Grouped(c.accepted) + " accepted, " + Grouped(c.notDirect) +
          " not fetched directly, " + Grouped(c.unreadable) + " unreadable";
  if (c.outOfRange) line += ", " + Grouped(c.outOfRange) + " outside the time range";
  if (!file.result.error.empty()) line += "; stopped: " + file.result.error;
  else if (file.result.stopped) line += "; stopped before its end";
  return line;
}

}  // namespace

LineCounts SumOfLoads(const std::vector<LoadedFile>& files) {
  LineCounts sum;
  for (const LoadedFile& file : files) sum += file.result.counts;
  return sum;
}

std::string SkippedFigure(const std::vector<LoadedFile>& files) { return Grouped(SumOfLoads(files).Skipped()); }

std::string SkippedBreakdown(const std::vector<LoadedFile>& files) {
  if (files.empty()) return "Lines skipped in the loaded files: no file is loaded";
  const LineCounts sum = SumOfLoads(files);
  std::string text = "Lines skipped: " + Grouped(sum.Skipped()) + " of " + Grouped(sum.read) + " read\n" +
                     "Accepted: " + Grouped(sum.accepted) + "\n" +
                     "Not fetched directly (cache hits, denials, parent fetches, NONE/): " + Grouped(sum.notDirect) +
                     "\n" + "Unreadable: " + Grouped(sum.unreadable) + "\n";
  if (sum.outOfRange) text += "Outside the time range: " + Grouped(sum.outOfRange) + "\n";
  text += "\n";
  for (size_t i = 0; i < files.size(); ++i) {
    if (i) text += "\n";
    text += FileLine(files[i]);
  }
  return text;
}
