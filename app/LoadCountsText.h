#pragma once
// What the bottom pane says about the lines of the loaded files: the
// "Skipped" figure and the breakdown behind it (read, accepted, not fetched
// directly, unreadable, per file).
#include <string>
#include <vector>

#include "LogModel.h"
#include "LogReading.h"

// The counts of every load since the last Clear, summed.
LineCounts SumOfLoads(const std::vector<LoadedFile>& files);

// The lines skipped, digits grouped by ",": "1,234".
std::string SkippedFigure(const std::vector<LoadedFile>& files);

// The breakdown, one fact a line: the sums first, then one line per load
// ("PATH (FORMAT): R read, A accepted, D not fetched directly, U unreadable").
std::string SkippedBreakdown(const std::vector<LoadedFile>& files);
