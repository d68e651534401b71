#include "LogModel.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>

#include "Collate.h"
#include "Errors.h"
#include "MessagePump.h"
#include "NumText.h"
#include "Operation.h"
#include "Questions.h"
#include "Recovery.h"
#include "StrFuncs.h"
#include "ThreadStartHook.h"

namespace {

int CompareNoCase(std::string_view a, std::string_view b) {
  int r = platform::CollateCompare(a.data(), a.size(), b.data(), b.size(), false);
  if (r == platform::kCollateFailed) Fatal("!CompareString");
  return r;
}

uint64_t TimeCode(const TimeInfo& t) {
  return uint64_t(t.year) << 40 | uint64_t(t.month) << 32 | uint64_t(t.day) << 24 | uint64_t(t.hour) << 16 |
         uint64_t(t.minute) << 8 | uint64_t(t.second);
}

uint32_t DayCode(const TimeInfo& t) { return uint32_t(t.year) * 10000 + t.month * 100u + t.day; }

// A time packs into its TimeCode when every field below the year fits a byte
// (always, for what the readers make); the others are kept aside.
constexpr uint64_t kOddTime = uint64_t(1) << 63;
bool Packs(const TimeInfo& t) { return (t.month | t.day | t.hour | t.minute | t.second) < 256; }

inline uint64_t Mix64(uint64_t x) {
  x ^= x >> 31;
  x *= 0x7fb5d329728ea185ull;
  x ^= x >> 27;
  x *= 0x81dadef4bc2dd44dull;
  x ^= x >> 33;
  return x;
}

uint32_t AddRequests(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

// The merge bounds and separators of an aggregate's texts.
struct FieldRule {
  size_t bound;
  const char* separator;
};
constexpr FieldRule kFieldRules[3] = {{size_t(kSiteCapacity), ", "}, {size_t(kHostCapacity), ", "}, {size_t(kUrlCapacity), "\r\n"}};
enum Field { fSite = 0, fHost = 1, fUrl = 2 };

// The user said Yes to "Terminate loading?" while a load merged (or a clear
// came): the merge unwinds, and the load is undone.
struct LoadStopped {};

}  // namespace

// Keeps the window alive through the long steps of a load's merge and lets
// the user stop them, as the read does: the thread that made it pumps the
// messages and asks "Terminate loading?" when Abort was pressed; once the
// answer was Yes, every thread that ticks stops with LoadStopped.
class MergePoll {
 public:
  MergePoll(WindowHandle owner, ZOperation& operation, const char* path, size_t records)
      : owner_(owner), operation_(operation), path_(path), records_(records), thread_(std::this_thread::get_id()) {}

  // Cheap enough for every step of a long loop, on any thread.
  void Tick() {
    static thread_local uint32_t ticks = 0;
    if ((++ticks & 0xFFF) == 0) Check();
  }
  // At once: on the thread that made it, pumps and polls when it is time.
  void Check() {
    if (stopped_.load(std::memory_order_relaxed)) throw LoadStopped();
    if (std::this_thread::get_id() != thread_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::milliseconds(20);
    ProcessPendingMessages();
    if (mayStop_ && operation_.CheckAbort() && AskYesNo(owner_, "Terminate loading?")) Stop();
    if (stopped_.load(std::memory_order_relaxed)) throw LoadStopped();
  }
  // A check that pumps whenever the last one was: at the start of a step.
  void CheckNow() {
    next_ = {};
    Check();
  }
  // The thread that made it, waiting for a helper thread: a moment, then a check.
  void Wait() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Check();
  }
  // Every thread stops at its next tick.
  void Stop() { stopped_.store(true, std::memory_order_relaxed); }
  // Whether Abort is asked about (else the messages are only pumped).
  void SetMayStop(bool may) { mayStop_ = may; }
  // What the progress window says the merge does now.
  void Show(const char* step) {
    operation_.SetText("Loading [%s]...\n\n%s %zu records", path_, step, records_);
    next_ = {};
  }

 private:
  WindowHandle owner_;
  ZOperation& operation_;
  const char* path_;
  size_t records_;
  std::thread::id thread_;
  std::chrono::steady_clock::time_point next_{};
  std::atomic<bool> stopped_{false};
  bool mayStop_ = true;
};

namespace {

inline void Tick(MergePoll* poll) {
  if (poll) poll->Tick();
}

// Runs f(0) on a second thread and f(1) here when the work is worth it; both
// here when no thread can be had. An exception of either comes out here, once
// both have ended. The helper reads this frame and those of the caller: a
// fault in f(1), then Ignore, waits for it before the frames go
// (CommandAbandoned). With a poll, the window stays alive meanwhile, and a
// stop ends the helper's half too.
template <class F>
void OnTwoCores(bool worthIt, MergePoll* poll, F&& f) {
  std::thread other;
  std::exception_ptr failed;
  std::atomic<bool> done{false};
  if (worthIt && std::thread::hardware_concurrency() > 1) {
    try {
      other = std::thread([&f, &failed, &done] {
        RunThreadStartHook();
        try {
          f(0);
        } catch (...) {
          failed = std::current_exception();
        }
        done.store(true, std::memory_order_release);
      });
    } catch (...) {
      // No thread: both halves here.
    }
  }
  if (!other.joinable()) {
    f(0);
    f(1);
    return;
  }
  std::exception_ptr mine;
  bool returned = false;
  try {
    returned = RunRecoverable([&] {
      if (poll) poll->CheckNow();
      f(1);
      if (poll)
        while (!done.load(std::memory_order_acquire)) poll->Wait();
    });
  } catch (...) {
    mine = std::current_exception();
  }
  if (!returned && !mine && poll) poll->Stop();  // abandoned: the helper's half is of no use
  other.join();
  if (!returned && !mine) throw CommandAbandoned();
  if (mine) std::rethrow_exception(mine);
  if (failed) std::rethrow_exception(failed);
}

}  // namespace

struct LogModel::Record {
  uint32_t host, site, url;  // ids of the texts of the first occurrence
  uint32_t requests;         // the lines merged into it; stops at the 32-bit limit
  int64_t size;
  uint64_t time;  // PackTime
};

// One record a load handed over, until EndLoad merges it. Sizes beyond 31
// bits and times that do not pack are kept aside by entry number.
struct LogModel::Entry {
  uint32_t host, site, url;
  uint32_t time;  // day << 20 | second of the day, the day in entryDays_
  int32_t size;
};

// One accepted line, kept so that a time range can be applied to it again.
struct LogModel::Line {
  uint32_t host, site, url;
  uint32_t time;  // LineTimeCode; kLineTimeAside: in lineTimes_
  int32_t size;   // kSizeAside: in lineSizes_
};

struct LogModel::Aggregate {
  std::string text[3];  // site, host and URL lists
  int64_t size;
  TimeInfo time;
  uint64_t requests;
  uint32_t first[3];  // the ids of the first record's site, host and URL
  uint32_t last[3];   // the ids merged last (the store brings repeats together)
};

// Ranks of a pool's texts in locale order ignoring case: equal texts share a rank.
struct LogModel::FieldOrder {
  std::vector<uint32_t> sorted;  // ids in order
  std::vector<uint32_t> rank;    // by id
  uint32_t ranks = 0;            // distinct ranks
};

// What orders records by CompareRecordKeys: host and site by rank, the URL by its text.
struct LogModel::KeyRanks {
  const std::vector<uint32_t>& host;
  const std::vector<uint32_t>& site;
  uint32_t hostRanks, siteRanks;
  const TextPool& urls;
  const UrlPrefixes& prefixes;

  int CompareUrl(uint32_t a, uint32_t b) const;
  int Compare(const Record& a, const Record& b) const {
    if (host[a.host] != host[b.host]) return host[a.host] < host[b.host] ? -1 : 1;
    if (site[a.site] != site[b.site]) return site[a.site] < site[b.site] ? -1 : 1;
    return CompareUrl(a.url, b.url);
  }
};

// Which texts an aggregate's lists already hold, as (aggregate, field, id).
class LogModel::ItemSet {
 public:
  ItemSet() { Clear(); }
  // True when the key was new.
  bool Insert(uint64_t key) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    size_t mask = slots_.size() - 1;
    for (size_t i = size_t(Mix64(key)) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) {
        slots_[i] = key + 1;
        ++count_;
        return true;
      }
      if (slots_[i] == key + 1) return false;
    }
  }
  void Clear() {
    Reset(slots_, 1 << 10);
    count_ = 0;
  }
  // Fetches the slot where key would be looked for.
  void Prefetch(uint64_t key) const { __builtin_prefetch(&slots_[size_t(Mix64(key)) & (slots_.size() - 1)]); }
  static uint64_t Key(uint32_t aggregate, int field, uint32_t id) {
    return uint64_t(aggregate) << 34 | uint64_t(field) << 32 | id;
  }

 private:
  static void Reset(PodArray<uint64_t>& slots, size_t n) {
    slots.Free();
    slots.Resize(n);
    std::memset(slots.data(), 0, n * sizeof(uint64_t));
  }
  void Grow() {
    PodArray<uint64_t> old;
    old.Swap(slots_);
    Reset(slots_, old.size() * 2);
    count_ = 0;
    for (uint64_t v : old)
      if (v) Insert(v - 1);
  }
  PodArray<uint64_t> slots_;
  size_t count_ = 0;
};

LogModel::LogModel()
    : hostOrder_(std::make_unique<FieldOrder>()),
      siteOrder_(std::make_unique<FieldOrder>()),
      prefixes_(std::make_unique<UrlPrefixes>()),
      aggregateItems_(std::make_unique<ItemSet>()) {
  static_assert(sizeof(Record) == 32, "a store entry is half a cache line");
}

LogModel::~LogModel() = default;

// ---------------------------------------------------------------- loading

namespace {

// Room for more values, growing the way push_back does.
template <class V>
void ReserveMore(V& v, size_t more) {
  if (v.size() + more > v.capacity()) v.reserve(std::max(v.size() + more, v.capacity() * 2));
}

// Room for the counts of ids below ids and for add more first touches.
void ReserveCounts(std::vector<GroupInfo>& deltas, std::vector<uint32_t>& touched, size_t ids, size_t add) {
  if (deltas.size() < ids) deltas.resize(std::max(ids, deltas.size() * 2), GroupInfo{0, 0});
  ReserveMore(touched, add);
}

// After ReserveCounts: allocates nothing.
void AddCount(std::vector<GroupInfo>& deltas, std::vector<uint32_t>& touched, uint32_t id, const GroupInfo& add) {
  GroupInfo& g = deltas[id];
  if (g.visited == 0) touched.push_back(id);
  g.visited += add.visited;
  g.loaded = AddSizes(g.loaded, add.loaded);
}

}  // namespace

uint64_t LogModel::PackTime(const TimeInfo& time) {
  if (Packs(time)) return TimeCode(time);
  oddTimes_.push_back(time);  // reserved by the caller
  return kOddTime | (oddTimes_.size() - 1);
}

TimeInfo LogModel::TimeOf(const Record& r) const {
  if (r.time & kOddTime) return oddTimes_[size_t(r.time & ~kOddTime)];
  TimeInfo t;
  t.year = uint16_t(r.time >> 40);
  t.month = uint8_t(r.time >> 32);
  t.day = uint8_t(r.time >> 24);
  t.hour = uint8_t(r.time >> 16);
  t.minute = uint8_t(r.time >> 8);
  t.second = uint8_t(r.time);
  return t;
}

uint64_t LogModel::TimeKey(const Record& r) const { return r.time & kOddTime ? TimeCode(TimeOf(r)) : r.time; }

namespace {
constexpr uint32_t kTimeAside = UINT32_MAX;  // day 4095: no such day is kept
constexpr int32_t kSizeAside = INT32_MIN;
constexpr size_t kEntryDays = 4095;

// A kept line's time as seconds in TimeInfo::Compare's order: years of twelve
// months of 31 days from 1970. Times it cannot hold are kept aside.
constexpr uint32_t kLineTimeAside = UINT32_MAX;
constexpr uint32_t kDaysPerYear = 12 * 31;

uint32_t LineTimeCode(const TimeInfo& t) {
  if (t.year < 1970 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
      t.second > 59)
    return kLineTimeAside;
  uint64_t days = uint64_t(t.year - 1970) * kDaysPerYear + uint64_t(t.month - 1) * 31 + (t.day - 1);
  uint64_t code = days * 86400 + t.hour * 3600u + t.minute * 60u + t.second;
  return code < kLineTimeAside ? uint32_t(code) : kLineTimeAside;
}

TimeInfo FromLineTimeCode(uint32_t code) {
  uint32_t days = code / 86400, seconds = code % 86400;
  TimeInfo t;
  t.year = uint16_t(1970 + days / kDaysPerYear);
  t.month = uint8_t(days % kDaysPerYear / 31 + 1);
  t.day = uint8_t(days % 31 + 1);
  t.hour = uint16_t(seconds / 3600);
  t.minute = uint16_t(seconds / 60 % 60);
  t.second = uint16_t(seconds % 60);
  return t;
}

int32_t SmallSize(int64_t size) { return size > INT32_MIN && size <= INT32_MAX ? int32_t(size) : kSizeAside; }

}  // namespace

ReadOptions LogModel::ReaderOptions() const {
  ReadOptions options = readOptions_;
  // Kept lines are read whole: the range applies to what the readers hand over.
  if (loadOptions_.keepLines) options.from = options.to = TimeInfo();
  return options;
}

// Room for lines more kept lines, of which times and sizes go aside; then
// KeepLine allocates nothing.
void LogModel::ReserveLines(size_t lines, size_t times, size_t sizes) {
  if (!CollectKeep()) return;
  lines_.Reserve(lines_.size() + lines);
  ReserveMore(lineTimes_, times);
  ReserveMore(lineSizes_, sizes);
}

void LogModel::KeepLine(uint32_t host, uint32_t site, uint32_t url, const TimeInfo& time, int64_t size) {
  const size_t index = lines_.size();
  const uint32_t code = LineTimeCode(time);
  if (code == kLineTimeAside) lineTimes_.push_back({index, time});
  const int32_t small = SmallSize(size);
  if (small == kSizeAside) lineSizes_.push_back({index, size});
  lines_.push_back(Line{host, site, url, code, small});
}

TimeInfo LogModel::LineTime(size_t index) const {
  const Line& line = lines_[index];
  if (line.time != kLineTimeAside) return FromLineTimeCode(line.time);
  auto at = std::lower_bound(lineTimes_.begin(), lineTimes_.end(), index,
                             [](const std::pair<size_t, TimeInfo>& a, size_t i) { return a.first < i; });
  return at->second;
}

int64_t LogModel::LineSize(size_t index) const {
  const Line& line = lines_[index];
  if (line.size != kSizeAside) return line.size;
  auto at = std::lower_bound(lineSizes_.begin(), lineSizes_.end(), index,
                             [](const std::pair<size_t, int64_t>& a, size_t i) { return a.first < i; });
  return at->second;
}

// Room for records more entries, of which times and sizes keep their time or
// size aside; then AddEntry allocates nothing.
void LogModel::ReserveEntries(size_t records, size_t times, size_t sizes) {
  entries_.Reserve(entries_.size() + records);
  entryDays_.reserve(kEntryDays);
  entryDayOrder_.reserve(kEntryDays);
  ReserveMore(entryTimes_, times);
  ReserveMore(entrySizes_, sizes);
}

void LogModel::AddEntry(uint32_t host, uint32_t site, uint32_t url, const TimeInfo& t, int64_t size) {
  uint32_t index = uint32_t(entries_.size());
  uint32_t time = kTimeAside;
  if (Packs(t) && t.minute < 60 && t.second < 60) {
    uint32_t key = uint32_t(t.year) << 16 | uint32_t(t.month) << 8 | t.day;
    uint32_t day = entryDays_.empty() ? UINT32_MAX : lastEntryDay_;
    if (day == UINT32_MAX || entryDays_[day] != key) {
      auto at = std::lower_bound(entryDayOrder_.begin(), entryDayOrder_.end(), std::pair<uint32_t, uint32_t>{key, 0});
      if (at != entryDayOrder_.end() && at->first == key) {
        day = at->second;
      } else if (entryDays_.size() < kEntryDays) {
        day = uint32_t(entryDays_.size());
        entryDays_.push_back(key);  // reserved: kEntryDays
        entryDayOrder_.insert(at, {key, day});
      } else {
        day = UINT32_MAX;
      }
      if (day != UINT32_MAX) lastEntryDay_ = day;
    }
    if (day != UINT32_MAX) time = day << 20 | (uint32_t(t.hour) * 3600 + t.minute * 60u + t.second);
  }
  if (time == kTimeAside) entryTimes_.push_back({index, t});
  int32_t small = SmallSize(size);
  if (small == kSizeAside) entrySizes_.push_back({index, size});
  entries_.push_back(Entry{host, site, url, time, small});
}

TimeInfo LogModel::EntryTime(const Entry& e, uint32_t index) const {
  if (e.time == kTimeAside) {
    auto at = std::lower_bound(entryTimes_.begin(), entryTimes_.end(), index,
                               [](const std::pair<uint32_t, TimeInfo>& a, uint32_t i) { return a.first < i; });
    return at->second;
  }
  uint32_t key = entryDays_[e.time >> 20], seconds = e.time & 0xFFFFF;
  TimeInfo t;
  t.year = uint16_t(key >> 16);
  t.month = uint8_t(key >> 8);
  t.day = uint8_t(key);
  t.hour = uint16_t(seconds / 3600);
  t.minute = uint16_t(seconds / 60 % 60);
  t.second = uint16_t(seconds % 60);
  return t;
}

int64_t LogModel::EntrySize(const Entry& e, uint32_t index) const {
  if (e.size != kSizeAside) return e.size;
  auto at = std::lower_bound(entrySizes_.begin(), entrySizes_.end(), index,
                             [](const std::pair<uint32_t, int64_t>& a, uint32_t i) { return a.first < i; });
  return at->second;
}

bool LogModel::OnLogRecord(const UrlInfo& record) {
  std::string_view host(record.host.Text(), size_t(record.host.Length()));
  std::string_view site(record.site.Text(), size_t(record.site.Length()));
  std::string_view url(record.url.Text(), size_t(record.url.Length()));
  // Everything that allocates comes first: a record counts whole or not at all.
  hosts_.Reserve(1, host.size());
  sites_.Reserve(1, site.size());
  urls_.Reserve(1, url.size());
  ReserveEntries(1, 1, 1);
  ReserveLines(1, 1, 1);
  ReserveCounts(hostDelta_, hostTouched_, hosts_.Count() + 1, 1);
  ReserveCounts(siteDelta_, siteTouched_, sites_.Count() + 1, 1);
  ReserveMore(dayIds_, 1);
  ReserveMore(dayTimes_, 1);
  ReserveCounts(dayDelta_, dayTouched_, dayIds_.size() + 1, 1);

  GroupInfo one{1, record.size};
  // A fault from here on leaves the record half counted: the load it belongs
  // to is then undone whole.
  inRecord_ = true;
  uint32_t h = hosts_.Intern(host);
  uint32_t s = sites_.Intern(site);
  uint32_t u = urls_.Intern(url);
  if (CollectKeep()) KeepLine(h, s, u, record.time, record.size);
  if (CollectRange().InTimeRange(record.time)) {
    ++rangeLines_;
    AddCount(hostDelta_, hostTouched_, h, one);
    AddCount(siteDelta_, siteTouched_, s, one);
    AddCount(dayDelta_, dayTouched_, DayId(record.time), one);
    AddEntry(h, s, u, record.time, record.size);
    pending_ = true;
  }
  inRecord_ = false;
  return true;
}

uint32_t LogModel::DayId(const TimeInfo& time) {
  uint32_t day = DayCode(time);
  // Lines come in time order, so the last day found is nearly always the one.
  if (!dayIds_.empty() && dayIds_[lastDay_] == day) return lastDay_;
  auto it = std::find(dayIds_.begin(), dayIds_.end(), day);
  lastDay_ = uint32_t(it - dayIds_.begin());
  if (it == dayIds_.end()) {
    dayIds_.push_back(day);  // reserved by the caller
    dayTimes_.push_back(time);
  }
  return lastDay_;
}

void LogModel::MergeBatch(const ChunkBatch& batch) {
  // Everything that allocates comes first: a batch merges whole or not at all.
  hosts_.Reserve(batch.hosts.Count(), batch.hosts.Bytes());
  sites_.Reserve(batch.sites.Count(), batch.sites.Bytes());
  urls_.Reserve(batch.urls.Count(), batch.urls.Bytes());
  hostMap_.resize(batch.hosts.Count());
  siteMap_.resize(batch.sites.Count());
  urlMap_.resize(batch.urls.Count());
  // On a worker: the load's own options, never the ones set meanwhile.
  const bool keep = CollectKeep();
  const ReadOptions& range = CollectRange();
  // With kept lines the batch holds every line; then only those inside the
  // range count, each by itself.
  const bool ranged = keep && range.HasTimeRange();
  size_t times = 0, sizes = 0, lineTimes = 0;
  for (const ChunkLine& line : batch.lines) {
    times += !Packs(line.time) || line.time.minute >= 60 || line.time.second >= 60;
    sizes += SmallSize(line.size) == kSizeAside;
    if (keep) lineTimes += LineTimeCode(line.time) == kLineTimeAside;
  }
  // A new day past the last one kept puts its time aside too.
  if (entryDays_.size() + batch.days.size() > kEntryDays) times = batch.lines.size();
  ReserveEntries(batch.lines.size(), times, sizes);
  ReserveLines(batch.lines.size(), lineTimes, sizes);
  ReserveCounts(hostDelta_, hostTouched_, hosts_.Count() + batch.hosts.Count(), batch.hosts.Count());
  ReserveCounts(siteDelta_, siteTouched_, sites_.Count() + batch.sites.Count(), batch.sites.Count());
  ReserveMore(dayIds_, batch.days.size());
  ReserveMore(dayTimes_, batch.days.size());
  ReserveCounts(dayDelta_, dayTouched_, dayIds_.size() + batch.days.size(), batch.days.size());

  // Local ids run in order of first appearance in the chunk, so the trees
  // learn of new keys in the order of the lines.
  for (uint32_t id = 0; id < batch.hosts.Count(); ++id) {
    hostMap_[id] = hosts_.Intern(batch.hosts.View(id), batch.hosts.Hash(id));
    if (!ranged) AddCount(hostDelta_, hostTouched_, hostMap_[id], batch.hostCounts[id]);
  }
  for (uint32_t id = 0; id < batch.sites.Count(); ++id) {
    siteMap_[id] = sites_.Intern(batch.sites.View(id), batch.sites.Hash(id));
    if (!ranged) AddCount(siteDelta_, siteTouched_, siteMap_[id], batch.siteCounts[id]);
  }
  urls_.InternAll(
      batch.urls.Count(), [&batch](size_t id) { return batch.urls.View(uint32_t(id)); },
      [&batch](size_t id) { return batch.urls.Hash(uint32_t(id)); }, urlMap_.data());
  if (!ranged) {
    for (const ChunkDay& day : batch.days) AddCount(dayDelta_, dayTouched_, DayId(day.first), day.count);
    for (const ChunkLine& line : batch.lines) {
      const uint32_t h = hostMap_[line.host], s = siteMap_[line.site], u = urlMap_[line.url];
      if (keep) KeepLine(h, s, u, line.time, line.size);
      AddEntry(h, s, u, line.time, line.size);
    }
    rangeLines_ += batch.lines.size();
    return;
  }
  for (const ChunkLine& line : batch.lines) {
    const uint32_t h = hostMap_[line.host], s = siteMap_[line.site], u = urlMap_[line.url];
    KeepLine(h, s, u, line.time, line.size);
    if (!range.InTimeRange(line.time)) continue;
    // The days of the batch were reserved; those inside the range are among them.
    const GroupInfo one{1, line.size};
    AddCount(hostDelta_, hostTouched_, h, one);
    AddCount(siteDelta_, siteTouched_, s, one);
    AddCount(dayDelta_, dayTouched_, DayId(line.time), one);
    AddEntry(h, s, u, line.time, line.size);
    ++rangeLines_;
  }
}

void LogModel::FlushTree(Names& tree, std::vector<GroupInfo>& deltas, std::vector<uint32_t>& touched,
                         const std::function<const char*(uint32_t)>& keyOf, MergePoll* poll) {
  // First-touch order of this load, as the merge one record at a time would insert.
  for (uint32_t id : touched) {
    Tick(poll);
    GroupInfo& delta = deltas[id];
    const char* key = keyOf(id);
    if (Names* node = tree.Find(key)) {
      node->object.visited += delta.visited;
      node->object.loaded = AddSizes(node->object.loaded, delta.loaded);
    } else if (Names* added = tree.InsertNew(key)) {
      added->object = delta;
    } else {
      throw std::bad_alloc();  // no room for the node: not a count lost without a word
    }
    delta = GroupInfo{0, 0};
  }
  touched.clear();
}

// Sorts the texts by byte keys when every text has one (pure ASCII under a
// locale the fast path covers); otherwise merges the new texts in with the
// collator. Both give the same order.
// arena and spans: the keys, and (offset << 24 | length) of each in arena;
// key: room for one.
static bool SortByPrimaryKeys(const TextPool& pool, std::vector<uint32_t>& sorted, std::string& arena,
                              std::vector<uint64_t>& spans, std::string& key, MergePoll* poll) {
  spans.resize(pool.Count());
  for (uint32_t id = 0; id < pool.Count(); ++id) {
    Tick(poll);
    std::string_view text = pool.View(id);
    if (!platform::CollatePrimaryKey(text.data(), text.size(), key) || key.size() >= (1u << 24)) return false;
    spans[id] = uint64_t(arena.size()) << 24 | key.size();
    arena += key;
  }
  auto view = [&](uint32_t id) { return std::string_view(arena.data() + (spans[id] >> 24), spans[id] & 0xFFFFFF); };
  sorted.resize(pool.Count());
  for (uint32_t id = 0; id < pool.Count(); ++id) sorted[id] = id;
  std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
    Tick(poll);
    return view(a) < view(b);
  });
  return true;
}

void LogModel::RankField(TextPool& pool, FieldOrder& order, MergePoll* poll) {
  uint32_t known = uint32_t(order.sorted.size());
  uint32_t count = pool.Count();
  if (known == count) return;
  // Worked out aside, so that running out of memory (or a stop) leaves the
  // order as it was. The room is this frame's, the work a recovery point
  // below it: a fault in a sort, then Ignore, gives the room back as the
  // stage unwinds (CommandAbandoned).
  FieldOrder next;
  std::string arena, key;
  std::vector<uint64_t> spans;
  std::vector<uint32_t> added;
  auto less = [&pool, poll](uint32_t a, uint32_t b) {
    Tick(poll);
    return CompareNoCase(pool.View(a), pool.View(b)) < 0;
  };
  const bool returned = RunRecoverable([&] {
    if (!SortByPrimaryKeys(pool, next.sorted, arena, spans, key, poll)) {
      added.resize(count - known);
      for (uint32_t i = 0; i < added.size(); ++i) added[i] = known + i;
      std::sort(added.begin(), added.end(), less);
      next.sorted.resize(count);
      std::merge(order.sorted.begin(), order.sorted.end(), added.begin(), added.end(), next.sorted.begin(), less);
    }
    next.rank.resize(count);
    uint32_t rank = 0;
    for (uint32_t i = 0; i < count; ++i) {
      Tick(poll);
      if (i > 0 && CompareNoCase(pool.View(next.sorted[i - 1]), pool.View(next.sorted[i])) != 0) ++rank;
      next.rank[next.sorted[i]] = rank;
    }
    next.ranks = count ? rank + 1 : 0;
  });
  if (!returned) throw CommandAbandoned();
  order = std::move(next);
}

// Order-keeping prefixes of the URLs' primary keys (pure ASCII under a locale
// the fast path covers): most comparisons of two URLs are decided without
// reading either text. A key is a string of two-byte weights compared as
// bytes; each weight an ASCII character can have maps to one byte in the same
// order (0 ends a key), and the first fifteen of a key go into two words.
class LogModel::UrlPrefixes {
 public:
  static constexpr int kUndecided = 2;

  void Build(const TextPool& pool, MergePoll* poll = nullptr) {
    uint32_t count = pool.Count();
    words_.Resize(size_t(count) * 2);
    std::memset(words_.data(), 0, words_.size() * sizeof(uint64_t));
    allPrefixed_ = false;
    if (!platform::CollateHasFastPath()) return;
    std::vector<uint8_t> code(65536, 0);
    std::vector<uint16_t> weights;
    std::string key;
    for (int c = 1; c < 128; ++c) {
      char ch = char(c);
      if (platform::CollatePrimaryKey(&ch, 1, key) && key.size() == 2)
        weights.push_back(uint16_t(uint8_t(key[0]) << 8 | uint8_t(key[1])));
    }
    std::sort(weights.begin(), weights.end());
    weights.erase(std::unique(weights.begin(), weights.end()), weights.end());
    for (size_t i = 0; i < weights.size(); ++i) code[weights[i]] = uint8_t(i + 1);
    std::string keys[2];  // here, not in the halves: a fault drops their frames
    OnTwoCores(count > 20000, poll, [&](int half) {
      std::string& key = keys[half];
      for (uint32_t id = half == 0 ? 0 : count / 2; id < (half == 0 ? count / 2 : count); ++id) {
        Tick(poll);
        std::string_view text = pool.View(id);
        if (!platform::CollatePrimaryKey(text.data(), text.size(), key) || key.size() % 2) continue;
        size_t units = key.size() / 2;
        uint64_t word[2] = {0, 0};
        bool known = true;
        for (size_t i = 0; i < units && i < kUnits && known; ++i) {
          uint8_t c = code[uint8_t(key[2 * i]) << 8 | uint8_t(key[2 * i + 1])];
          known = c != 0;
          // Units 0..6 above the flag byte of the first word, 7..14 in the second.
          if (i < 7)
            word[0] |= uint64_t(c) << (56 - 8 * i);
          else
            word[1] |= uint64_t(c) << (56 - 8 * (i - 7));
        }
        if (!known) continue;
        words_[2 * id] = word[0] | (units <= kUnits ? kWhole : kCut);
        words_[2 * id + 1] = word[1];
      }
    });
    allPrefixed_ = true;
    for (uint32_t id = 0; id < count && allPrefixed_; ++id) allPrefixed_ = words_[2 * id] != 0;
  }
  // -1, 0 or 1 when the prefixes decide, else kUndecided.
  int Compare(uint32_t a, uint32_t b) const {
    uint64_t pa = words_[2 * a], pb = words_[2 * b];
    if (!(pa & 0xFF) || !(pb & 0xFF)) return kUndecided;
    if ((pa >> 8) != (pb >> 8)) return (pa >> 8) < (pb >> 8) ? -1 : 1;
    uint64_t qa = words_[2 * a + 1], qb = words_[2 * b + 1];
    if (qa != qb) return qa < qb ? -1 : 1;
    return (pa & 0xFF) == kWhole && (pb & 0xFF) == kWhole ? 0 : kUndecided;
  }
  // Whether every URL has a prefix.
  bool AllPrefixed() const { return allPrefixed_; }
  void Prefetch(uint32_t id) const { __builtin_prefetch(&words_[2 * size_t(id)]); }
  // The first word of the prefix as a number in the URLs' order (so long as it differs).
  uint64_t Top(uint32_t id) const { return words_[2 * id] & ~uint64_t(0xFF); }
  void Free() { words_.Free(); }

 private:
  static constexpr size_t kUnits = 15;
  static constexpr uint64_t kWhole = 1;  // the prefix is the whole key
  static constexpr uint64_t kCut = 2;
  PodArray<uint64_t> words_;  // two by id; a first word 0: no prefix
  bool allPrefixed_ = false;
};

int LogModel::KeyRanks::CompareUrl(uint32_t a, uint32_t b) const {
  if (a == b) return 0;
  int c = prefixes.Compare(a, b);
  return c != UrlPrefixes::kUndecided ? c : CompareNoCase(urls.View(a), urls.View(b));
}

// A record's place in the order: host rank, site rank and, when every URL has
// a prefix, as much of its URL's as fits, in one number; equal numbers are
// told apart by the URLs, then by the records' present order.
struct LogModel::SortItem {
  uint64_t key;
  uint32_t url;
  uint32_t index;
};

namespace {

int BitsFor(uint32_t values) {
  int bits = 0;
  while (bits < 32 && (uint64_t(1) << bits) < values) ++bits;
  return bits;
}

}  // namespace

// Puts records in CompareRecordKeys order, equal keys in their present order,
// on two cores. items must have room for the records.
template <class R>
void LogModel::SortByKey(const R* records, size_t n, const KeyRanks& ranks, SortItem* items, MergePoll* poll) const {
  int hostBits = BitsFor(ranks.hostRanks), siteBits = BitsFor(ranks.siteRanks);
  int urlBits = ranks.prefixes.AllPrefixed() ? 64 - hostBits - siteBits : 0;
  // Counted into buckets by host and site rank first (their leading bits),
  // so that each bucket is sorted alone, in cache, on either core.
  int bucketBits = std::min(16, hostBits + siteBits);
  int drop = hostBits + siteBits - bucketBits;
  auto bucketOf = [&](const R& r) {
    return size_t(((uint64_t(ranks.host[r.host]) << siteBits) | ranks.site[r.site]) >> drop);
  };
  // Each half of the records counted and placed on a core of its own; within
  // a bucket the first half's items come first, so the order stays stable.
  const size_t buckets = size_t(1) << bucketBits;
  const bool split = n > 20000;
  const size_t half = split ? n / 2 : n;
  std::vector<size_t> next[2] = {std::vector<size_t>(buckets, 0), std::vector<size_t>(split ? buckets : 0, 0)};
  OnTwoCores(split, poll, [&](int h) {
    if (h == 1 && !split) return;
    for (size_t i = h == 0 ? 0 : half, end = h == 0 ? half : n; i < end; ++i) {
      Tick(poll);
      ++next[h][bucketOf(records[i])];
    }
  });
  std::vector<size_t> start(buckets), bucketEnd(buckets);
  for (size_t b = 0, total = 0; b < buckets; ++b) {
    size_t first = next[0][b], second = split ? next[1][b] : 0;
    start[b] = total;
    next[0][b] = total;
    if (split) next[1][b] = total + first;
    total += first + second;
    bucketEnd[b] = total;
  }
  OnTwoCores(split, poll, [&](int h) {
    if (h == 1 && !split) return;
    std::vector<size_t>& place = next[h];
    for (size_t i = h == 0 ? 0 : half, end = h == 0 ? half : n; i < end; ++i) {
      Tick(poll);
      if (urlBits && i + 16 < end) ranks.prefixes.Prefetch(records[i + 16].url);
      const R& r = records[i];
      uint64_t key = urlBits ? ranks.prefixes.Top(r.url) >> (64 - urlBits) : 0;
      if (siteBits) key |= uint64_t(ranks.site[r.site]) << urlBits;
      if (hostBits) key |= uint64_t(ranks.host[r.host]) << (64 - hostBits);
      items[place[bucketOf(r)]++] = SortItem{key, r.url, uint32_t(i)};
    }
  });
  auto less = [&ranks, poll](const SortItem& a, const SortItem& b) {
    Tick(poll);
    if (a.key != b.key) return a.key < b.key;
    int c = ranks.CompareUrl(a.url, b.url);
    return c ? c < 0 : a.index < b.index;
  };
  // The buckets that hold the first half of the items on one core, the rest on the other.
  size_t firstOfSecond = 0;
  while (firstOfSecond < start.size() && start[firstOfSecond] < n / 2) ++firstOfSecond;
  OnTwoCores(n > 20000, poll, [&](int half) {
    size_t from = half == 0 ? 0 : firstOfSecond, to = half == 0 ? firstOfSecond : start.size();
    for (size_t b = from; b < to; ++b) {
      Tick(poll);
      if (bucketEnd[b] - start[b] > 1) std::sort(items + start[b], items + bucketEnd[b], less);
    }
  });
}

// records[i] becomes what records[items[i].index] was: the cycles of the
// order, each taken once.
void LogModel::ApplyOrder(PodArray<Record>& records, SortItem* items) {
  constexpr uint32_t kDone = uint32_t(1) << 31;
  for (size_t start = 0; start < records.size(); ++start) {
    if (items[start].index & kDone) continue;
    Record first = records[start];
    size_t j = start;
    for (;;) {
      size_t k = items[j].index;
      items[j].index |= kDone;
      if (k == start) {
        records[j] = first;
        break;
      }
      records[j] = records[k];
      j = k;
    }
  }
}

void LogModel::MergeLoad(const KeyRanks& ranks, UrlPrefixes& prefixes, MergePoll* poll) {
  size_t n = entries_.size(), old = records_.size();
  if (std::max(n, old) >= (size_t(1) << 31)) throw std::bad_alloc();  // beyond what an order can name
  // The large steps' room is the model's: a fault cuts this frame short
  // without its destructors, and undoing the load then gives the room back.
  FreeMergeRoom();
  PodArray<char>& room = mergeRoom_;  // the sort items, then the order alone
  room.Resize(std::max(n, keyOrder_ ? 0 : old) * sizeof(SortItem));
  SortItem* items = reinterpret_cast<SortItem*>(room.data());
  if (old > 0 && !keyOrder_) {
    // Back in key order after a display sort: the records stay what they
    // are, but a fault while they move about leaves them torn.
    SortByKey(records_.data(), records_.size(), ranks, items, poll);
    committing_ = kCommitStore;
    ApplyOrder(records_, items);
    committing_ = 0;
  }
  keyOrder_ = true;
  SortByKey(entries_.data(), entries_.size(), ranks, items, poll);

  // Runs of equal keys: the first entry (the first occurrence) takes the
  // others' sizes and requests. Two halves that meet where a run ends.
  auto sameKey = [&](const SortItem& a, const SortItem& b) {
    return a.key == b.key && ranks.CompareUrl(a.url, b.url) == 0;
  };
  size_t middle = n / 2;
  while (middle > 0 && middle < n && sameKey(items[middle - 1], items[middle])) ++middle;
  size_t heads[2] = {0, 0};
  OnTwoCores(n > 20000, poll, [&](int half) {
    size_t begin = half == 0 ? 0 : middle, end = half == 0 ? middle : n;
    for (size_t i = begin; i < end; ++i) {
      Tick(poll);
      if (i > begin && sameKey(items[i - 1], items[i]))
        items[i].index |= kRepeat;
      else
        ++heads[half];
    }
  });
  // Only a merge with the store compares URLs again.
  if (old == 0) prefixes.Free();
  // The order alone from here (each index written below the items still to
  // be read), so that the items give back three quarters of their room.
  uint32_t* order = reinterpret_cast<uint32_t*>(room.data());
  for (size_t i = 0; i < n; ++i) order[i] = items[i].index;
  room.Truncate(n * sizeof(uint32_t));
  room.ShrinkToFit();
  order = reinterpret_cast<uint32_t*>(room.data());

  size_t fresh = heads[0] + heads[1];
  PodArray<Record>& merged = mergeRecords_;
  merged.Resize(fresh);
  if (old > 0) records_.Reserve(old + fresh);
  oddTimes_.reserve(oddTimes_.size() + entryTimes_.size());
  // Nothing below allocates.
  auto gather = [&](int half) {
    size_t begin = half == 0 ? 0 : middle, end = half == 0 ? middle : n;
    Record* out = merged.data() + (half == 0 ? 0 : heads[0]);
    for (size_t i = begin; i < end; ++i) {
      Tick(poll);
      if (i + 16 < end) __builtin_prefetch(&entries_[order[i + 16] & ~kRepeat]);
      uint32_t index = order[i] & ~kRepeat;
      const Entry& e = entries_[index];
      if (!(order[i] & kRepeat)) {
        *out++ = Record{e.host, e.site, e.url, 1, EntrySize(e, index), PackTime(EntryTime(e, index))};
        continue;
      }
      out[-1].size = AddSizes(out[-1].size, EntrySize(e, index));
      out[-1].requests = AddRequests(out[-1].requests, 1);
    }
  };
  // PackTime keeps odd times in one list: then one core only.
  if (poll) poll->Show("Merging");
  OnTwoCores(n > 20000 && entryTimes_.empty(), poll, gather);
  // Without a range a load's entries are its kept lines, one for one, the
  // last ones kept: the key order of every line (what a time range walks)
  // then follows from this order and the merge below, had for nothing.
  PodArray<uint32_t>& place = mergePlace_;  // fresh record j: the store record it joins (kRepeat) or goes before
  bool follow = CollectKeep() && linesKept_ && storeHasEveryLine_ && !CollectRange().HasTimeRange() &&
                lineOrder_.size() + n == lines_.size() && lines_.size() < kRepeat;
  if (follow) {
    try {
      place.Resize(fresh);
    } catch (const std::bad_alloc&) {
      follow = false;
    }
  }
  // Else the order stays that of the lines before: the next range sorts the rest in.
  entries_.Free();

  // The store itself changes from here: short work, not stopped, and after
  // a fault no mark puts it back.
  committing_ = kCommitStore;

  // A new entry equal to a store record adds to it; the others go between.
  size_t added = 0;
  for (size_t i = 0, j = 0; j < fresh; ++j) {
    Record& e = merged[j];
    int c = 1;
    while (i < old && (c = ranks.Compare(records_[i], e)) < 0) ++i;
    const bool joins = i < old && c == 0;
    if (follow) place[j] = uint32_t(i) | (joins ? kRepeat : 0);
    if (joins) {
      records_[i].size = AddSizes(records_[i].size, e.size);
      records_[i].requests = AddRequests(records_[i].requests, e.requests);
    } else {
      merged[added++] = e;
    }
  }
  if (follow) FollowLineOrder(order, n, place);
  room.Free();
  place.Free();
  if (old == 0) {
    merged.Truncate(added);
    records_.Swap(merged);
    merged.Free();
    return;
  }
  records_.Resize(old + added);
  for (size_t k = old + added, i = old, j = added; j > 0;) {
    if (i > 0 && ranks.Compare(records_[i - 1], merged[j - 1]) > 0)
      records_[--k] = records_[--i];
    else
      records_[--k] = merged[--j];
  }
  merged.Free();
  records_.ShrinkToFit();
}

void LogModel::FreeMergeRoom() {
  mergeRoom_.Free();
  mergeRecords_.Free();
  mergePlace_.Free();
}

// The key order of the kept lines after a merge: the runs of lineOrder_ (one
// for each store record, in order) and those of the new lines' order (one for
// each fresh record) interleaved as the merge placed the records, the lines
// of a fresh record that joined a store record after that record's.
void LogModel::FollowLineOrder(const uint32_t* order, size_t n, const PodArray<uint32_t>& place) {
  const size_t before = lineOrder_.size(), base = lines_.size() - n;
  PodArray<uint32_t> next;
  try {
    next.Resize(before + n);
  } catch (const std::bad_alloc&) {
    return;  // the next range sorts the new lines in
  }
  size_t out = 0, a = 0, b = 0, records = 0;
  auto oldRun = [&] {
    do next[out++] = lineOrder_[a++];
    while (a < before && (lineOrder_[a] & kRepeat));
    ++records;
  };
  auto newRun = [&](bool joins) {
    uint32_t mark = joins ? kRepeat : 0;
    do {
      next[out++] = uint32_t(base + (order[b] & ~kRepeat)) | mark;
      mark = kRepeat;
      ++b;
    } while (b < n && (order[b] & kRepeat));
  };
  for (size_t j = 0; j < place.size(); ++j) {
    const uint32_t at = place[j] & ~kRepeat;
    while (records < at) oldRun();
    if (place[j] & kRepeat) oldRun();
    newRun(place[j] & kRepeat);
  }
  while (a < before) oldRun();
  lineOrder_.Swap(next);
}

void LogModel::FreeEntries() {
  entries_.Free();
  std::vector<uint32_t>().swap(entryDays_);
  std::vector<std::pair<uint32_t, uint32_t>>().swap(entryDayOrder_);
  std::vector<std::pair<uint32_t, TimeInfo>>().swap(entryTimes_);
  std::vector<std::pair<uint32_t, int64_t>>().swap(entrySizes_);
  lastEntryDay_ = 0;
}

void LogModel::DropLoad() {
  FreeEntries();
  for (auto [deltas, touched] : {std::pair{&siteDelta_, &siteTouched_}, std::pair{&hostDelta_, &hostTouched_},
                                 std::pair{&dayDelta_, &dayTouched_}}) {
    for (uint32_t id : *touched) (*deltas)[id] = GroupInfo{0, 0};
    touched->clear();
  }
  pending_ = false;
}

void LogModel::EndLoad() {
  // The load under way merges what it collected itself, when it ends.
  if (!loading_) EndLoadOrDrop(nullptr);
}

size_t LogModel::EndLoadOrDrop(bool* shortOfMemory, MergePoll* poll) {
  if (!pending_ || LoadsRunning()) return 0;
  pending_ = false;
  // Nothing looks texts up until the next load.
  hosts_.DropIndex();
  sites_.DropIndex();
  urls_.DropIndex();
  // Without room for the merge, the longest first part of the records that
  // fits is kept, as if the load had stopped there.
  const size_t all = entries_.size();
  size_t kept = all;
  for (;;) {
    kept = entries_.size();
    try {
      if (poll) poll->Show("Sorting");
      RankField(hosts_, *hostOrder_, poll);
      RankField(sites_, *siteOrder_, poll);
      UrlPrefixes& prefixes = *prefixes_;
      prefixes.Build(urls_, poll);
      MergeLoad(KeyRanks{hostOrder_->rank, siteOrder_->rank, hostOrder_->ranks, siteOrder_->ranks, urls_, prefixes},
                prefixes, poll);
      prefixes.Free();
      break;
    } catch (const std::bad_alloc&) {
      if (shortOfMemory) *shortOfMemory = true;
      FreeMergeRoom();
      prefixes_->Free();
      if (entries_.empty()) {
        DropLoad();
        return all;
      }
      KeepEntries(entries_.size() / 2);
    }
  }
  FreeEntries();
  std::vector<uint32_t>().swap(hostMap_);
  std::vector<uint32_t>().swap(siteMap_);
  std::vector<uint32_t>().swap(urlMap_);
  // The trees change in place too; a stop there is undone from the kept
  // lines, so without them the trees take their counts unstopped.
  if (poll) poll->SetMayStop(CollectKeep() && linesKept_);
  committing_ = kCommitTrees;
  if (poll) poll->Show("Counting");
  FlushTrees(shortOfMemory, poll);
  committing_ = 0;
  return all - kept;
}

void LogModel::FlushTrees(bool* shortOfMemory, MergePoll* poll) {
  try {
    FlushTree(siteNames_, siteDelta_, siteTouched_, [this](uint32_t id) { return sites_.Text(id); }, poll);
    FlushTree(hostNames_, hostDelta_, hostTouched_, [this](uint32_t id) { return hosts_.Text(id); }, poll);
    FlushTree(
        dateNames_, dayDelta_, dayTouched_,
        [this](uint32_t id) {
          UrlInfo probe;
          probe.time = dayTimes_[id];
          static thread_local std::string key;
          key = KeyText(probe, gkDate);
          return key.c_str();
        },
        poll);
  } catch (const std::bad_alloc&) {
    // The store has the records; the counts that found no room in the trees are missing.
    DropLoad();
    if (shortOfMemory) *shortOfMemory = true;
  }
}

// Keeps the first `keep` entries and counts for the trees what they hold, in
// their order (no more than the counts had room for before).
void LogModel::KeepEntries(size_t keep) {
  entries_.Truncate(keep);
  auto cut = [keep](auto& aside) {
    auto at = std::lower_bound(aside.begin(), aside.end(), uint32_t(keep),
                               [](const auto& a, uint32_t index) { return a.first < index; });
    aside.erase(at, aside.end());
  };
  cut(entryTimes_);
  cut(entrySizes_);
  for (auto [deltas, touched] : {std::pair{&siteDelta_, &siteTouched_}, std::pair{&hostDelta_, &hostTouched_},
                                 std::pair{&dayDelta_, &dayTouched_}}) {
    for (uint32_t id : *touched) (*deltas)[id] = GroupInfo{0, 0};
    touched->clear();
  }
  for (uint32_t i = 0; i < keep; ++i) {
    const Entry& e = entries_[i];
    GroupInfo one{1, EntrySize(e, i)};
    AddCount(hostDelta_, hostTouched_, e.host, one);
    AddCount(siteDelta_, siteTouched_, e.site, one);
    AddCount(dayDelta_, dayTouched_, DayId(EntryTime(e, i)), one);
  }
}

void LogModel::ReserveFor(const char* path) {
  // Room for what a file of this size usually holds, so that the indexes do
  // not grow on the way: a line of some 140 bytes, a new URL for every two
  // or three lines. Only a guess: without the room they grow.
  struct stat info {};
  if (stat(path, &info) != 0 || info.st_size <= 0) return;
  size_t lines = size_t(info.st_size) / 140;
  try {
    urls_.ReserveIndex(lines / 5 * 2);
    sites_.ReserveIndex(lines / 64);
    hosts_.ReserveIndex(lines / 256);
    entries_.Reserve(entries_.size() + lines);
    if (CollectKeep()) lines_.Reserve(lines_.size() + lines);
  } catch (const std::bad_alloc&) {
  }
}

void LogModel::PauseLoads() {
  for (const auto& load : activeLoads_) load->Pause();
}

void LogModel::ResumeLoads() {
  for (const auto& load : activeLoads_) load->Resume();
}

// A load whose workers have ended has merged all it will: what it collected
// may go into the store, even before its Run returns (or when it never does).
bool LogModel::LoadsRunning() const {
  for (const auto& load : activeLoads_)
    if (!load->Finished()) return true;
  return false;
}

ReadResult LogModel::Load(int format, const char* path) {
  if (format >= kLogFormatCount) return ReadResult();
  if (!path) path = "";
  if (loading_) {
    // From the messages a load pumps: one load at a time fills the model.
    try {
      queued_.emplace_back(format, path);
    } catch (const std::bad_alloc&) {
    }
    return ReadResult();
  }
  ReadResult result;
  try {
    EndLoad();  // what OnLogRecord was handed outside a load goes in first
    result = LoadNow(format, path);
    // The loads asked for meanwhile, in order.
    while (!queued_.empty()) {
      std::pair<int, std::string> next = std::move(queued_.front());
      queued_.erase(queued_.begin());
      LoadNow(next.first, next.second.c_str());
    }
  } catch (...) {
    queued_.clear();
    clearAsked_ = false;
    throw;
  }
  if (clearAsked_) {
    clearAsked_ = false;
    Clear();
  }
  return result;
}

LogModel::LoadMark LogModel::MarkLoad() const {
  LoadMark m;
  m.lines = lines_.size();
  m.lineTimes = lineTimes_.size();
  m.lineSizes = lineSizes_.size();
  m.oddTimes = oddTimes_.size();
  m.days = dayIds_.size();
  m.loaded = loaded_.size();
  m.rangeLines = rangeLines_;
  m.linesKept = linesKept_;
  m.storeHasEveryLine = storeHasEveryLine_;
  return m;
}

// The load under way undone while the store and the trees are as it found
// them: what it collected goes, and the lines, days and times it kept.
void LogModel::RollBackLoad() {
  const LoadMark& m = mark_;
  DropLoad();
  FreeMergeRoom();
  prefixes_->Free();
  std::vector<uint32_t>().swap(hostMap_);
  std::vector<uint32_t>().swap(siteMap_);
  std::vector<uint32_t>().swap(urlMap_);
  lines_.Truncate(m.lines);
  auto cut = [](auto& aside, size_t first) {
    auto at = std::lower_bound(aside.begin(), aside.end(), first,
                               [](const auto& a, size_t index) { return a.first < index; });
    aside.erase(at, aside.end());
  };
  cut(lineTimes_, lines_.size());
  cut(lineSizes_, lines_.size());
  if (lineOrder_.size() > lines_.size()) lineOrder_.Free();
  if (oddTimes_.size() > m.oddTimes) oddTimes_.resize(m.oddTimes);
  if (dayIds_.size() > m.days) {
    dayIds_.resize(m.days);
    dayTimes_.resize(m.days);
  }
  lastDay_ = 0;
  if (loaded_.size() > m.loaded) loaded_.resize(m.loaded);
  rangeLines_ = m.rangeLines;
  linesKept_ = m.linesKept;
  storeHasEveryLine_ = m.storeHasEveryLine;
  inRecord_ = false;
}

// The load under way undone after its merge was cut short: by the user's
// stop, by a clear, or by a fault the user chose to ignore.
void LogModel::UndoCutMerge() {
  const int torn = committing_;
  committing_ = 0;
  const bool rebuild = CollectKeep() && linesKept_;
  RollBackLoad();
  if (!torn) return;
  if (rebuild) {
    // The store or the trees were changing in place: made again from the
    // lines kept before the load, as a time range makes them.
    ApplyRangeToLines();
    return;
  }
  if (torn == kCommitTrees) {
    // The store is whole; the counts the trees had not taken are missing,
    // as when they find no room.
    return;
  }
  // Nothing tells what the store held: nothing rather than records the
  // trees disagree with.
  Clear();
}

ReadResult LogModel::LoadNow(int format, const char* path) {
  struct Loading {
    LogModel& model;
    bool updating;
    explicit Loading(LogModel& m) : model(m), updating(m.updating_) { m.loading_ = true; }
    ~Loading() {
      model.loading_ = model.merging_ = model.inRecord_ = false;
      model.poll_ = nullptr;
      model.committing_ = 0;
    }
  } loading(*this);
  // What the load counts under and where it goes back to: its own, whatever
  // the messages it pumps set meanwhile.
  collectKeep_ = loadOptions_.keepLines;
  collectRange_ = readOptions_;
  mark_ = MarkLoad();
  ReadResult result;
  uint64_t records = 0;
  bool outOfMemory = false;
  bool undone = false;  // the load was taken back whole
  // The lines of this load follow one another unless a clear comes in
  // between (from the messages this one pumps).
  const uint64_t serial = ++loadSerial_;
  const uint64_t rangeBefore = rangeLines_;
  {
    // Made inside the try: the timer's record is memory too.
    std::optional<ZOperation> operation;
    std::optional<PRPeriod> period;
    // Held here, outside the stages' recovery points: however a stage ends,
    // the file is closed and the stream's thread ends with this block.
    std::unique_ptr<LogStream> stream;
    std::shared_ptr<ChunkLoad> load;
    bool read = true;
    try {
      operation.emplace(owner_);
      period.emplace(700);
      read = RunRecoverable([&] {
        ReadRequest request;
        request.path = path;
        // The content decides; the format chosen to load it is the fallback.
        request.formatHint = format;
        request.options = ReaderOptions();
        request.progress = &result;  // still there after a fault in the reader
        request.recoverable = true;  // a fault in a line ends the read as a stop
        std::string error;
        stream = LogStream::Open(path, error);
        // Native and combined Squid logs held in a file (plain or compressed)
        // are read on every core; small files, pipes, browse logs and a
        // failed open (which the reader reports) go through the reader,
        // which looks at the first lines itself, behind its wait hook.
        int detected = -1;
        if (stream && stream->IsRegularFile() && loadOptions_.chunked &&
            stream->SourceSize() >= loadOptions_.chunkedFrom) {
          bool stopped = false;
          stream->SetWaitHook(ReadWaitHook(owner_, *operation, *period, path, &records, &stopped));
          operation->EnableAbort(true);
          detected = DetectLogFormat(*stream, path, format);
          stream->SetWaitHook(nullptr);
        }
        if (detected == kFormatSquid || detected == kFormatSquidCombined) {
          ReserveFor(path);
          result.opened = true;
          result.format = detected;
          result.device = stream->Device();
          result.inode = stream->Inode();
          load = std::make_shared<ChunkLoad>(owner_, *operation, *period, loadOptions_.chunks);
          activeLoads_.push_back(load);
          ChunkLoadResult chunks;
          try {
            chunks = load->Run(*stream, path, detected, ReaderOptions(),
                               [this](const ChunkBatch& batch) { MergeBatch(batch); });
          } catch (...) {
            activeLoads_.clear();
            records = load->Records();
            pending_ = !entries_.empty();
            throw;
          }
          activeLoads_.clear();
          result = chunks.read;
          records = chunks.records;
          outOfMemory = chunks.end == ChunkLoadEnd::kOutOfMemory;
          pending_ = !entries_.empty();
          return;
        }
        request.format = detected;  // -1: the reader looks
        request.onRecord = [this, &records](const UrlInfo& record) {
          OnLogRecord(record);
          ++records;
          return true;
        };
        result = ReadLog(owner_, *operation, *period, request, stream.get());
        outOfMemory = result.outOfMemory;
      });
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
    if (!read) {
      // A fault in the read outside the reader's own recovery points, and the
      // user chose Ignore: the reader's frames are gone with what they held.
      // The load ends as a stopped one, with what was read.
      activeLoads_.clear();
      if (stream) stream->SetWaitHook(nullptr);  // it pointed into the reader's frame
      if (load) {
        records = load->Records();
        result.counts = load->Counts();
      }
      result.stopped = true;
      pending_ = !entries_.empty();
    }
    // Every record the reader accepts reaches the model; one a fault cut
    // off on its way is not counted.
    if (result.counts.accepted > int64_t(records)) {
      result.counts.read -= result.counts.accepted - int64_t(records);
      result.counts.accepted = int64_t(records);
    }
    if (inRecord_) {
      // A fault cut a record short half way in: all of the load goes.
      RollBackLoad();
      undone = true;
      result.stopped = true;
    }
    if (!undone) {
      // The merge: polled as the read is, the store and the view left alone
      // by the messages pumped meanwhile, taken back whole when it is cut.
      bool merged = false, stopped = false;
      try {
        MergePoll poll(owner_, *operation, path, entries_.size());
        poll_ = &poll;
        merging_ = true;
        updating_ = true;
        merged = RunRecoverable([&] {
          try {
            records -= std::min<uint64_t>(records, EndLoadOrDrop(&outOfMemory, &poll));
          } catch (const LoadStopped&) {
            stopped = true;
          }
        });
      } catch (const CommandAbandoned&) {
        // A stage below took the fault, stopped its helper and let go.
      } catch (...) {
        poll_ = nullptr;
        merging_ = false;
        updating_ = loading.updating;
        UndoCutMerge();
        throw;
      }
      poll_ = nullptr;
      merging_ = false;
      updating_ = loading.updating;
      if (!merged || stopped) {
        UndoCutMerge();
        undone = true;
        result.stopped = true;
        records = 0;
      }
    }
    result.outOfMemory = outOfMemory;
    if (outOfMemory) ErrorMessage(owner_, "Not enough memory to load %s; %" PRIu64 " records loaded", path, records);
  }
  const size_t firstLine = std::min(mark_.lines, lines_.size());
  const size_t lines = undone ? 0 : lines_.size() - firstLine;
  if (CollectKeep() && !undone) {
    if (outOfMemory || loadSerial_ != serial || lines_.size() < mark_.lines) linesKept_ = false;
    // The reader accepted every line; those outside the range count as such.
    const uint64_t inside = std::min<uint64_t>(rangeLines_ - rangeBefore, lines);
    if (collectRange_.HasTimeRange() && int64_t(lines - inside) <= result.counts.accepted) {
      result.counts.accepted -= int64_t(lines - inside);
      result.counts.outOfRange += int64_t(lines - inside);
    }
  }
  try {
    if (result.opened && !undone) loaded_.push_back(LoadedFile{path, result, firstLine, lines});
    SetGroup(groupMode_);
  } catch (const std::bad_alloc&) {
    // The records are in; the list of loads, the filter values or the view found no room.
    if (loaded_.empty() || loaded_.back().firstLine != firstLine || loaded_.back().lines != lines) linesKept_ = false;
    if (!outOfMemory) ErrorMessage(owner_, "Not enough memory to load %s; %" PRIu64 " records loaded", path, records);
  }
  return result;
}

const LoadedFile* LogModel::FindLoaded(const char* path) const {
  struct stat info {};
  if (!path || stat(path, &info) != 0) return nullptr;
  for (const LoadedFile& f : loaded_)
    if (f.result.device == info.st_dev && f.result.inode == info.st_ino) return &f;
  return nullptr;
}

void LogModel::Clear() {
  if (merging_) {
    // From the messages a load's merge pumps: the load is undone, then the
    // clear runs (Load).
    clearAsked_ = true;
    if (poll_) poll_->Stop();
    return;
  }
  // A clear from the messages a load pumps while it reads: that load goes on
  // into the empty store.
  PauseLoads();
  loaded_.clear();
  ClearStore();
  lines_.Free();
  lineOrder_.Free();
  std::vector<std::pair<size_t, TimeInfo>>().swap(lineTimes_);
  std::vector<std::pair<size_t, int64_t>>().swap(lineSizes_);
  linesKept_ = true;
  storeHasEveryLine_ = true;
  ++loadSerial_;
  hosts_.Clear();
  sites_.Clear();
  urls_.Clear();
  *hostOrder_ = FieldOrder{};
  *siteOrder_ = FieldOrder{};
  if (loading_) mark_ = MarkLoad();  // undone, the load under way goes back to the empty model
  ResumeLoads();
  SetGroup(groupMode_);
}

// Clear without the loads' list, the texts and the kept lines.
void LogModel::ClearStore() {
  view_.clear();
  aggregates_.clear();
  records_.Free();
  keyOrder_ = true;
  FreeEntries();
  oddTimes_.clear();
  siteDelta_.clear();
  hostDelta_.clear();
  dayDelta_.clear();
  siteTouched_.clear();
  hostTouched_.clear();
  dayTouched_.clear();
  dayIds_.clear();
  dayTimes_.clear();
  lastDay_ = 0;
  pending_ = false;
  groupItems_.clear();  // the entries die with the trees
  for (Names* root : {&siteNames_, &hostNames_, &dateNames_}) {
    root->DeleteChild(root->greater);
    root->DeleteChild(root->lesser);
  }
}

// ---------------------------------------------------------------- the store

int LogModel::RecordCount() {
  EndLoad();
  return int(records_.size());
}

size_t LogModel::StoreBytes() const {
  return records_.capacity() * sizeof(Record) + hosts_.MemoryBytes() + sites_.MemoryBytes() + urls_.MemoryBytes() +
         (hostOrder_->sorted.capacity() + hostOrder_->rank.capacity() + siteOrder_->sorted.capacity() +
          siteOrder_->rank.capacity()) *
             sizeof(uint32_t) +
         oddTimes_.capacity() * sizeof(TimeInfo) + lines_.capacity() * sizeof(Line) + lineOrder_.capacity() * sizeof(uint32_t) +
         lineTimes_.capacity() * sizeof(lineTimes_[0]) + lineSizes_.capacity() * sizeof(lineSizes_[0]);
}

UrlInfo LogModel::MakeRecord(const Record& r) const {
  UrlInfo info;
  info.site.Assign(sites_.Text(r.site));
  info.url.Assign(urls_.Text(r.url));
  info.host.Assign(hosts_.Text(r.host));
  info.size = r.size;
  info.time = TimeOf(r);
  return info;
}

UrlInfo LogModel::StoreRecord(int index) {
  EndLoad();
  if (index < 0 || size_t(index) >= records_.size()) return UrlInfo{};
  return MakeRecord(records_[size_t(index)]);
}

int LogModel::CompareRecordKeys(const UrlInfo& a, const UrlInfo& b) {
  int r = StrCompare(a.host.Text(), b.host.Text(), -1, false);
  if (r) return r;
  r = StrCompare(a.site.Text(), b.site.Text(), -1, false);
  if (r) return r;
  return StrCompare(a.url.Text(), b.url.Text(), -1, false);
}

Names& LogModel::GroupTree(int index) {
  if (index == -1) index = groupMode_;
  switch (index) {
    case gkSite: return siteNames_;
    case gkAddress: return hostNames_;
    case gkDate: return dateNames_;
    default: return emptyNames_;
  }
}

// ---------------------------------------------------------------- modes

void LogModel::SetCollapse(int mode) {
  if (mode == collapseMode_) return;
  int column = std::abs(sortMode_);
  if (mode != 0 && sortMode_ != 0 && column != 4 && column != 6 && column != 2 * mode - 1) SetSortMode(0);
  collapseMode_ = mode;
  Notify().CollapseSelected(mode);
  RebuildView();
}

void LogModel::RefillFilterValues() {
  EndLoad();
  groupItems_.clear();
  GroupTree(-1).Visit([this](ZBTreeBase* node, int) {
    groupItems_.push_back(static_cast<Names*>(node));
    return true;
  });
  if (groupMode_ == gkDate) {
    // Days in date order: the keys read "dd-mm-yyyy", whose text order would
    // follow the day of the month first.
    auto dayOrder = [](const char* key) {
      int day = 0, month = 0, year = 0;
      if (std::sscanf(key, "%2d-%2d-%d", &day, &month, &year) != 3) return int64_t(-1);
      return int64_t(year) * 10000 + month * 100 + day;
    };
    std::sort(groupItems_.begin(), groupItems_.end(), [&dayOrder](Names* a, Names* b) {
      const int64_t da = dayOrder(a->Key()), db = dayOrder(b->Key());
      if (da != db) return da < db;
      return StrCompare(a->Key(), b->Key(), -1, true) < 0;
    });
  } else {
    std::sort(groupItems_.begin(), groupItems_.end(),
              [](Names* a, Names* b) { return a->object.loaded > b->object.loaded; });
  }
}

void LogModel::SetGroup(int mode) {
  bool changed = mode != groupMode_;
  groupMode_ = mode;
  Notify().GroupSelected(mode);
  comboIndex_ = -1;  // emptying the box drops its selection
  RefillFilterValues();
  Notify().FilterValuesRefilled();
  if (!changed && comboIndex_ == groupItem_) return;
  SetGroupItem(0);
}

void LogModel::SetGroupItem(int index) {
  groupItem_ = index;
  comboIndex_ = index >= 0 && index < FilterValueCount() ? index : -1;
  Notify().FilterValueSelected(comboIndex_);
  RebuildView();
}

void LogModel::SetSortMode(int mode) {
  if (mode == sortMode_) return;
  int old = sortMode_;
  sortMode_ = mode;
  Notify().SortMarkChanged(old, mode);
  SortView();
}

void LogModel::HeaderSectionClick(int section) {
  if (section < 0 || section > 5 || section == 1) return;
  if (collapseMode_ != 0 && section != 3 && section != 5 && section != 2 * collapseMode_ - 2) return;
  int column = section + 1;
  int mode = sortMode_;
  int next = std::abs(mode) != column ? column : mode == column ? -column : 0;
  SetSortMode(next);
}

void LogModel::RestoreModes(int sortMode, int groupMode, int collapseMode) {
  updating_ = true;
  SetGroupItem(0);
  SetSortMode(sortMode);
  SetGroup(groupMode);
  SetCollapse(collapseMode);
  updating_ = false;
  RebuildView();
}

Names* LogModel::GroupEntry(int item) const {
  if (item < 1 || size_t(item) > groupItems_.size()) return nullptr;
  return groupItems_[size_t(item) - 1];
}

const char* LogModel::FilterValueText(int item) const {
  if (item == 0) return "<do not filter>";
  Names* entry = GroupEntry(item);
  return entry ? entry->Key() : "";
}

void LogModel::FilterToRow(int kind, int row) {
  if (kind == 0 || row < 0 || row >= ShownCount()) return;
  UrlInfo record = RowRecord(row);
  updating_ = true;
  SetGroup(kind);
  const char* key = KeyText(record, kind);
  int found = -1;
  for (int item = 0; item < FilterValueCount(); ++item) {
    if (StrCompare(FilterValueText(item), key, -1, false) == 0) {
      found = item;
      break;
    }
  }
  SetGroupItem(found);
  updating_ = false;
  RebuildView();
}

// ---------------------------------------------------------------- the view

bool LogModel::FilterActive() const {
  return groupMode_ != 0 && groupItem_ != 0 && comboIndex_ >= 1 && comboIndex_ <= FilterValueCount() - 1;
}

bool LogModel::ShowsView() const {
  return (groupMode_ != 0 && groupItem_ != 0) || collapseMode_ != 0 || MatchActive();
}

namespace {

bool HasHighByte(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word & 0x8080808080808080ull) return true;
  }
  for (; i < text.size(); ++i)
    if (uint8_t(text[i]) & 0x80) return true;
  return false;
}

}  // namespace

bool ContainsNoCase(std::string_view text, std::string_view lowerNeedle) {
  // Other scripts than ASCII's: the text folded whole. Folding keeps ASCII
  // ASCII, so an ASCII text never holds a needle with other characters.
  if (HasHighByte(text)) {
    if (lowerNeedle.empty()) return true;
    return platform::FoldCase(text.data(), text.size()).find(lowerNeedle) != std::string::npos;
  }
  if (lowerNeedle.empty()) return true;
  if (text.size() < lowerNeedle.size()) return false;
  const unsigned char first = static_cast<unsigned char>(lowerNeedle[0]);
  const bool letter = first >= 'a' && first <= 'z';
  const char upper = letter ? char(first - 'a' + 'A') : char(first);
  const char* p = text.data();
  const char* last = text.data() + (text.size() - lowerNeedle.size());
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); };
  while (p <= last) {
    // The first character found with memchr, in either case.
    const size_t left = size_t(last - p) + 1;
    const char* a = static_cast<const char*>(std::memchr(p, char(first), left));
    const char* b = letter ? static_cast<const char*>(std::memchr(p, upper, a ? size_t(a - p) : left)) : nullptr;
    const char* at = b ? b : a;
    if (!at) return false;
    size_t i = 1;
    while (i < lowerNeedle.size() && lower(static_cast<unsigned char>(at[i])) == lowerNeedle[i]) ++i;
    if (i == lowerNeedle.size()) return true;
    p = at + 1;
  }
  return false;
}

namespace {

// Whether the folded text begins (or ends) with folded part. Only the bytes
// that can hold it are folded: a character folds to at most four bytes.
bool StartsWithNoCase(std::string_view text, std::string_view lowerPart) {
  if (lowerPart.empty()) return true;
  text = text.substr(0, std::min(text.size(), lowerPart.size() * 4 + 4));
  const std::string folded = platform::FoldCase(text.data(), text.size());
  return std::string_view(folded).substr(0, lowerPart.size()) == lowerPart;
}

bool EndsWithNoCase(std::string_view text, std::string_view lowerPart) {
  if (lowerPart.empty()) return true;
  const size_t keep = std::min(text.size(), lowerPart.size() * 4 + 4);
  text = text.substr(text.size() - keep);
  const std::string folded = platform::FoldCase(text.data(), text.size());
  return folded.size() >= lowerPart.size() && std::string_view(folded).substr(folded.size() - lowerPart.size()) == lowerPart;
}

}  // namespace

bool LogModel::CancelPass() {
  if (!passRunning_) return false;
  passCancelled_ = true;
  return true;
}

// After a range change: the filter values refilled, the value chosen before
// chosen again when the range still has it, one rebuild.
void LogModel::EndRangeChange(const std::string& keptValue, bool wasUpdating) {
  SetGroup(groupMode_);
  int item = keptValue.empty() ? 0 : -1;
  for (int i = 1; item < 0 && i < FilterValueCount(); ++i)
    if (keptValue == FilterValueText(i)) item = i;
  SetGroupItem(item < 0 ? 0 : item);
  updating_ = wasUpdating;
  RebuildView();
}

bool LogModel::ReloadWithRange(const TimeInfo& from, const TimeInfo& to) {
  // From the messages a load pumps: the range would change what it counts.
  if (loading_) return false;
  // A load or a clear from the messages the pass pumps changes what it goes
  // through: then it starts again.
  while (LinesKept() && activeLoads_.empty()) {
    readOptions_.from = from;
    readOptions_.to = to;
    const bool wasUpdating = updating_;
    const uint64_t serial = loadSerial_;
    try {
      const bool complete = ApplyRangeToLines();
      if (loadSerial_ == serial) return complete;
    } catch (const std::bad_alloc&) {
      // Nothing half made stays: no record rather than records the trees disagree with.
      updating_ = wasUpdating;
      ClearStore();
      storeHasEveryLine_ = false;
      try {
        ErrorMessage(owner_, "Not enough memory to apply the time range");
        SetGroup(groupMode_);
      } catch (const std::bad_alloc&) {
      }
      return false;
    }
  }
  std::vector<LoadedFile> files = loaded_;
  ReadOptions options = readOptions_;
  options.from = from;
  options.to = to;
  const std::string keptValue = FilterActive() ? FilterValueText(comboIndex_) : "";
  const bool wasUpdating = updating_;
  updating_ = true;
  Clear();
  readOptions_ = options;
  bool complete = true;
  for (const LoadedFile& file : files) {
    if (file.path == LogStream::kStandardInput) {
      complete = false;
      continue;
    }
    const ReadResult read = Load(file.result.format, file.path.c_str());
    if (read.stopped) {
      complete = false;
      break;
    }
    if (!read.opened || !read.error.empty()) complete = false;
  }
  EndRangeChange(keptValue, wasUpdating);
  return complete;
}

// The kept lines in CompareRecordKeys order, equal keys in line order, each
// line after the first of its key marked with kRepeat.
void LogModel::SortLines() {
  const size_t n = lines_.size();
  if (n >= kRepeat) throw std::bad_alloc();  // beyond what an order can name
  RankField(hosts_, *hostOrder_);
  RankField(sites_, *siteOrder_);
  UrlPrefixes prefixes;
  prefixes.Build(urls_);
  const KeyRanks ranks{hostOrder_->rank, siteOrder_->rank, hostOrder_->ranks, siteOrder_->ranks, urls_, prefixes};
  // The order of the lines before the last loads stays right: only the
  // lines after them are sorted, then merged in.
  const size_t known = std::min(lineOrder_.size(), n), m = n - known;
  PodArray<SortItem> items;
  items.Resize(m);
  SortByKey(lines_.data() + known, m, ranks, items.data());
  auto compare = [&ranks](const Line& a, const Line& b) {
    if (ranks.host[a.host] != ranks.host[b.host]) return ranks.host[a.host] < ranks.host[b.host] ? -1 : 1;
    if (ranks.site[a.site] != ranks.site[b.site]) return ranks.site[a.site] < ranks.site[b.site] ? -1 : 1;
    return ranks.CompareUrl(a.url, b.url);
  };
  PodArray<uint32_t> next;
  next.Resize(n);
  // Equal keys: the earlier lines first. An old line keeps its mark (no new
  // line comes between two old ones of a key); a new line after an old one
  // repeats it when the comparison that let the old one go first found them equal.
  size_t a = 0, b = 0, out = 0;
  bool lastOld = false;
  int lastCompare = 1;
  while (out < n) {
    if (a + 16 < known) __builtin_prefetch(&lines_[lineOrder_[a + 16] & ~kRepeat]);
    if (b + 16 < m) __builtin_prefetch(&lines_[known + items[b + 16].index]);
    const uint32_t fresh = b < m ? uint32_t(known + items[b].index) : 0;
    int c = 1;
    if (a < known && b < m) c = compare(lines_[lineOrder_[a] & ~kRepeat], lines_[fresh]);
    if (a < known && (b == m || c <= 0)) {
      next[out++] = lineOrder_[a++];
      lastOld = true;
      lastCompare = c;
      continue;
    }
    const bool repeat = lastOld ? lastCompare == 0 && out > 0
                                : b > 0 && items[b - 1].key == items[b].key &&
                                      ranks.CompareUrl(items[b - 1].url, items[b].url) == 0;
    next[out++] = fresh | (repeat ? kRepeat : 0);
    ++b;
    lastOld = false;
  }
  lineOrder_.Swap(next);
}

// The store, the trees and the line counts of the loaded files made again
// from the kept lines inside the range, as loads of them would make them:
// the trees counted in line order, the records made walking the lines in
// key order, each from the first of its lines inside the range.
bool LogModel::ApplyRangeToLines() {
  const std::string keptValue = FilterActive() ? FilterValueText(comboIndex_) : "";
  const bool wasUpdating = updating_;
  updating_ = true;
  ClearStore();
  bool complete = true, outOfMemory = false;
  {
    ZOperation operation(owner_);
    PRPeriod period(700);
    operation.EnableAbort(true);
    // Codes for the sides that have one: a line whose time has a code is
    // then compared as a number.
    const ReadOptions& range = readOptions_;
    const uint32_t fromCode = range.from.IsEmpty() ? 0 : LineTimeCode(range.from);
    const uint32_t toCode = range.to.IsEmpty() ? kLineTimeAside - 1 : LineTimeCode(range.to);
    const bool byCode = fromCode != kLineTimeAside && toCode != kLineTimeAside;
    const bool all = !range.HasTimeRange();
    auto inside = [&](size_t i) {
      if (all) return true;
      const uint32_t code = lines_[i].time;
      if (byCode && code != kLineTimeAside) return code >= fromCode && code <= toCode;
      return InRange(LineTime(i));
    };
    // A load or a clear from the messages pumped here ends the pass: the
    // lines are then no longer what it goes through.
    const uint64_t serial = loadSerial_;
    try {
      if (lineOrder_.size() != lines_.size()) {
        // After another load every line is sorted again: seconds on tens of
        // millions, so the progress window says so before.
        operation.SetText("Applying the time range...\n\nSorting %zu lines", lines_.size());
        ProcessPendingMessages();
        if (loadSerial_ == serial) SortLines();
      }
      ReserveCounts(hostDelta_, hostTouched_, hosts_.Count(), hosts_.Count());
      ReserveCounts(siteDelta_, siteTouched_, sites_.Count(), sites_.Count());
      // The lines in their order: the trees' counts and the files' line counts.
      size_t stop = lines_.size(), total = 0, odd = 0;
      if (loadSerial_ != serial) complete = false;
      for (size_t f = 0; f < loaded_.size() && complete; ++f) {
        uint64_t in = 0;
        const size_t first = loaded_[f].firstLine, end = first + loaded_[f].lines;
        for (size_t i = first; i < end; ++i) {
          if ((i & 0xFFFF) == 0 && i > 0) {
            ProcessPendingMessages();
            if (loadSerial_ != serial) {
              complete = false;
              break;
            }
            if (operation.CheckAbort() && AskYesNo(owner_, "Terminate loading?")) {
              complete = false;
              stop = i;
              break;
            }
            if (period.Elapsed()) {
              operation.SetPercent(int(double(i) * 100.0 / double(lines_.size())));
              operation.SetText("Applying the time range...\n\nLines: %zu of %zu", i, lines_.size());
            }
          }
          if (!inside(i)) continue;
          const Line& line = lines_[i];
          const TimeInfo time = LineTime(i);
          odd += !Packs(time);
          ReserveMore(dayIds_, 1);
          ReserveMore(dayTimes_, 1);
          ReserveCounts(dayDelta_, dayTouched_, dayIds_.size() + 1, 1);
          const GroupInfo one{1, LineSize(i)};
          AddCount(hostDelta_, hostTouched_, line.host, one);
          AddCount(siteDelta_, siteTouched_, line.site, one);
          AddCount(dayDelta_, dayTouched_, DayId(time), one);
          ++in;
        }
        if (loadSerial_ != serial) break;
        total += in;
        // The reader accepted every kept line; those outside the range, or
        // past where the user stopped, count as outside it.
        for (size_t g = f; g < (complete ? f + 1 : loaded_.size()); ++g) {
          LineCounts& counts = loaded_[g].result.counts;
          const int64_t accepted = counts.accepted + counts.outOfRange;
          counts.accepted = g == f ? int64_t(in) : 0;
          counts.outOfRange = accepted - counts.accepted;
        }
      }
      if (loadSerial_ == serial) {
        // The lines in key order: a record for each key with a line inside.
        records_.Reserve(total);
        oddTimes_.reserve(odd);
        const size_t n = lineOrder_.size();
        bool open = false;
        for (size_t k = 0; k < n; ++k) {
          if (k + 16 < n) __builtin_prefetch(&lines_[lineOrder_[k + 16] & ~kRepeat]);
          const uint32_t i = lineOrder_[k] & ~kRepeat;
          if (!(lineOrder_[k] & kRepeat)) open = false;
          if (i >= stop || !inside(i)) continue;
          const Line& line = lines_[i];
          if (!open) {
            records_.push_back(Record{line.host, line.site, line.url, 1, LineSize(i), PackTime(LineTime(i))});
            open = true;
          } else {
            Record& r = records_.back();
            r.size = AddSizes(r.size, LineSize(i));
            r.requests = AddRequests(r.requests, 1);
          }
        }
        records_.ShrinkToFit();
        keyOrder_ = true;
        FlushTrees(&outOfMemory);
      }
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
  }
  if (outOfMemory) {
    complete = false;
    ClearStore();
    ErrorMessage(owner_, "Not enough memory to apply the time range");
  }
  // Only a store of every line has a record for each run of the order, which
  // the next load's merge follows.
  storeHasEveryLine_ = complete && !readOptions_.HasTimeRange();
  EndRangeChange(keptValue, wasUpdating);
  return complete;
}

void LogModel::SetMatchText(std::string_view text) {
  std::string lower = platform::FoldCase(text.data(), text.size());
  if (lower == match_ && !viewStale_) return;
  match_ = std::move(lower);
  RebuildView();
}

void LogModel::RebuildView() {
  EndLoad();
  bool filter = FilterActive();
  if (updating_) return;
  updating_ = true;
  viewStale_ = false;
  ++rebuilds_;
  try {
    view_.clear();
    aggregates_.clear();
    aggregateItems_->Clear();
    if ((filter || collapseMode_ != 0 || MatchActive()) && !RunPass()) return;
  } catch (...) {
    // Out of memory: no view rather than half of one, and the list in line with it.
    view_.clear();
    aggregates_.clear();
    updating_ = false;
    Notify().ItemsCountChanged(ShownCount());
    throw;
  }
  Notify().ItemsCountChanged(ShownCount());
  updating_ = false;
  SortView();
}

void LogModel::MergeText(Aggregate& agg, int field, uint32_t id, const TextPool& pool) {
  const FieldRule& rule = kFieldRules[field];
  std::string& list = agg.text[field];
  size_t room = rule.bound - 1;
  if (list.size() >= room) return;  // full: nothing more fits
  if (id == agg.first[field] || id == agg.last[field]) return;  // known to be listed
  agg.last[field] = id;
  uint32_t index = uint32_t(&agg - aggregates_.data());
  // Whole items only: 10.0.0.1 is not already in "10.0.0.10".
  if (!aggregateItems_->Insert(ItemSet::Key(index, field, id))) return;
  std::string_view text = pool.View(id);
  if (!list.empty()) list.append(rule.separator, std::min(std::strlen(rule.separator), room - list.size()));
  list.append(text.data(), std::min(text.size(), room - list.size()));
}

bool LogModel::RunPass() {
  passRunning_ = true;
  passCancelled_ = false;
  struct PassEnd {
    bool& running;
    ~PassEnd() { running = false; }
  } passEnd{passRunning_};
  ZOperation operation(owner_);
  PRPeriod period(700);
  operation.EnableAbort(true);

  // Whether each distinct text (or day) matches the filter, worked out once.
  std::vector<uint8_t> matchById;
  TimeInfo filterTime;
  bool filter = FilterActive();
  if (filter) {
    UrlInfo key;
    SetKey(key, groupMode_, GroupEntry(comboIndex_)->Key());
    if (groupMode_ == gkSite || groupMode_ == gkAddress) {
      TextPool& pool = groupMode_ == gkSite ? sites_ : hosts_;
      std::string_view probe = groupMode_ == gkSite ? std::string_view(key.site.Text(), size_t(key.site.Length()))
                                                    : std::string_view(key.host.Text(), size_t(key.host.Length()));
      uint32_t count = pool.Count();  // a load under way may add texts meanwhile
      matchById.resize(count);
      for (uint32_t id = 0; id < count; ++id) matchById[id] = CompareNoCase(pool.View(id), probe) == 0;
    }
    filterTime = key.time;
  }
  // The search, by distinct text: a record is kept when any of its three
  // holds it, as shown (the log's encoding, the host's names), or when its
  // full address does: the site ending with the text before a "/" of it and
  // the URL starting with the rest.
  std::vector<uint8_t> siteHas, hostHas, urlHas;
  std::vector<std::vector<uint8_t>> siteEnds, urlStarts;  // by each "/" of the text
  const bool search = MatchActive();
  if (search) {
    auto shown = [this](std::string_view text) { return decoder_.Identity() ? std::string(text) : decoder_.ToUtf8(text); };
    auto mark = [&](TextPool& pool, std::vector<uint8_t>& has, bool host) {
      uint32_t count = pool.Count();
      has.resize(count);
      for (uint32_t id = 0; id < count; ++id) {
        const std::string text = shown(pool.View(id));
        has[id] = ContainsNoCase(text, match_) || (host && hostShown_ && ContainsNoCase(hostShown_(text), match_));
      }
    };
    mark(sites_, siteHas, false);
    mark(hosts_, hostHas, true);
    mark(urls_, urlHas, false);
    const std::string_view needle = match_;
    for (size_t slash = needle.find('/'); slash != std::string_view::npos; slash = needle.find('/', slash + 1)) {
      const std::string_view before = needle.substr(0, slash), after = needle.substr(slash + 1);
      auto& ends = siteEnds.emplace_back(sites_.Count());
      for (uint32_t id = 0; id < ends.size(); ++id) ends[id] = EndsWithNoCase(shown(sites_.View(id)), before);
      auto& starts = urlStarts.emplace_back(urls_.Count());
      for (uint32_t id = 0; id < starts.size(); ++id) starts[id] = StartsWithNoCase(shown(urls_.View(id)), after);
    }
  }
  auto fullHas = [&](const Record& r) {
    for (size_t k = 0; k < siteEnds.size(); ++k)
      if (r.site < siteEnds[k].size() && r.url < urlStarts[k].size() && siteEnds[k][r.site] && urlStarts[k][r.url])
        return true;
    return false;
  };

  // The collapse key of each distinct text (or day) maps to its aggregate.
  // Keys compare case-sensitively; a balanced map, since the store's order
  // would feed a plain search tree its keys sorted.
  auto caseLess = [](const std::string& a, const std::string& b) {
    int r = platform::CollateCompare(a.data(), a.size(), b.data(), b.size(), true);
    if (r == platform::kCollateFailed) Fatal("!CompareString");
    return r < 0;
  };
  std::map<std::string, uint32_t, decltype(caseLess)> collapse(caseLess);
  std::vector<uint32_t> groupOf;
  std::vector<std::pair<uint32_t, uint32_t>> dayGroups;  // day code, aggregate
  constexpr uint32_t kUnset = UINT32_MAX;
  if (collapseMode_ == gkSite) groupOf.assign(sites_.Count(), kUnset);
  if (collapseMode_ == gkAddress) groupOf.assign(hosts_.Count(), kUnset);

  uint32_t n = uint32_t(records_.size());
  for (uint32_t i = 0; i < n; ++i) {
    ProcessPendingMessages();
    if (passCancelled_) {
      // The caller rebuilds: nothing half-done stays on show meanwhile.
      passCancelled_ = false;
      viewStale_ = true;
      view_.clear();
      aggregates_.clear();
      updating_ = false;
      Notify().ItemsCountChanged(ShownCount());
      return false;
    }
    if (operation.CheckAbort() && AskYesNo(owner_, "Terminate filtering process ?")) {
      match_.clear();  // the search goes with the filter
      comboIndex_ = 0;
      Notify().FilterValueSelected(0);
      groupItem_ = 0;
      updating_ = false;
      // The list follows the shown array as it now stands, never past its end.
      Notify().ItemsCountChanged(ShownCount());
      NoteTotals();
      Notify().Repaint();
      return false;
    }
    if (period.Elapsed()) {
      operation.SetPercent(int((i + 1) * 100.0 / n));
      operation.SetText("Filtering...\n%3d%% Checked: %d Used: %d", int(uint64_t(i + 1) * 100 / n), int(i + 1),
                        int(view_.size()));
    }
    if (i + 16 < n && !groupOf.empty()) {
      // What the merge of a record some rows on will read.
      const Record& ahead = records_[i + 16];
      uint32_t g = groupOf[collapseMode_ == gkSite ? ahead.site : ahead.host];
      if (i + 32 < n) __builtin_prefetch(&groupOf[collapseMode_ == gkSite ? records_[i + 32].site : records_[i + 32].host]);
      if (g != kUnset) {
        __builtin_prefetch(&aggregates_[g].size);
        __builtin_prefetch(&aggregates_[g].text[collapseMode_ == gkSite ? fHost : fSite]);
        __builtin_prefetch(&aggregates_[g].text[fUrl]);
        aggregateItems_->Prefetch(ItemSet::Key(g, collapseMode_ == gkSite ? fHost : fSite,
                                               collapseMode_ == gkSite ? ahead.host : ahead.site));
        aggregateItems_->Prefetch(ItemSet::Key(g, fUrl, ahead.url));
      }
    }
    const Record& r = records_[i];
    bool match = true;
    if (filter) {
      switch (groupMode_) {
        case gkSite: match = matchById[r.site]; break;
        case gkAddress: match = matchById[r.host]; break;
        case gkDate: match = TimeInfo::Compare(TimeOf(r), filterTime, true) == 0; break;
        default: match = false; break;
      }
    }
    if (match && search) match = siteHas[r.site] || hostHas[r.host] || urlHas[r.url] || fullHas(r);
    if (!match) continue;
    if (collapseMode_ == 0) {
      view_.push_back(ViewRow{i, 0});
      continue;
    }
    uint32_t* slot = nullptr;
    if (collapseMode_ == gkSite) slot = &groupOf[r.site];
    else if (collapseMode_ == gkAddress) slot = &groupOf[r.host];
    else if (collapseMode_ == gkDate) {
      uint32_t day = DayCode(TimeOf(r));
      auto it = std::find_if(dayGroups.begin(), dayGroups.end(), [day](auto& p) { return p.first == day; });
      if (it == dayGroups.end()) {
        dayGroups.emplace_back(day, kUnset);
        it = dayGroups.end() - 1;
      }
      slot = &it->second;
    } else {
      continue;  // no such collapse: nothing to show
    }
    if (*slot == kUnset) {
      UrlInfo probe;
      probe.site.Assign(sites_.Text(r.site));
      probe.host.Assign(hosts_.Text(r.host));
      probe.time = TimeOf(r);
      std::string key = KeyText(probe, collapseMode_);
      auto known = collapse.find(key);
      if (known != collapse.end()) {
        *slot = known->second;
      } else {
        *slot = uint32_t(aggregates_.size());
        Aggregate agg{{std::string(sites_.View(r.site)), std::string(hosts_.View(r.host)), std::string(urls_.View(r.url))},
                      r.size, TimeOf(r), r.requests, {r.site, r.host, r.url}, {r.site, r.host, r.url}};
        aggregates_.push_back(std::move(agg));
        aggregateItems_->Insert(ItemSet::Key(*slot, fSite, r.site));
        aggregateItems_->Insert(ItemSet::Key(*slot, fHost, r.host));
        aggregateItems_->Insert(ItemSet::Key(*slot, fUrl, r.url));
        view_.push_back(ViewRow{kNoRecord, *slot});
        collapse.emplace(std::move(key), *slot);
        continue;
      }
    }
    Aggregate& agg = aggregates_[*slot];
    agg.size = AddSizes(agg.size, r.size);
    agg.requests += r.requests;
    MergeText(agg, fSite, r.site, sites_);
    MergeText(agg, fHost, r.host, hosts_);
    MergeText(agg, fUrl, r.url, urls_);
  }
  operation.SetText(nullptr);
  return true;
}

int LogModel::ShownCount() {
  EndLoad();
  return int(ShowsView() ? view_.size() : records_.size());
}

RowData LogModel::Row(int index) {
  if (index < 0 || index >= ShownCount()) return RowData{};
  return RowOf(ShowsView() ? view_[size_t(index)] : ViewRow{uint32_t(index), 0});
}

UrlInfo LogModel::RowRecord(int index) {
  RowData row = Row(index);
  UrlInfo info;
  info.site.Assign(row.site.data(), int(row.site.size()));
  info.url.Assign(row.url.data(), int(row.url.size()));
  info.host.Assign(row.host.data(), int(row.host.size()));
  info.size = row.size;
  info.time = row.time;
  return info;
}

// ---------------------------------------------------------------- sorting and totals

void LogModel::SortRecords() {
  int column = std::abs(sortMode_);
  bool descending = sortMode_ < 0;
  const std::vector<uint32_t>& siteRank = siteOrder_->rank;
  const std::vector<uint32_t>& hostRank = hostOrder_->rank;
  auto by = [descending](auto key) {
    return [key, descending](const Record& a, const Record& b) { return descending ? key(b) < key(a) : key(a) < key(b); };
  };
  auto sortBy = [&](auto key) {
    std::sort(records_.begin(), records_.end(), by(key));
    keyOrder_ = false;
  };
  switch (column) {
    case 1: sortBy([&](const Record& r) { return siteRank[r.site]; }); break;
    case 3: sortBy([&](const Record& r) { return hostRank[r.host]; }); break;
    case 4: sortBy([](const Record& r) { return r.size; }); break;
    case 5: sortBy([this](const Record& r) { return TimeKey(r); }); break;
    case 6: sortBy([](const Record& r) { return r.requests; }); break;
    default: break;  // Url: marked, not sorted
  }
}

void LogModel::SortViewRows() {
  int column = std::abs(sortMode_);
  bool descending = sortMode_ < 0;
  if (column < 1 || column > 6 || column == 2) return;
  // Rows of one view are either all records or all aggregates.
  auto less = [&](const ViewRow& a, const ViewRow& b) {
    RowData x = RowOf(a), y = RowOf(b);
    switch (column) {
      case 1: return CompareNoCase(x.site, y.site) < 0;
      case 3: return CompareNoCase(x.host, y.host) < 0;
      case 4: return x.size < y.size;
      case 6: return x.requests < y.requests;
      default: return TimeCode(x.time) < TimeCode(y.time);
    }
  };
  if (!view_.empty() && view_.front().record != kNoRecord && (column == 1 || column == 3)) {
    const std::vector<uint32_t>& rank = column == 1 ? siteOrder_->rank : hostOrder_->rank;
    auto key = [&](const ViewRow& v) {
      const Record& r = records_[v.record];
      return rank[column == 1 ? r.site : r.host];
    };
    std::sort(view_.begin(), view_.end(),
              [&](const ViewRow& a, const ViewRow& b) { return descending ? key(b) < key(a) : key(a) < key(b); });
    return;
  }
  std::sort(view_.begin(), view_.end(),
            [&](const ViewRow& a, const ViewRow& b) { return descending ? less(b, a) : less(a, b); });
}

RowData LogModel::RowOf(const ViewRow& v) const {
  RowData row;
  if (v.record == kNoRecord) {
    const Aggregate& agg = aggregates_[v.aggregate];
    row.site = agg.text[fSite];
    row.host = agg.text[fHost];
    row.url = agg.text[fUrl];
    row.size = agg.size;
    row.time = agg.time;
    row.requests = agg.requests;
    row.aggregate = true;
    return row;
  }
  const Record& r = records_[v.record];
  row.site = sites_.View(r.site);
  row.host = hosts_.View(r.host);
  row.url = urls_.View(r.url);
  row.size = r.size;
  row.time = TimeOf(r);
  row.requests = r.requests;
  return row;
}

void LogModel::SortView() {
  if (updating_) return;
  EndLoad();
  ZOperation operation(owner_);
  if (sortMode_ != 0) {
    operation.SetText("Sorting...");
    if (ShowsView())
      SortViewRows();
    else
      SortRecords();
  }
  operation.SetText("Calculating...");
  NoteTotals();
  Notify().Repaint();
}

void LogModel::NoteTotals() {
  int64_t total = 0, largest = 0;
  uint64_t busiest = 0;
  bool atMost = false, atLeast = false;  // a row held at a limit: the sum lies beyond it too
  int count = ShownCount();
  for (int i = 0; i < count; ++i) {
    int64_t size;
    uint64_t requests;
    if (ShowsView()) {
      const ViewRow& v = view_[size_t(i)];
      size = v.record == kNoRecord ? aggregates_[v.aggregate].size : records_[v.record].size;
      requests = v.record == kNoRecord ? aggregates_[v.aggregate].requests : records_[v.record].requests;
    } else {
      size = records_[size_t(i)].size;
      requests = records_[size_t(i)].requests;
    }
    total = AddSizes(total, size);
    atLeast = atLeast || size == INT64_MAX;
    atMost = atMost || size == INT64_MIN;
    largest = std::max(largest, size);
    busiest = std::max(busiest, requests);
  }
  totalSize_ = atLeast ? INT64_MAX : atMost ? INT64_MIN : total;
  maxSize_ = largest;
  maxRequests_ = busiest;
  Notify().TotalsChanged();
}

LogModel::RowKey LogModel::KeyOfRow(int index) {
  if (index < 0 || index >= ShownCount()) return {};
  const ViewRow v = ShowsView() ? view_[size_t(index)] : ViewRow{uint32_t(index), 0};
  if (v.record != kNoRecord) {
    const Record& r = records_[v.record];
    return RowKey{1, r.host, r.site, r.url};
  }
  // An aggregate is its group: the first site or host text, or the day.
  const Aggregate& agg = aggregates_[v.aggregate];
  const uint32_t group = collapseMode_ == gkSite ? agg.first[fSite]
                         : collapseMode_ == gkAddress ? agg.first[fHost]
                                                      : DayCode(agg.time);
  return RowKey{2, uint32_t(collapseMode_), group, 0};
}

std::vector<int> LogModel::FindRows(const std::vector<RowKey>& keys) {
  std::vector<int> rows(keys.size(), -1);
  if (keys.empty()) return rows;
  auto pack = [](const RowKey& k) { return (uint64_t(k.a) << 32 | k.b) * 0x9E3779B97F4A7C15ull ^ k.c ^ uint64_t(k.kind) << 62; };
  std::unordered_multimap<uint64_t, size_t> wanted;
  std::vector<uint8_t> urlWanted(urls_.Count(), 0);  // a cheap test before the lookup
  for (size_t i = 0; i < keys.size(); ++i) {
    wanted.emplace(pack(keys[i]), i);
    if (keys[i].kind == 1 && keys[i].c < urlWanted.size()) urlWanted[keys[i].c] = 1;
  }
  size_t left = keys.size();
  const int count = ShownCount();
  for (int row = 0; row < count && left > 0; ++row) {
    const ViewRow v = ShowsView() ? view_[size_t(row)] : ViewRow{uint32_t(row), 0};
    if (v.record != kNoRecord && !urlWanted[records_[v.record].url]) continue;
    const RowKey key = KeyOfRow(row);
    auto [first, last] = wanted.equal_range(pack(key));
    for (auto it = first; it != last; ++it) {
      if (rows[it->second] >= 0 || !(keys[it->second] == key)) continue;
      rows[it->second] = row;
      --left;
    }
  }
  return rows;
}

std::string LogModel::LoadedText() { return std::to_string(RecordCount()); }

std::string LogModel::FilteredText() { return std::to_string(ShownCount()); }

std::string LogModel::SizeText() const {
  char digits[32];
  IntToText(totalSize_, digits, 10, sizeof digits);
  const std::string text = GroupDigits(digits, ',');
  if (!SizeAtLimit(totalSize_)) return text;
  return text + (totalSize_ > 0 ? " or more" : " or less");
}
