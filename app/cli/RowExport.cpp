#include "RowExport.h"

#include "AtomicFile.h"
#include "MessagePump.h"
#include "Operation.h"
#include "Questions.h"

namespace {

// Paces a pass over rows: the message pump every row, the progress text and
// the Abort check as often as the period allows.
class RowProgress {
 public:
  // atOnce: the progress shows from the start, and with it the fence that
  // keeps the user from changing the rows under the pass.
  RowProgress(WindowHandle owner, const char* caption, const char* question, int64_t total, bool atOnce)
      : owner_(owner), operation_(owner), period_(700), caption_(caption), question_(question), total_(total) {
    operation_.EnableAbort(true);
    if (atOnce) operation_.SetText("%s", caption_);
  }
  ~RowProgress() { operation_.SetText(nullptr); }

  // False once the user answered Yes to the question after Abort.
  bool Step(int64_t done) {
    ProcessPendingMessages();
    if (operation_.CheckAbort() && AskYesNo(owner_, "%s", question_)) return false;
    if (period_.Elapsed() && total_ > 0) {
      const int percent = int(done * 100 / total_);
      operation_.SetPercent(percent);
      operation_.SetText("%s\n%3d%% Rows: %lld of %lld", caption_, percent, static_cast<long long>(done),
                         static_cast<long long>(total_));
    }
    return true;
  }

 private:
  WindowHandle owner_;
  ZOperation operation_;
  PRPeriod period_;
  const char* caption_;
  const char* question_;
  int64_t total_;
};

// A copy of this many rows or fewer takes no visible time: no progress window.
constexpr size_t kQuietCopyRows = 20000;

}  // namespace

ExportOutcome ExportShownRows(LogModel& model, const std::string& path, RowTextOptions options, WindowHandle owner) {
  ExportOutcome outcome;
  options.exact = true;
  options.collapsed = model.CollapseMode() != 0;
  platform::AtomicFile file;
  if (!file.Open(path)) {
    outcome.error = file.Error();
    return outcome;
  }
  const int rows = model.ShownCount();
  RowProgress progress(owner, "Exporting...", "Terminate export?", rows, true);
  std::string line = CsvHeaderLine();
  file.Write(line);
  for (int i = 0; i < rows; ++i) {
    if (!progress.Step(i)) {
      outcome.stopped = true;
      file.Discard();
      return outcome;
    }
    // A row the pumped messages took away ends the export short of it.
    if (i >= model.ShownCount()) break;
    const RowTexts t = TextsOf(model.Row(i), options);
    line.clear();
    AppendCsvLine(line, t.field, kRowColumns);
    if (!file.Write(line)) break;
    ++outcome.rows;
  }
  if (outcome.rows != rows) {
    outcome.error = file.Error().empty() ? "the list changed while it was written" : file.Error();
    file.Discard();
    return outcome;
  }
  outcome.written = file.Commit();
  if (!outcome.written) outcome.error = file.Error();
  return outcome;
}

bool RowsAsTsv(LogModel& model, const std::vector<int>& rows, const RowTextOptions& options, WindowHandle owner,
               std::string& text) {
  text = TsvHeaderLine();
  RowTextOptions o = options;
  o.collapsed = model.CollapseMode() != 0;
  RowProgress progress(owner, "Copying...", "Terminate copying?", int64_t(rows.size()), rows.size() > kQuietCopyRows);
  int64_t done = 0;
  for (int row : rows) {
    if (!progress.Step(done++)) {
      text.clear();
      return false;
    }
    if (row < 0 || row >= model.ShownCount()) continue;
    const RowTexts t = TextsOf(model.Row(row), o);
    AppendTsvLine(text, t.field, kRowColumns);
  }
  return true;
}
