#include "TrafficSeries.h"

#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <cmath>
#include <iterator>
#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr int64_t kMinute = 60, kHour = 3600, kDay = 86400, kWeek = 7 * kDay;
// 1970-01-01 was a Thursday: day numbers + 3 count from a Monday.
constexpr int64_t kMondayShift = 3;

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
int64_t Clamp(int64_t t) { return std::clamp(t, -kTrafficTimeLimit, kTrafficTimeLimit); }

// The local clock over a span, as pieces of one offset each.
class LocalClock {
 public:
  // The C library is asked once a day over [lo, hi] and each change it shows
  // is bisected to its second (two changes within a day that cancel out are
  // not seen). Spans of more than some 55 years take longer steps, and once
  // the C library has been asked some 60,000 times a change is put where a
  // step saw it: a span of centuries comes from times no clock showed.
  LocalClock(int64_t lo, int64_t hi) : hi_(hi) {
    const int64_t step = std::max<int64_t>(kDay, (hi - lo) / 20000);
    int asked = 0;
    auto offsetAt = [&asked](int64_t t) {
      ++asked;
      return LocalOffset(t);
    };
    int32_t current = offsetAt(lo);
    starts_.push_back(lo);
    offsets_.push_back(current);
    for (int64_t t = lo; t < hi;) {
      const int64_t next = hi - t > step ? t + step : hi;
      const int32_t seen = offsetAt(next);
      int64_t from = t;
      while (seen != current) {
        if (asked > 60000) {
          starts_.push_back(next);
          offsets_.push_back(current = seen);
          break;
        }
        // The first second in (from, next] whose offset is not current.
        int64_t a = from, b = next;
        while (b - a > 1) {
          const int64_t m = a + (b - a) / 2;
          (offsetAt(m) == current ? a : b) = m;
        }
        current = offsetAt(b);
        starts_.push_back(b);
        offsets_.push_back(current);
        from = b;
      }
      t = next;
    }
  }

  size_t Count() const { return starts_.size(); }
  // Piece i covers [Start(i), End(i)).
  int64_t Start(size_t i) const { return starts_[i]; }
  int64_t End(size_t i) const { return i + 1 < starts_.size() ? starts_[i + 1] : hi_ + 1; }
  int32_t Offset(size_t i) const { return offsets_[i]; }
  // The piece of t, which lies inside [lo, hi].
  size_t Find(int64_t t) const {
    return size_t(std::upper_bound(starts_.begin() + 1, starts_.end(), t) - starts_.begin() - 1);
  }

 private:
  std::vector<int64_t> starts_;
  std::vector<int32_t> offsets_;
  int64_t hi_;
};

bool IsFine(TrafficUnit unit) { return unit == TrafficUnit::tuMinute || unit == TrafficUnit::tuHour; }
int64_t FineLength(TrafficUnit unit) { return unit == TrafficUnit::tuMinute ? kMinute : kHour; }

// How days and weeks are numbered: the key of a local time, and the local
// time a key begins at.
struct CoarseKey {
  bool week = false;
  int64_t weeks = 1;
  int64_t Of(int64_t local) const {
    const int64_t day = FloorDiv(local, kDay);
    return week ? FloorDiv(day + kMondayShift, 7 * weeks) : day;
  }
  int64_t LocalStart(int64_t key) const { return (week ? key * 7 * weeks - kMondayShift : key) * kDay; }
};

// The buckets of one unit over [first, last], and where a time falls.
class Buckets {
 public:
  Buckets(const LocalClock& clock, TrafficUnit unit, int64_t weeks, int64_t first, int64_t last)
      : clock_(clock), unit_(unit), first_(first), last_(last) {
    coarse_.week = unit == TrafficUnit::tuWeek;
    coarse_.weeks = weeks;
    // Pieces are used from the one of first to the one of last.
    firstPiece_ = clock.Find(first);
    lastPiece_ = clock.Find(last);
  }

  // The buckets needed, without making them.
  uint64_t Count() const {
    if (IsFine(unit_)) {
      const int64_t u = FineLength(unit_);
      uint64_t n = 0;
      for (size_t i = firstPiece_; i <= lastPiece_; ++i) {
        const int64_t o = clock_.Offset(i);
        n += uint64_t(FloorDiv(PieceLast(i) + o, u) - FloorDiv(PieceFirst(i) + o, u) + 1);
      }
      return n;
    }
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    CoarseRange(lo, hi);
    return uint64_t(hi - lo + 1);
  }

  void Make(std::vector<TrafficBucket>& out) {
    out.clear();
    if (IsFine(unit_)) {
      const int64_t u = FineLength(unit_);
      adjust_.assign(lastPiece_ - firstPiece_ + 1, 0);
      for (size_t i = firstPiece_; i <= lastPiece_; ++i) {
        const int64_t o = clock_.Offset(i);
        const int64_t k0 = FloorDiv(PieceFirst(i) + o, u), k1 = FloorDiv(PieceLast(i) + o, u);
        adjust_[i - firstPiece_] = int64_t(out.size()) - k0;
        for (int64_t k = k0; k <= k1; ++k) {
          TrafficBucket b;
          b.local = k * u;
          // A change of the clock inside a unit cuts it at the change.
          b.start = std::max(b.local - o, clock_.Start(i));
          b.end = std::min(b.local + u - o, clock_.End(i));
          b.offset = int32_t(o);
          out.push_back(b);
        }
      }
      return;
    }
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    CoarseRange(lo, hi);
    keyBase_ = lo;
    const size_t n = size_t(hi - lo + 1);
    // The first second of each key and of the one after the last: the
    // earliest second of any piece whose local time has that key.
    std::vector<int64_t> starts(n + 1, INT64_MAX);
    for (size_t i = 0; i < clock_.Count(); ++i) {
      const int64_t o = clock_.Offset(i), a = clock_.Start(i), z = clock_.End(i) - 1;
      const int64_t ka = std::max(coarse_.Of(a + o), lo), kz = std::min(coarse_.Of(z + o), hi + 1);
      for (int64_t k = ka; k <= kz; ++k) {
        const int64_t at = std::max(a, coarse_.LocalStart(k) - o);
        if (at <= z && coarse_.Of(at + o) == k) starts[size_t(k - lo)] = std::min(starts[size_t(k - lo)], at);
      }
    }
    // A day the clock skips whole is an empty bucket at the next one's start.
    if (starts[n] == INT64_MAX) starts[n] = last_ + 1;
    for (size_t k = n; k-- > 0;)
      if (starts[k] == INT64_MAX || starts[k] > starts[k + 1]) starts[k] = starts[k + 1];
    out.resize(n);
    for (size_t k = 0; k < n; ++k) {
      TrafficBucket& b = out[k];
      b.local = coarse_.LocalStart(lo + int64_t(k));
      b.start = starts[k];
      b.end = starts[k + 1];
      b.offset = clock_.Offset(clock_.Find(b.start));
    }
  }

  // The bucket of t (inside [first, last]) in piece i.
  size_t Index(int64_t t, size_t piece) const {
    const int64_t local = t + clock_.Offset(piece);
    if (IsFine(unit_)) return size_t(adjust_[piece - firstPiece_] + FloorDiv(local, FineLength(unit_)));
    return size_t(coarse_.Of(local) - keyBase_);
  }

 private:
  int64_t PieceFirst(size_t i) const { return std::max(clock_.Start(i), first_); }
  int64_t PieceLast(size_t i) const { return std::min(clock_.End(i) - 1, last_); }
  // The smallest and largest key of [first, last]; a clock set back over
  // midnight makes a key smaller than the one before it.
  void CoarseRange(int64_t& lo, int64_t& hi) const {
    for (size_t i = firstPiece_; i <= lastPiece_; ++i) {
      const int64_t o = clock_.Offset(i);
      lo = std::min(lo, coarse_.Of(PieceFirst(i) + o));
      hi = std::max(hi, coarse_.Of(PieceLast(i) + o));
    }
  }

  const LocalClock& clock_;
  TrafficUnit unit_;
  int64_t first_, last_;
  CoarseKey coarse_;
  size_t firstPiece_ = 0, lastPiece_ = 0;
  std::vector<int64_t> adjust_;  // fine units: bucket index minus unit number, per piece
  int64_t keyBase_ = 0;          // coarse units: the key of bucket 0
};

TrafficUnit Coarser(TrafficUnit unit) {
  switch (unit) {
    case TrafficUnit::tuMinute: return TrafficUnit::tuHour;
    case TrafficUnit::tuHour: return TrafficUnit::tuDay;
    default: return TrafficUnit::tuWeek;
  }
}

// Beyond the span, the clock is needed back to the local midnight (or
// Monday) before the first line and on to the one after the last.
int64_t Margin(TrafficUnit unit, int64_t weeks) {
  return unit == TrafficUnit::tuWeek ? (7 * weeks + 2) * kDay : 2 * kDay;
}

}  // namespace

void TrafficColumns::AddLine(int64_t time, int64_t bytes, bool hit) {
  lineTimes_.push_back(time);
  lineBytes_.push_back(bytes);
  lineHits_.push_back(hit ? 1 : 0);
}

void TrafficColumns::AddGroup(int64_t time, int64_t bytes, uint64_t requests, uint64_t hits) {
  groupTimes_.push_back(time);
  groupBytes_.push_back(bytes);
  groupRequests_.push_back(requests);
  groupHits_.push_back(hits);
}

void TrafficColumns::ReserveLines(size_t n) {
  lineTimes_.reserve(n);
  lineBytes_.reserve(n);
  lineHits_.reserve(n);
}

void TrafficColumns::Clear() { *this = TrafficColumns(); }

void TrafficColumns::Scan(const std::function<void(const TrafficChunk&)>& chunk) const {
  if (!lineTimes_.empty()) {
    TrafficChunk c;
    c.times = lineTimes_.data();
    c.bytes = lineBytes_.data();
    c.hit = lineHits_.data();
    c.count = lineTimes_.size();
    chunk(c);
  }
  if (!groupTimes_.empty()) {
    TrafficChunk c;
    c.times = groupTimes_.data();
    c.bytes = groupBytes_.data();
    c.requests = groupRequests_.data();
    c.hits = groupHits_.data();
    c.count = groupTimes_.size();
    chunk(c);
  }
}

int TrafficSeries::Find(int64_t t) const {
  auto it = std::upper_bound(buckets.begin(), buckets.end(), t,
                             [](int64_t v, const TrafficBucket& b) { return v < b.start; });
  if (it == buckets.begin()) return -1;
  --it;
  return t < it->end ? int(it - buckets.begin()) : -1;
}

TrafficUnit UnitForSpan(int64_t seconds) {
  if (seconds <= 8 * kHour) return TrafficUnit::tuMinute;
  if (seconds <= 20 * kDay) return TrafficUnit::tuHour;
  if (seconds <= 480 * kDay) return TrafficUnit::tuDay;
  return TrafficUnit::tuWeek;
}

TrafficData BuildTraffic(const TrafficSource& source, const TrafficOptions& options) {
  TrafficData data;
  TrafficSeries& series = data.series;
  int64_t first = INT64_MAX, last = INT64_MIN;
  source.Scan([&](const TrafficChunk& c) {
    for (size_t j = 0; j < c.count; ++j) {
      const int64_t t = Clamp(c.times[j]);
      first = std::min(first, t);
      last = std::max(last, t);
    }
  });
  if (first > last) {
    series.unit = options.unit == TrafficUnit::tuAuto ? TrafficUnit::tuHour : options.unit;
    return data;
  }
  series.first = first;
  series.last = last;

  const uint64_t maxBuckets = std::max<uint64_t>(options.maxBuckets, 2);
  TrafficUnit unit = options.unit == TrafficUnit::tuAuto ? UnitForSpan(last - first) : options.unit;
  int64_t weeks = 1;
  std::unique_ptr<LocalClock> clock;
  std::unique_ptr<Buckets> buckets;
  for (;;) {
    if (unit == TrafficUnit::tuWeek)
      weeks = std::max<int64_t>(weeks, int64_t(uint64_t((last - first) / kWeek + 2) / maxBuckets + 1));
    clock = std::make_unique<LocalClock>(first - Margin(unit, weeks), last + Margin(unit, weeks));
    buckets = std::make_unique<Buckets>(*clock, unit, weeks, first, last);
    const uint64_t count = buckets->Count();
    if (count <= maxBuckets) break;
    if (unit == TrafficUnit::tuWeek)
      weeks = int64_t((uint64_t(weeks) * count + maxBuckets - 1) / maxBuckets);
    else
      unit = Coarser(unit);
  }
  series.unit = unit;
  series.weeks = weeks;
  buckets->Make(series.buckets);

  TrafficWeek& week = data.week;
  std::vector<TrafficBucket>& out = series.buckets;
  size_t piece = clock->Find(first);
  int64_t pieceStart = clock->Start(piece), pieceEnd = clock->End(piece);
  source.Scan([&](const TrafficChunk& c) {
    for (size_t j = 0; j < c.count; ++j) {
      const int64_t t = Clamp(c.times[j]);
      if (t < pieceStart || t >= pieceEnd) {
        piece = clock->Find(t);
        pieceStart = clock->Start(piece);
        pieceEnd = clock->End(piece);
      }
      const int64_t bytes = c.bytes[j];
      const uint64_t requests = c.requests ? c.requests[j] : 1;
      const uint64_t hits = c.requests ? (c.hits ? c.hits[j] : 0) : (c.hit && c.hit[j] ? 1 : 0);
      const size_t index = buckets->Index(t, piece);
      assert(index < out.size() && "a time inside the span falls into a bucket");
      TrafficBucket& b = out[index];
      b.bytes += bytes;
      b.requests += requests;
      b.hits += hits;
      const int64_t local = t + clock->Offset(piece);
      const int64_t day = FloorDiv(local, kDay);
      const size_t weekday = size_t((day + kMondayShift) % 7 + 7) % 7;
      const size_t hour = size_t((local - day * kDay) / kHour);
      week.requests[weekday][hour] += requests;
      week.bytes[weekday][hour] += bytes;
      week.hits[weekday][hour] += hits;
      series.bytes += bytes;
      series.requests += requests;
      series.hits += hits;
    }
  });
  return data;
}

RoundScale MakeRoundScale(double largest, bool binary) {
  RoundScale s;
  if (!(largest > 0)) return s;
  const double raw = largest / 4;
  double unit = 1;
  if (binary) {
    while (unit * 1024 <= raw) unit *= 1024;
  } else {
    unit = std::pow(10.0, std::floor(std::log10(raw)));
  }
  static const double kSteps[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1024};
  const double m = raw / unit;
  double pick = kSteps[std::size(kSteps) - 1];
  for (double k : kSteps)
    if (k >= m) {
      pick = k;
      break;
    }
  s.step = std::max(1.0, pick * unit);
  s.max = std::ceil(largest / s.step) * s.step;
  return s;
}

CivilTime CivilFromSeconds(int64_t seconds) {
  CivilTime t;
  const int64_t days = FloorDiv(seconds, kDay);
  const int64_t rest = seconds - days * kDay;
  t.hour = int(rest / kHour);
  t.minute = int(rest % kHour / kMinute);
  t.second = int(rest % kMinute);
  t.weekday = int(((days + kMondayShift) % 7 + 7) % 7);
  // Days to the proleptic Gregorian calendar (eras of 400 years from 0000-03-01).
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  t.day = int(doy - (153 * mp + 2) / 5 + 1);
  t.month = int(mp < 10 ? mp + 3 : mp - 9);
  t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
  return t;
}

std::string FormatCivil(const CivilTime& t, bool withSeconds) {
  char text[48];
  if (withSeconds)
    snprintf(text, sizeof text, "%04" PRId64 "-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
             t.second);
  else
    snprintf(text, sizeof text, "%04" PRId64 "-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  return text;
}

std::string FormatOffset(int32_t offset) {
  const int32_t a = offset < 0 ? -offset : offset;
  char text[16];
  snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+', int(a / 3600), int(a % 3600 / 60));
  return text;
}

int32_t LocalOffset(int64_t t) {
  const time_t when = time_t(t);
  struct tm local;
  if (!localtime_r(&when, &local)) return 0;
  return int32_t(local.tm_gmtoff);
}

const char* UnitName(TrafficUnit unit) {
  switch (unit) {
    case TrafficUnit::tuMinute: return "minute";
    case TrafficUnit::tuHour: return "hour";
    case TrafficUnit::tuDay: return "day";
    case TrafficUnit::tuWeek: return "week";
    default: return "auto";
  }
}
