#pragma once
// The shown rows of the model written out: as the CSV of `summary --csv` into
// a file replaced whole or not at all, or as tab-separated text for the
// clipboard. Long runs show progress with Abort on an operation of the owner
// window and keep the window alive; the same code runs without a window.
#include <cstdint>
#include <string>
#include <vector>

#include "LogModel.h"
#include "RowText.h"

struct ExportOutcome {
  bool written = false;  // the file holds every row
  bool stopped = false;  // the user's Abort: nothing was written
  int64_t rows = 0;      // rows written (or, when stopped, gone through)
  std::string error;     // why the file could not be written, "" when none
};

// Every shown row, in the order shown, as CSV with the header line
// "site,url,host,size,date,requests" and exact numbers (options.exact is
// forced on). Abort asks "Terminate export?"; Yes leaves the file at path as
// it was.
ExportOutcome ExportShownRows(LogModel& model, const std::string& path, RowTextOptions options,
                              WindowHandle owner);

// The rows (indexes of the shown array, in the order given) as tab-separated
// text with the header line; texts as the list shows them. Answers false when
// the user stopped it ("Terminate copying?"), text then empty.
bool RowsAsTsv(LogModel& model, const std::vector<int>& rows, const RowTextOptions& options, WindowHandle owner,
               std::string& text);
