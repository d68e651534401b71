#pragma once
// Everything the main window keeps about loaded logs, without the window: the
// record store, the site/address/date trees, the filter values, the collapse,
// filter and sort modes, the derived view and the totals.
//
// The store merges records whose host, site and URL are equal ignoring case
// (CompareRecordKeys); a merged record keeps the texts and date of its first
// occurrence, the sum of the sizes and the number of requests. Texts are
// interned and records are compact; a load collects one entry per record
// handed over and merges them into the store, in CompareRecordKeys order,
// when the load ends. A Squid log held in a file is read on every core
// (ChunkLoader) with the same result as one sequential pass.
//
// One load at a time: a load asked for from the messages another one pumps
// waits until that one has ended. A load cut short (the user's Abort, a fault
// the user chose to ignore) leaves the model whole: stopped while reading,
// with what was read, as any stopped load; stopped or cut while merging, as
// it was before the load.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ChunkLoader.h"
#include "LogReading.h"
#include "LogRecord.h"
#include "NameTree.h"
#include "PodArray.h"
#include "TextEncoding.h"
#include "TextPool.h"

class MergePoll;  // keeps the window alive through a load's merge (LogModel.cpp)

// Collapse and filter-by modes: the items of "Group by" and "Filter by".
inline constexpr int kModeNone = 0;


// What a window shows of the model; every call is a notification after the
// model changed. Default: nothing.
class LogModelObserver {
 public:
  virtual ~LogModelObserver() = default;
  virtual void CollapseSelected(int /*mode*/) {}
  // The filter-value controls are visible exactly when mode != 0.
  virtual void GroupSelected(int /*mode*/) {}
  // The filter values were emptied and refilled (FilterValueCount...).
  virtual void FilterValuesRefilled() {}
  virtual void FilterValueSelected(int /*index*/) {}
  // Section |oldMode| - 1 loses its mark, |newMode| - 1 gets one (ascending when > 0).
  virtual void SortMarkChanged(int /*oldMode*/, int /*newMode*/) {}
  virtual void ItemsCountChanged(int /*count*/) {}
  virtual void TotalsChanged() {}
  virtual void Repaint() {}
};

// One load of a file: what the window shows of it and what a second load of
// the same file is checked against.
struct LoadedFile {
  std::string path;
  ReadResult result;  // format, line counts (those of the time range), error, identity
  // Its lines among the kept ones (LoadOptions::keepLines) and how many of
  // them the reader accepted, whatever their time.
  size_t firstLine = 0, lines = 0;
};

// One row of the list, as drawn. Texts stay valid until the view or store changes.
struct RowData {
  std::string_view site, url, host;
  int64_t size = 0;
  TimeInfo time;
  uint64_t requests = 0;   // the log lines merged into the row
  bool aggregate = false;  // a collapsed row (its Url shows "<ALL>")
};

// How Load reads a Squid log (native, common or combined) held in a file,
// plain or compressed.
struct LoadOptions {
  bool chunked = true;  // false: through the reader, one record at a time
  // Smaller files go through the reader: alone it reads them about as fast
  // as workers start, and it pumps the messages at every line.
  int64_t chunkedFrom = int64_t(8) << 20;  // bytes of the file
  ChunkLoadOptions chunks;
  // Every accepted line is kept (20 bytes each), so that a time range is
  // applied to the lines in memory rather than by reading the files again;
  // the readers then read whole files and the range is applied to what they
  // hand over. Off for one-pass work, which filters while reading.
  bool keepLines = true;
};

class LogModel {
 public:
  LogModel();
  ~LogModel();
  LogModel(const LogModel&) = delete;
  LogModel& operator=(const LogModel&) = delete;

  void SetObserver(LogModelObserver* observer) { observer_ = observer; }
  // The window that owns progress windows and questions (null: none).
  void SetOwner(WindowHandle owner) { owner_ = owner; }

  // --- loading
  // The record callback of the readers; always true.
  bool OnLogRecord(const UrlInfo& record);
  // Merges what OnLogRecord collected into the store (CompareRecordKeys
  // order) and the trees. Runs by itself before anything reads the store;
  // not while a load runs (from the messages it pumps): that load merges
  // what it collected when it ends.
  void EndLoad();
  // Reads a file with the reader of the format its first lines show (format,
  // an index of kLogFormats, when they do not tell; -1: then the name rule),
  // then refills the filter values and rebuilds the view as the load command
  // does. path may be "-", a FIFO or a pipe, and compressed; every wait for
  // its bytes pumps messages and polls Abort. Answers how the read went; the
  // file joins LoadedFiles unless its load was undone (stopped while its
  // records were merged, or cut by a fault there). Called from the messages a
  // load pumps, it only notes the file, which is loaded once that load has
  // ended (the answer is then the empty ReadResult).
  ReadResult Load(int format, const char* path);
  // Whether a load is under way (from the messages it pumps).
  bool Loading() const { return loading_; }
  // Options of the loads that follow ("Count every request"); a load under
  // way keeps those it started with.
  void SetReadOptions(const ReadOptions& options) { readOptions_ = options; }
  const ReadOptions& GetReadOptions() const { return readOptions_; }
  // Every load since the last Clear, in order.
  const std::vector<LoadedFile>& LoadedFiles() const { return loaded_; }
  // The loaded file that is the same file as path (device and inode), or null.
  const LoadedFile* FindLoaded(const char* path) const;
  // How the loads that follow read their files (for tests and benchmarks).
  void SetLoadOptions(const LoadOptions& options) { loadOptions_ = options; }
  // Deletes every record and tree entry, refills the filter values, rebuilds.
  // From the messages a load pumps while it reads, that load goes on into the
  // empty model; while it merges, the load is undone and the clear follows.
  void Clear();
  // Applies the time range [from, to] (an empty side is open) to the loaded
  // lines, in their order, and makes it the range of the loads that follow:
  // a merged record then sums only its lines inside the range and keeps the
  // texts and date of the first of them. With the lines kept this works on
  // them in memory; otherwise the files are read again (standard input cannot
  // be, and is left out). Answers false when the user stopped it (the lines
  // gone through so far stay) or a file could not be read again; refused
  // (false, nothing changed) while a load is under way.
  bool ReloadWithRange(const TimeInfo& from, const TimeInfo& to);
  // Whether every loaded line is kept, so that ReloadWithRange reads nothing.
  bool LinesKept() const { return loadOptions_.keepLines && linesKept_; }
  // Whether the kept lines' key order is at hand (else the next range sorts them).
  bool LinesInKeyOrder() const { return LinesKept() && lineOrder_.size() == lines_.size(); }

  // --- the store
  int RecordCount();
  UrlInfo StoreRecord(int index);
  // -1, 0 or 1: host, site, then URL, locale order ignoring case.
  static int CompareRecordKeys(const UrlInfo& a, const UrlInfo& b);

  // --- trees: 1 sites, 2 addresses, 3 days, anything else the empty tree;
  // -1 the current filter-by mode.
  Names& GroupTree(int index);

  // --- modes
  int CollapseMode() const { return collapseMode_; }
  int GroupMode() const { return groupMode_; }
  int GroupItem() const { return groupItem_; }
  int SortMode() const { return sortMode_; }
  bool Updating() const { return updating_; }
  void SetUpdating(bool updating) { updating_ = updating; }

  void SetCollapse(int mode);
  void SetGroup(int mode);
  void SetGroupItem(int index);
  void SetSortMode(int mode);
  // A click on header section 0..5; the Url section (1) takes no clicks.
  void HeaderSectionClick(int section);
  // The start of the window: modes restored under one rebuild.
  void RestoreModes(int sortMode, int groupMode, int collapseMode);

  // --- filter values ("Filter value" box): item 0 is "<do not filter>",
  // item k >= 1 is the tree entry GroupEntry(k).
  int FilterValueCount() const { return int(groupItems_.size()) + 1; }
  Names* GroupEntry(int item) const;
  const char* FilterValueText(int item) const;
  // The box's selected index (-1: none).
  int FilterValueIndex() const { return comboIndex_; }
  // Filters to the value of kind (1 site, 2 address, 3 date) taken from the
  // row: the filter-by mode and value change under one rebuild. A value that
  // is not among the filter values leaves groupItem -1.
  void FilterToRow(int kind, int row);

  // --- search: the shown rows keep only the records whose site, URL or host
  // contains text, letter case ignored in every script (platform::FoldCase;
  // "" keeps every record). Rebuilds.
  void SetMatchText(std::string_view text);
  const std::string& MatchText() const { return match_; }
  bool MatchActive() const { return !match_.empty(); }
  // What the search compares the texts as: a site and its URL also as the
  // full address the window shows (site "/" URL), the texts converted from
  // the log's encoding, a host also as shown (its names; none: the host
  // only). Each takes effect at the next rebuild.
  void SetTextDecoder(const platform::TextDecoder& decoder) { decoder_ = decoder; }
  const platform::TextDecoder& TextDecoder() const { return decoder_; }
  void SetHostShownText(std::function<std::string(std::string_view)> shown) { hostShown_ = std::move(shown); }
  // Called from the messages a filtering pass pumps: the pass stops at once,
  // the view left empty, as the caller means to rebuild it. Answers whether
  // a pass was running.
  bool CancelPass();
  bool PassRunning() const { return passRunning_; }

  // --- the shown rows and totals
  // Whether the rows are the derived view (a filter value or a collapse is
  // chosen) rather than the store itself.
  bool ShowsView() const;
  void RebuildView();
  void SortView();
  int ShownCount();
  RowData Row(int index);
  // The row as a full record (an aggregate's merged texts).
  UrlInfo RowRecord(int index);
  // Sizes add up held at the 64-bit limits (AddSizes): a total at a limit
  // (SizeAtLimit) stands for that much or more; SizeText then says so.
  int64_t TotalSize() const { return totalSize_; }
  // The largest size and request count among the shown rows.
  int64_t MaxSize() const { return maxSize_; }
  uint64_t MaxRequests() const { return maxRequests_; }

  // What a shown row stands for, so that it can be found again after the
  // rows changed: a record by its texts, an aggregate by its group.
  struct RowKey {
    uint8_t kind = 0;  // 0 none, 1 a record, 2 an aggregate
    uint32_t a = 0, b = 0, c = 0;
    bool operator==(const RowKey&) const = default;
  };
  RowKey KeyOfRow(int index);
  // The row each key is shown at now, or -1.
  std::vector<int> FindRows(const std::vector<RowKey>& keys);
  // Texts of "Loaded", "Filtered" and "Size".
  std::string LoadedText();
  std::string FilteredText();
  std::string SizeText() const;

  // Passes of RebuildView that ran (not skipped by updating).
  int RebuildCount() const { return rebuilds_; }

  // For benchmarks and tests: the distinct exact texts held, and the bytes the
  // store and its texts hold.
  size_t DistinctTexts() const { return hosts_.Count() + sites_.Count() + urls_.Count(); }
  size_t StoreBytes() const;
  size_t TextBytes() const { return hosts_.TextBytes() + sites_.TextBytes() + urls_.TextBytes(); }

 private:
  struct Record;  // one store entry
  struct Entry;   // one record a load handed over
  struct Line;    // one kept line
  struct Aggregate;
  struct ViewRow {
    uint32_t record;     // store index, or kNoRecord for an aggregate
    uint32_t aggregate;  // index into aggregates_
  };
  struct FieldOrder;
  class ItemSet;
  struct KeyRanks;
  class UrlPrefixes;
  struct SortItem;
  // Where a load found the model: undoing it puts back what it added. A load
  // starts with nothing collected, so its entries and the trees' counts go whole.
  struct LoadMark {
    size_t lines = 0, lineTimes = 0, lineSizes = 0;  // kept lines
    size_t oddTimes = 0, days = 0, loaded = 0;
    uint64_t rangeLines = 0;
    bool linesKept = true, storeHasEveryLine = true;
  };
  static constexpr uint32_t kNoRecord = UINT32_MAX;
  static constexpr uint32_t kRepeat = uint32_t(1) << 31;  // a line of the key before it

  bool FilterActive() const;
  void MergeBatch(const ChunkBatch& batch);
  void ReserveEntries(size_t records, size_t times, size_t sizes);
  void AddEntry(uint32_t host, uint32_t site, uint32_t url, const TimeInfo& time, int64_t size);
  TimeInfo EntryTime(const Entry& e, uint32_t index) const;
  int64_t EntrySize(const Entry& e, uint32_t index) const;
  uint32_t DayId(const TimeInfo& time);
  ReadOptions ReaderOptions() const;
  bool InRange(const TimeInfo& time) const { return readOptions_.InTimeRange(time); }
  // The options the records being collected count under: those of the load
  // under way, fixed at its start (its workers read them), else the current ones.
  bool CollectKeep() const { return loading_ ? collectKeep_ : loadOptions_.keepLines; }
  const ReadOptions& CollectRange() const { return loading_ ? collectRange_ : readOptions_; }
  ReadResult LoadNow(int format, const char* path);
  LoadMark MarkLoad() const;
  void RollBackLoad();
  void UndoCutMerge();
  void ReserveLines(size_t lines, size_t times, size_t sizes);
  void KeepLine(uint32_t host, uint32_t site, uint32_t url, const TimeInfo& time, int64_t size);
  TimeInfo LineTime(size_t index) const;
  int64_t LineSize(size_t index) const;
  void ClearStore();
  void SortLines();
  void FollowLineOrder(const uint32_t* order, size_t n, const PodArray<uint32_t>& place);
  bool ApplyRangeToLines();
  void EndRangeChange(const std::string& keptValue, bool wasUpdating);
  void FlushTrees(bool* shortOfMemory, MergePoll* poll = nullptr);
  size_t EndLoadOrDrop(bool* shortOfMemory, MergePoll* poll = nullptr);
  void KeepEntries(size_t keep);
  void DropLoad();
  void FreeEntries();
  void FlushTree(Names& tree, std::vector<GroupInfo>& deltas, std::vector<uint32_t>& touched,
                 const std::function<const char*(uint32_t)>& keyOf, MergePoll* poll);
  void RefillFilterValues();
  void RankField(TextPool& pool, FieldOrder& order, MergePoll* poll = nullptr);
  template <class R>
  void SortByKey(const R* records, size_t n, const KeyRanks& ranks, SortItem* items, MergePoll* poll = nullptr) const;
  void MergeLoad(const KeyRanks& ranks, UrlPrefixes& prefixes, MergePoll* poll);
  static void ApplyOrder(PodArray<Record>& records, SortItem* items);
  uint64_t PackTime(const TimeInfo& time);
  TimeInfo TimeOf(const Record& r) const;
  uint64_t TimeKey(const Record& r) const;
  void ReserveFor(const char* path);
  void PauseLoads();
  void ResumeLoads();
  void NoteTotals();
  void SortRecords();
  void SortViewRows();
  bool RunPass();
  void MergeText(Aggregate& agg, int field, uint32_t id, const TextPool& pool);
  UrlInfo MakeRecord(const Record& r) const;
  RowData RowOf(const ViewRow& v) const;

  LogModelObserver* observer_ = nullptr;
  LogModelObserver silent_;
  LogModelObserver& Notify() { return observer_ ? *observer_ : silent_; }
  WindowHandle owner_ = nullptr;
  LoadOptions loadOptions_;
  ReadOptions readOptions_;
  std::vector<LoadedFile> loaded_;

  TextPool hosts_, sites_, urls_;
  PodArray<Record> records_;  // the store
  bool keyOrder_ = true;      // the store is in CompareRecordKeys order (no display sort since)
  std::vector<TimeInfo> oddTimes_;  // times whose fields do not pack
  std::unique_ptr<FieldOrder> hostOrder_, siteOrder_;
  // The room of the merge's large steps (MergeLoad), kept here rather than
  // in its frames so that undoing a load cut short by a fault frees it.
  std::unique_ptr<UrlPrefixes> prefixes_;
  PodArray<char> mergeRoom_;
  PodArray<Record> mergeRecords_;
  PodArray<uint32_t> mergePlace_;
  void FreeMergeRoom();

  // What the loads since the last EndLoad brought: an entry per record handed
  // over, in order, and the counts for the trees by exact text; merged and
  // freed by EndLoad.
  PodArray<Entry> entries_;
  std::vector<uint32_t> entryDays_;  // year << 16 | month << 8 | day, by day number
  std::vector<std::pair<uint32_t, uint32_t>> entryDayOrder_;  // (day, its number) in order
  uint32_t lastEntryDay_ = 0;
  std::vector<std::pair<uint32_t, TimeInfo>> entryTimes_;  // (entry, time) of those kept aside
  std::vector<std::pair<uint32_t, int64_t>> entrySizes_;
  std::vector<GroupInfo> siteDelta_, hostDelta_;
  std::vector<uint32_t> siteTouched_, hostTouched_;
  std::vector<uint32_t> dayIds_;    // day code by day id
  std::vector<TimeInfo> dayTimes_;  // a time of that day, for its key text
  uint32_t lastDay_ = 0;
  std::vector<GroupInfo> dayDelta_;
  std::vector<uint32_t> dayTouched_;
  bool pending_ = false;  // records came since the last EndLoad
  std::vector<uint32_t> hostMap_, siteMap_, urlMap_;  // a batch's local ids, merged
  uint64_t rangeLines_ = 0;  // lines handed over inside the time range

  // Every accepted line of the loads since the last Clear, in order, whatever
  // its time (LoadOptions::keepLines); times and sizes that do not fit are
  // kept aside by line number. linesKept_ is false once a load ran out of
  // memory: then the lines no longer tell what the store holds.
  PodArray<Line> lines_;
  PodArray<uint32_t> lineOrder_;  // the key order of the first lineOrder_.size() lines
  bool storeHasEveryLine_ = true;  // neither a range nor a stopped pass cut the store
  std::vector<std::pair<size_t, TimeInfo>> lineTimes_;
  std::vector<std::pair<size_t, int64_t>> lineSizes_;
  bool linesKept_ = true;
  uint64_t loadSerial_ = 0;  // loads started and clears done

  // The chunked load under way; EndLoad waits until its workers have ended,
  // and a clear from the messages it pumps holds its merges.
  std::vector<std::shared_ptr<ChunkLoad>> activeLoads_;
  bool LoadsRunning() const;

  // The load under way, and what it keeps to itself: the options it counts
  // under, where it puts the model back to when it is undone, and the loads
  // asked for meanwhile.
  bool loading_ = false;
  bool collectKeep_ = true;
  ReadOptions collectRange_;
  LoadMark mark_;
  std::vector<std::pair<int, std::string>> queued_;
  bool inRecord_ = false;    // OnLogRecord is half way through a record
  bool merging_ = false;     // EndLoadOrDrop of the load under way runs
  // The merge changes the store (kCommitStore) or the trees (kCommitTrees) in
  // place: no mark puts them back.
  static constexpr int kCommitStore = 1, kCommitTrees = 2;
  int committing_ = 0;
  bool clearAsked_ = false;  // a clear came while the load merged
  MergePoll* poll_ = nullptr;

  Names siteNames_, hostNames_, dateNames_, emptyNames_;
  std::vector<Names*> groupItems_;

  std::vector<ViewRow> view_;
  std::vector<Aggregate> aggregates_;
  std::unique_ptr<ItemSet> aggregateItems_;

  int collapseMode_ = 255;
  int groupMode_ = 255;
  int groupItem_ = 0;
  int sortMode_ = -1;
  int comboIndex_ = -1;
  bool updating_ = false;
  int64_t totalSize_ = 0;
  int64_t maxSize_ = 0;
  uint64_t maxRequests_ = 0;
  int rebuilds_ = 0;
  platform::TextDecoder decoder_;
  std::function<std::string(std::string_view)> hostShown_;
  std::string match_;  // search text, case-folded
  bool passRunning_ = false;
  bool passCancelled_ = false;
  bool viewStale_ = false;  // a cancelled pass left the view empty
};

// Whether text contains needle (already platform::FoldCase'd), letter case
// ignored; ASCII texts are searched as they are.
bool ContainsNoCase(std::string_view text, std::string_view lowerNeedle);
