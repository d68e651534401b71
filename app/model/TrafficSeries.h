#pragma once
// Traffic over time, for the charts of a view and for reports: bytes, requests
// and cache hits summed per bucket of the local clock (a minute, an hour, a day
// or a week, chosen by the span), and per hour of the week.
//
// Times are UTC seconds; the local clock is the C library's (TZ), as for every
// other time the program shows. Buckets follow that clock: a day runs from one
// local midnight to the next, 23 or 25 hours on the days the clock changes; an
// hour the clock repeats makes two buckets, an hour it skips none.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Lines, or groups of lines summed beforehand that share one time. Lines:
// requests null (one line each), hit nonzero for a cache hit (null: none).
// Groups: requests and hits give the lines and the cache hits of each.
struct TrafficChunk {
  const int64_t* times = nullptr;  // UTC seconds
  const int64_t* bytes = nullptr;
  const uint8_t* hit = nullptr;
  const uint64_t* requests = nullptr;
  const uint64_t* hits = nullptr;
  size_t count = 0;
};

// The lines of a view, as whoever holds them hands them over.
class TrafficSource {
 public:
  virtual ~TrafficSource() = default;
  // Every line and group once, in chunks of any size and order. A build calls
  // it twice: for the span, then for the sums.
  virtual void Scan(const std::function<void(const TrafficChunk&)>& chunk) const = 0;
};

// Lines and groups in columns of its own.
class TrafficColumns : public TrafficSource {
 public:
  void AddLine(int64_t time, int64_t bytes, bool hit);
  void AddGroup(int64_t time, int64_t bytes, uint64_t requests, uint64_t hits);
  void ReserveLines(size_t n);
  size_t Lines() const { return lineTimes_.size(); }
  size_t Groups() const { return groupTimes_.size(); }
  void Clear();
  void Scan(const std::function<void(const TrafficChunk&)>& chunk) const override;

 private:
  std::vector<int64_t> lineTimes_, lineBytes_;
  std::vector<uint8_t> lineHits_;
  std::vector<int64_t> groupTimes_, groupBytes_;
  std::vector<uint64_t> groupRequests_, groupHits_;
};

enum class TrafficUnit : uint8_t { tuAuto, tuMinute, tuHour, tuDay, tuWeek };

struct TrafficBucket {
  int64_t start = 0;   // UTC: its first second
  int64_t end = 0;     // UTC: the second after its last (the next bucket's start)
  // Its name on the local clock, in seconds since 1970-01-01 00:00 of that
  // clock: the minute, hour, midnight or Monday midnight it belongs to.
  int64_t local = 0;
  int32_t offset = 0;  // the clock's offset east of UTC at start, seconds
  int64_t bytes = 0;
  uint64_t requests = 0;
  uint64_t hits = 0;
  // Hits among requests; 0 without requests.
  double HitRatio() const { return requests ? double(hits) / double(requests) : 0.0; }
};

struct TrafficSeries {
  TrafficUnit unit = TrafficUnit::tuHour;
  int64_t weeks = 1;  // tuWeek: weeks per bucket, more than one only over decades
  // In time order, contiguous, from the bucket of the earliest line to that of
  // the latest, the empty ones between included. None without lines.
  std::vector<TrafficBucket> buckets;
  int64_t first = 0, last = 0;  // the earliest and the latest time (0 without lines)
  int64_t bytes = 0;            // totals
  uint64_t requests = 0;
  uint64_t hits = 0;

  // The bucket whose [start, end) holds t, -1 when none does.
  int Find(int64_t t) const;
};

// The hour of the week on the local clock: [weekday, Monday 0][hour of the day].
struct TrafficWeek {
  std::array<std::array<uint64_t, 24>, 7> requests{};
  std::array<std::array<int64_t, 24>, 7> bytes{};
  std::array<std::array<uint64_t, 24>, 7> hits{};
};

struct TrafficData {
  TrafficSeries series;
  TrafficWeek week;
};

struct TrafficOptions {
  TrafficUnit unit = TrafficUnit::tuAuto;  // tuAuto: UnitForSpan
  // A unit that would need more buckets is replaced by the next coarser one;
  // weeks by buckets of several weeks.
  size_t maxBuckets = 2000;
};

// Times outside [-kTrafficTimeLimit, kTrafficTimeLimit] (some 34,000 years
// either side of 1970) count as that limit.
inline constexpr int64_t kTrafficTimeLimit = int64_t(1) << 40;

// Minutes up to 8 hours, hours up to 20 days, days up to 480 days, then weeks:
// at most about 500 buckets.
TrafficUnit UnitForSpan(int64_t seconds);

// Scans source twice.
TrafficData BuildTraffic(const TrafficSource& source, const TrafficOptions& options = {});

// Lines of a chart's scale at round values from 0 to max (at or above the
// largest value), step apart: 1, 2 or 5 times a power of ten, or with binary
// (bytes) 1 to 500 times a power of 1024; steps of counts are whole.
struct RoundScale {
  double max = 1, step = 1;
};
RoundScale MakeRoundScale(double largest, bool binary);

// A time on a clock: seconds since 1970-01-01 00:00 of that clock.
struct CivilTime {
  int64_t year = 1970;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int weekday = 3;  // Monday 0
};
CivilTime CivilFromSeconds(int64_t seconds);
// "2025-03-30 02:00"; withSeconds adds ":SS".
std::string FormatCivil(const CivilTime& t, bool withSeconds = false);
// "+01:00", "-03:30".
std::string FormatOffset(int32_t offset);
// The local clock's offset east of UTC at t, seconds (0 when the C library
// cannot convert t).
int32_t LocalOffset(int64_t t);
// The name of a unit: "minute", "hour", "day", "week".
const char* UnitName(TrafficUnit unit);
