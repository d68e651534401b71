#include "LogModel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "Collate.h"
#include "Errors.h"
#include "MessagePump.h"
#include "NumText.h"
#include "Operation.h"
#include "Questions.h"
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

inline uint64_t Mix64(uint64_t x) {
  x ^= x >> 31;
  x *= 0x7fb5d329728ea185ull;
  x ^= x >> 27;
  x *= 0x81dadef4bc2dd44dull;
  x ^= x >> 33;
  return x;
}

// The merge bounds and separators of an aggregate's texts.
struct FieldRule {
  size_t bound;
  const char* separator;
};
constexpr FieldRule kFieldRules[3] = {{size_t(kSiteCapacity), ", "}, {size_t(kHostCapacity), ", "}, {size_t(kUrlCapacity), "\r\n"}};
enum Field { fSite = 0, fHost = 1, fUrl = 2 };

}  // namespace

struct LogModel::Record {
  uint32_t host, site, url;  // ids of the texts of the first occurrence
  int64_t size;
  TimeInfo time;
};

struct LogModel::Aggregate {
  std::string text[3];  // site, host and URL lists
  int64_t size;
  TimeInfo time;
};

// Ranks of a pool's texts in locale order ignoring case: equal texts share a rank.
struct LogModel::FieldOrder {
  std::vector<uint32_t> sorted;  // ids in order
  std::vector<uint32_t> rank;    // by id
};

// Exact host + site + URL ids to the index of their entry.
class LogModel::TripleIndex {
 public:
  TripleIndex() { slots_.assign(1 << 12, Slot{}); }
  // The entry index for the triple, next when it is new (then inserted); the
  // size is summed here, so that a repeated request touches one slot only.
  uint32_t FindOrAdd(uint32_t h, uint32_t s, uint32_t u, uint32_t next, int64_t size) {
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    size_t mask = slots_.size() - 1;
    size_t i = Hash(h, s, u) & mask;
    for (;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.value == 0) {
        slot = Slot{h, s, u, next + 1, size};
        ++count_;
        return next;
      }
      if (slot.h == h && slot.s == s && slot.u == u) {
        slot.size += size;
        return slot.value - 1;
      }
    }
  }
  // Calls f (entry index, summed size) for every entry.
  template <class F>
  void ForEach(F&& f) const {
    for (const Slot& slot : slots_)
      if (slot.value) f(slot.value - 1, slot.size);
  }
  void Reserve(size_t n) {
    while (n * 4 > slots_.size() * 3) Grow();
  }
  void Clear() {
    slots_.assign(1 << 12, Slot{});
    count_ = 0;
  }

 private:
  struct Slot {
    uint32_t h = 0, s = 0, u = 0, value = 0;  // value: index + 1, 0 when empty
    int64_t size = 0;
  };
  static size_t Hash(uint32_t h, uint32_t s, uint32_t u) {
    return size_t(Mix64((uint64_t(h) << 32 | s) ^ Mix64(u + 0x9E3779B97F4A7C15ull)));
  }
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (!slot.value) continue;
      size_t i = Hash(slot.h, slot.s, slot.u) & mask;
      while (slots_[i].value) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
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
  bool Contains(uint64_t key) const {
    size_t mask = slots_.size() - 1;
    for (size_t i = size_t(Mix64(key)) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) return false;
      if (slots_[i] == key + 1) return true;
    }
  }
  void Clear() {
    slots_.assign(1 << 10, 0);
    count_ = 0;
  }
  static uint64_t Key(uint32_t aggregate, int field, uint32_t id) {
    return uint64_t(aggregate) << 34 | uint64_t(field) << 32 | id;
  }

 private:
  void Grow() {
    std::vector<uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    count_ = 0;
    for (uint64_t v : old)
      if (v) Insert(v - 1);
  }
  std::vector<uint64_t> slots_;
  size_t count_ = 0;
};

LogModel::LogModel()
    : index_(std::make_unique<TripleIndex>()),
      hostOrder_(std::make_unique<FieldOrder>()),
      siteOrder_(std::make_unique<FieldOrder>()),
      urlOrder_(std::make_unique<FieldOrder>()),
      aggregateItems_(std::make_unique<ItemSet>()) {}

LogModel::~LogModel() = default;

// ---------------------------------------------------------------- loading

void LogModel::CountGroup(std::vector<GroupInfo>& deltas, std::vector<uint32_t>& touched, uint32_t id,
                          int64_t size) {
  if (id >= deltas.size()) deltas.resize(std::max<size_t>(id + 1, deltas.size() * 2), GroupInfo{0, 0});
  GroupInfo& g = deltas[id];
  if (g.visited == 0) touched.push_back(id);
  g.visited += 1;
  g.loaded += size;
}

bool LogModel::OnLogRecord(const UrlInfo& record) {
  uint32_t h = hosts_.Intern({record.host.Text(), size_t(record.host.Length())});
  uint32_t s = sites_.Intern({record.site.Text(), size_t(record.site.Length())});
  uint32_t u = urls_.Intern({record.url.Text(), size_t(record.url.Length())});
  uint32_t next = uint32_t(entries_.size());
  if (index_->FindOrAdd(h, s, u, next, record.size) == next) entries_.push_back(Record{h, s, u, 0, record.time});

  CountGroup(siteDelta_, siteTouched_, s, record.size);
  CountGroup(hostDelta_, hostTouched_, h, record.size);
  uint32_t day = DayCode(record.time);
  uint32_t dayId = 0;
  // Lines come in time order, so the last day found is nearly always the one.
  if (!dayIds_.empty() && dayIds_[lastDay_] == day) {
    dayId = lastDay_;
  } else {
    auto it = std::find(dayIds_.begin(), dayIds_.end(), day);
    dayId = uint32_t(it - dayIds_.begin());
    if (it == dayIds_.end()) {
      dayIds_.push_back(day);
      dayTimes_.push_back(record.time);
    }
    lastDay_ = dayId;
  }
  CountGroup(dayDelta_, dayTouched_, dayId, record.size);
  pending_ = true;
  return true;
}

void LogModel::FlushTree(Names& tree, std::vector<GroupInfo>& deltas, std::vector<uint32_t>& touched,
                         const std::function<const char*(uint32_t)>& keyOf) {
  // First-touch order of this load, as the merge one record at a time would insert.
  for (uint32_t id : touched) {
    GroupInfo& delta = deltas[id];
    const char* key = keyOf(id);
    if (Names* node = tree.Find(key)) {
      node->object.visited += delta.visited;
      node->object.loaded += delta.loaded;
    } else if (Names* added = tree.InsertNew(key)) {
      added->object = delta;
    }
    delta = GroupInfo{0, 0};
  }
  touched.clear();
}

// Sorts the texts by byte keys when every text has one (pure ASCII under a
// locale the fast path covers); otherwise merges the new texts in with the
// collator. Both give the same order.
static bool SortByPrimaryKeys(const TextPool& pool, std::vector<uint32_t>& sorted) {
  std::string arena, key;
  std::vector<uint64_t> spans(pool.Count());  // offset << 24 | length
  for (uint32_t id = 0; id < pool.Count(); ++id) {
    std::string_view text = pool.View(id);
    if (!platform::CollatePrimaryKey(text.data(), text.size(), key) || key.size() >= (1u << 24)) return false;
    spans[id] = uint64_t(arena.size()) << 24 | key.size();
    arena += key;
  }
  auto view = [&](uint32_t id) { return std::string_view(arena.data() + (spans[id] >> 24), spans[id] & 0xFFFFFF); };
  sorted.resize(pool.Count());
  for (uint32_t id = 0; id < pool.Count(); ++id) sorted[id] = id;
  std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) { return view(a) < view(b); });
  return true;
}

void LogModel::RankField(TextPool& pool, FieldOrder& order) {
  uint32_t known = uint32_t(order.sorted.size());
  uint32_t count = pool.Count();
  if (known == count) return;
  auto less = [&pool](uint32_t a, uint32_t b) { return CompareNoCase(pool.View(a), pool.View(b)) < 0; };
  if (!SortByPrimaryKeys(pool, order.sorted)) {
    std::vector<uint32_t> added(count - known);
    for (uint32_t i = 0; i < added.size(); ++i) added[i] = known + i;
    std::sort(added.begin(), added.end(), less);
    std::vector<uint32_t> merged(count);
    std::merge(order.sorted.begin(), order.sorted.end(), added.begin(), added.end(), merged.begin(), less);
    order.sorted.swap(merged);
  }
  order.rank.resize(count);
  uint32_t rank = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0 && CompareNoCase(pool.View(order.sorted[i - 1]), pool.View(order.sorted[i])) != 0) ++rank;
    order.rank[order.sorted[i]] = rank;
  }
}

void LogModel::EndLoad() {
  if (!pending_) return;
  pending_ = false;
  FlushTree(siteNames_, siteDelta_, siteTouched_, [this](uint32_t id) { return sites_.Text(id); });
  FlushTree(hostNames_, hostDelta_, hostTouched_, [this](uint32_t id) { return hosts_.Text(id); });
  FlushTree(dateNames_, dayDelta_, dayTouched_, [this](uint32_t id) {
    UrlInfo probe;
    probe.time = dayTimes_[id];
    static thread_local std::string key;
    key = KeyText(probe, gkDate);
    return key.c_str();
  });

  // URLs are the most texts: rank them on the second core.
  std::thread urls([this] {
    RunThreadStartHook();
    RankField(urls_, *urlOrder_);
  });
  RankField(hosts_, *hostOrder_);
  RankField(sites_, *siteOrder_);
  urls.join();

  // The store: entries grouped by equal keys (ignoring case) in key order; the
  // first entry of a group is its first occurrence.
  struct Key {
    uint32_t host, site, url, entry;
  };
  index_->ForEach([this](uint32_t entry, int64_t size) { entries_[entry].size = size; });
  std::vector<Key> keys(entries_.size());
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    const Record& e = entries_[i];
    keys[i] = Key{hostOrder_->rank[e.host], siteOrder_->rank[e.site], urlOrder_->rank[e.url], i};
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.host != b.host) return a.host < b.host;
    if (a.site != b.site) return a.site < b.site;
    if (a.url != b.url) return a.url < b.url;
    return a.entry < b.entry;
  });
  records_.clear();
  for (size_t i = 0; i < keys.size(); ++i) {
    const Record& e = entries_[keys[i].entry];
    if (i > 0 && keys[i].host == keys[i - 1].host && keys[i].site == keys[i - 1].site && keys[i].url == keys[i - 1].url)
      records_.back().size += e.size;
    else
      records_.push_back(e);
  }
  records_.shrink_to_fit();
}

ReadResult LogModel::Load(int format, const char* path) {
  if (format >= kLogFormatCount) return ReadResult();
  // Room for what a file of this size usually holds.
  struct stat info {};
  if (stat(path, &info) == 0 && info.st_size > 0) {
    size_t lines = size_t(info.st_size) / 128;
    urls_.Reserve(urls_.Count() + lines / 8);
    // About one new entry for every two lines: no growing copies of the
    // largest index and array on the way.
    index_->Reserve(entries_.size() + lines / 2);
    entries_.reserve(entries_.size() + lines / 2);
  }
  ZOperation operation(owner_);
  PRPeriod period(700);
  ReadRequest request;
  request.path = path;
  // The content decides; the format chosen to load it is the fallback.
  request.formatHint = format;
  request.options = readOptions_;
  request.onRecord = [this](const UrlInfo& record) { return OnLogRecord(record); };
  ReadResult result = ReadLog(owner_, operation, period, request);
  if (result.opened) loaded_.push_back(LoadedFile{path ? path : "", result});
  EndLoad();
  SetGroup(groupMode_);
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
  loaded_.clear();
  view_.clear();
  aggregates_.clear();
  records_.clear();
  entries_.clear();
  index_->Clear();
  hosts_.Clear();
  sites_.Clear();
  urls_.Clear();
  *hostOrder_ = FieldOrder{};
  *siteOrder_ = FieldOrder{};
  *urlOrder_ = FieldOrder{};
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
  SetGroup(groupMode_);
}

// ---------------------------------------------------------------- the store

int LogModel::RecordCount() {
  EndLoad();
  return int(records_.size());
}

UrlInfo LogModel::MakeRecord(const Record& r) const {
  UrlInfo info;
  info.site.Assign(sites_.Text(r.site));
  info.url.Assign(urls_.Text(r.url));
  info.host.Assign(hosts_.Text(r.host));
  info.size = r.size;
  info.time = r.time;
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
  if (mode != 0 && sortMode_ != 0 && column != 4 && column != 2 * mode - 1) SetSortMode(0);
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
  if (section < 0 || section > 4 || section == 1) return;
  if (collapseMode_ != 0 && section != 3 && section != 2 * collapseMode_ - 2) return;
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

bool LogModel::ShowsView() const { return (groupMode_ != 0 && groupItem_ != 0) || collapseMode_ != 0; }

void LogModel::RebuildView() {
  EndLoad();
  bool filter = FilterActive();
  if (updating_) return;
  updating_ = true;
  ++rebuilds_;
  view_.clear();
  aggregates_.clear();
  aggregateItems_->Clear();
  if ((filter || collapseMode_ != 0) && !RunPass()) return;
  Notify().ItemsCountChanged(ShownCount());
  updating_ = false;
  SortView();
}

void LogModel::MergeText(Aggregate& agg, int field, uint32_t id, std::string_view text) {
  const FieldRule& rule = kFieldRules[field];
  std::string& list = agg.text[field];
  size_t room = rule.bound - 1;
  if (list.size() >= room) return;  // full: nothing more fits
  uint32_t index = uint32_t(&agg - aggregates_.data());
  // Whole items only: 10.0.0.1 is not already in "10.0.0.10".
  if (!aggregateItems_->Insert(ItemSet::Key(index, field, id))) return;
  if (!list.empty()) list.append(rule.separator, std::min(std::strlen(rule.separator), room - list.size()));
  list.append(text.data(), std::min(text.size(), room - list.size()));
}

bool LogModel::RunPass() {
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
      matchById.resize(pool.Count());
      for (uint32_t id = 0; id < pool.Count(); ++id) matchById[id] = CompareNoCase(pool.View(id), probe) == 0;
    }
    filterTime = key.time;
  }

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
    if (operation.CheckAbort() && AskYesNo(owner_, "Terminate filtering process ?")) {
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
    const Record& r = records_[i];
    bool match = true;
    if (filter) {
      switch (groupMode_) {
        case gkSite: match = matchById[r.site]; break;
        case gkAddress: match = matchById[r.host]; break;
        case gkDate: match = TimeInfo::Compare(r.time, filterTime, true) == 0; break;
        default: match = false; break;
      }
    }
    if (!match) continue;
    if (collapseMode_ == 0) {
      view_.push_back(ViewRow{i, 0});
      continue;
    }
    uint32_t* slot = nullptr;
    if (collapseMode_ == gkSite) slot = &groupOf[r.site];
    else if (collapseMode_ == gkAddress) slot = &groupOf[r.host];
    else if (collapseMode_ == gkDate) {
      uint32_t day = DayCode(r.time);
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
      probe.time = r.time;
      std::string key = KeyText(probe, collapseMode_);
      auto known = collapse.find(key);
      if (known != collapse.end()) {
        *slot = known->second;
      } else {
        *slot = uint32_t(aggregates_.size());
        Aggregate agg{{std::string(sites_.View(r.site)), std::string(hosts_.View(r.host)), std::string(urls_.View(r.url))},
                      r.size, r.time};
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
    agg.size += r.size;
    MergeText(agg, fSite, r.site, sites_.View(r.site));
    MergeText(agg, fHost, r.host, hosts_.View(r.host));
    MergeText(agg, fUrl, r.url, urls_.View(r.url));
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
  auto sortBy = [&](auto key) { std::sort(records_.begin(), records_.end(), by(key)); };
  switch (column) {
    case 1: sortBy([&](const Record& r) { return siteRank[r.site]; }); break;
    case 3: sortBy([&](const Record& r) { return hostRank[r.host]; }); break;
    case 4: sortBy([](const Record& r) { return r.size; }); break;
    case 5: sortBy([](const Record& r) { return TimeCode(r.time); }); break;
    default: break;  // Url: marked, not sorted
  }
}

void LogModel::SortViewRows() {
  int column = std::abs(sortMode_);
  bool descending = sortMode_ < 0;
  if (column != 1 && column != 3 && column != 4 && column != 5) return;
  // Rows of one view are either all records or all aggregates.
  auto less = [&](const ViewRow& a, const ViewRow& b) {
    RowData x = RowOf(a), y = RowOf(b);
    switch (column) {
      case 1: return CompareNoCase(x.site, y.site) < 0;
      case 3: return CompareNoCase(x.host, y.host) < 0;
      case 4: return x.size < y.size;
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
    row.aggregate = true;
    return row;
  }
  const Record& r = records_[v.record];
  row.site = sites_.View(r.site);
  row.host = hosts_.View(r.host);
  row.url = urls_.View(r.url);
  row.size = r.size;
  row.time = r.time;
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
  int64_t total = 0;
  int count = ShownCount();
  for (int i = 0; i < count; ++i) {
    if (ShowsView()) {
      const ViewRow& v = view_[size_t(i)];
      total += v.record == kNoRecord ? aggregates_[v.aggregate].size : records_[v.record].size;
    } else {
      total += records_[size_t(i)].size;
    }
  }
  totalSize_ = total;
  Notify().TotalsChanged();
}

std::string LogModel::LoadedText() { return std::to_string(RecordCount()); }

std::string LogModel::FilteredText() { return std::to_string(ShownCount()); }

std::string LogModel::SizeText() const {
  char digits[32];
  IntToText(totalSize_, digits, 10, sizeof digits);
  return GroupDigits(digits, ',');
}
