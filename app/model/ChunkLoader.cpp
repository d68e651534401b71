#include "ChunkLoader.h"

#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "MessagePump.h"
#include "Questions.h"
#include "Recovery.h"
#include "ThreadStartHook.h"

// ---------------------------------------------------------------- chunk-local texts

void LocalTexts::Clear() {
  texts_.clear();
  chars_.clear();
  if (!slots_.empty()) std::fill(slots_.begin(), slots_.end(), 0u);
}

void LocalTexts::Grow() {
  size_t size = slots_.empty() ? 1024 : slots_.size() * 2;
  slots_.assign(size, 0u);
  mask_ = size - 1;
  for (uint32_t id = 0; id < texts_.size(); ++id) {
    size_t slot = size_t(texts_[id].hash) & mask_;
    while (slots_[slot]) slot = (slot + 1) & mask_;
    slots_[slot] = id + 1;
  }
}

uint32_t LocalTexts::Intern(std::string_view text) {
  if ((texts_.size() + 1) * 2 > slots_.size()) Grow();
  uint64_t hash = HashBytes(text.data(), text.size());
  size_t slot = size_t(hash) & mask_;
  for (;; slot = (slot + 1) & mask_) {
    uint32_t s = slots_[slot];
    if (!s) break;
    const Text& t = texts_[s - 1];
    if (t.hash == hash && t.length == text.size() &&
        (text.empty() || std::memcmp(chars_.data() + t.offset, text.data(), text.size()) == 0))
      return s - 1;
  }
  uint32_t id = uint32_t(texts_.size());
  texts_.push_back(Text{hash, uint32_t(chars_.size()), uint32_t(text.size())});
  chars_.insert(chars_.end(), text.begin(), text.end());
  slots_[slot] = id + 1;
  return id;
}

uint32_t LocalTexts::Append(std::string_view text) {
  uint32_t id = uint32_t(texts_.size());
  texts_.push_back(Text{HashBytes(text.data(), text.size()), uint32_t(chars_.size()), uint32_t(text.size())});
  chars_.insert(chars_.end(), text.begin(), text.end());
  return id;
}

void ChunkBatch::Clear() {
  hosts.Clear();
  sites.Clear();
  urls.Clear();
  hostCounts.clear();
  siteCounts.clear();
  days.clear();
  lines.clear();
  counts = LineCounts();
  end = 0;
}

namespace {

uint32_t DayCodeOf(const TimeInfo& t) { return uint32_t(t.year) * 10000 + t.month * 100u + t.day; }

void Count(GroupInfo& g, int64_t size) {
  g.visited += 1;
  g.loaded = AddSizes(g.loaded, size);
}

// Parses the lines of [p, end) as the reader cuts and parses them, adding the
// records and the verdicts to batch.
void ParseChunk(int format, const char* p, const char* end, ChunkBatch& batch, LineParser& parser) {
  uint32_t day = UINT32_MAX;
  LineRecord record;
  while (p < end) {
    const char* line = p;
    p = NextLineEnd(format, p, end);
    LineVerdict verdict = parser.Parse(line, p, record);
    batch.counts.Add(verdict);
    if (verdict != lvAccepted) continue;

    uint32_t host = batch.hosts.Intern(record.host);
    if (host == batch.hostCounts.size()) batch.hostCounts.push_back(GroupInfo{0, 0});
    Count(batch.hostCounts[host], record.size);
    uint32_t site = batch.sites.Intern(record.site);
    if (site == batch.siteCounts.size()) batch.siteCounts.push_back(GroupInfo{0, 0});
    Count(batch.siteCounts[site], record.size);
    uint32_t url = batch.urls.Append(record.url);

    uint32_t code = DayCodeOf(record.time);
    // Lines come in time order, so the last day found is nearly always the one.
    if (day == UINT32_MAX || batch.days[day].code != code) {
      auto it = std::find_if(batch.days.begin(), batch.days.end(), [code](const ChunkDay& d) { return d.code == code; });
      day = uint32_t(it - batch.days.begin());
      if (it == batch.days.end()) batch.days.push_back(ChunkDay{code, record.time, GroupInfo{0, 0}});
    }
    Count(batch.days[day].count, record.size);
    batch.lines.push_back(ChunkLine{host, site, url, record.time, record.size});
  }
}

// Each thread that allocates gets a heap arena of its own from the C
// library, and each arena reserves 64 MiB of address space whatever it holds:
// under a limit of address space (ulimit -v) the workers' arenas took the
// room the data needed. The workers share the heap instead; what they
// allocate is their batches, which are reused from chunk to chunk.
void ShareHeapArenas() {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_ARENA_MAX, 1); });
}

int WorkerCount(int wanted) {
  if (wanted > 0) return wanted;
  unsigned cores = std::thread::hardware_concurrency();
  return int(std::clamp(cores, 1u, 8u));
}

// The line counts on two lines, as the reader's progress text shows them.
std::string ProgressCounts(const LineCounts& counts) {
  std::string text = FormatLineCounts(counts);
  size_t open = text.find(" (");
  if (open != std::string::npos) text[open] = '\n';
  return text;
}

}  // namespace

// ---------------------------------------------------------------- the load

namespace {
struct Buffer {
  PodArray<char> data;
  size_t length = 0;
};
}  // namespace

struct ChunkLoad::Shared {
  ChunkLoadOptions options;
  ChunkMerge merge;  // a copy: the caller's frame may go
  int format = kFormatSquid;
  ReadOptions readOptions;
  size_t lineLimit = 0;  // LineLimit of the format

  // The input, read under readMutex in file order.
  std::mutex readMutex;
  LogStream* stream = nullptr;
  bool compressed = false;
  bool inputEnded = false;
  std::vector<char> carry;  // what follows the last cut: less than a line
  int64_t consumed = 0;     // bytes handed out in chunks
  int64_t chunksRead = 0;
  std::atomic<bool> stopping{false};  // ends the stream's waits

  // Everything below under mutex.
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<ChunkBatch>> idle;
  // Parsed batches waiting for their merge, chunk n at n % size: the chunks
  // read and not yet merged each hold a batch, so they never collide.
  std::vector<std::unique_ptr<ChunkBatch>> parsed;
  int64_t chunks = -1;  // the number of chunks once the input has ended
  int64_t nextMerge = 0;
  bool merging = false;
  int paused = 0;
  bool stop = false;
  bool outOfMemory = false;
  int running = 0;  // workers
  uint64_t records = 0;
  LineCounts counts;  // of the lines merged
  int64_t mergedEnd = 0;

  bool ReadChunk(Buffer& buffer, int64_t& index, int64_t& end);
  static void Work(const std::shared_ptr<Shared>& self);
};

ChunkLoad::ChunkLoad(WindowHandle owner, ZOperation& operation, PRPeriod& period, ChunkLoadOptions options)
    : owner_(owner), operation_(operation), period_(period), shared_(std::make_shared<Shared>()) {
  if (options.chunkBytes == 0) options.chunkBytes = 1;
  shared_->options = options;
}

ChunkLoad::~ChunkLoad() = default;

uint64_t ChunkLoad::Records() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->records;
}

LineCounts ChunkLoad::Counts() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->counts;
}

bool ChunkLoad::Finished() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->running == 0;
}

void ChunkLoad::Pause() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  ++shared_->paused;
  shared_->changed.wait(lock, [this] { return !shared_->merging; });
}

void ChunkLoad::Resume() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  --shared_->paused;
  shared_->changed.notify_all();
}

// The next chunk into buffer; false at the end of the input, with the number
// of chunks in index. end: where the source stands after the chunk, for the
// progress display (the bytes handed out, or the compressed bytes decoded).
bool ChunkLoad::Shared::ReadChunk(Buffer& buffer, int64_t& index, int64_t& end) {
  Shared& s = *this;
  std::lock_guard<std::mutex> lock(s.readMutex);
  if (s.carry.empty() && s.inputEnded) {
    index = s.chunksRead;
    return false;
  }
  if (!s.carry.empty()) std::memcpy(buffer.data.data(), s.carry.data(), s.carry.size());
  size_t length = s.carry.size();
  size_t want = std::max(s.options.chunkBytes, length + 1);
  size_t cut = 0;
  for (;;) {
    while (length < want && !s.inputEnded) {
      // End of input, a read error or a stop: the reader stops either way.
      size_t got = s.stream->Read(buffer.data.data() + length, want - length);
      if (got == 0)
        s.inputEnded = true;
      else
        length += got;
    }
    if (s.inputEnded) {
      cut = length;
      break;
    }
    // Cut where a line ends as the reader cuts it (a chunk always starts where a line does).
    cut = WholeLinesLength(s.format, buffer.data.data(), buffer.data.data() + length);
    if (cut > 0) break;
    want = length + s.lineLimit;  // not one whole piece yet
  }
  s.carry.assign(buffer.data.data() + cut, buffer.data.data() + length);
  if (cut == 0) {
    index = s.chunksRead;
    return false;
  }
  buffer.length = cut;
  s.consumed += int64_t(cut);
  end = s.compressed ? s.stream->SourcePosition() : s.consumed;
  index = s.chunksRead++;
  return true;
}

void ChunkLoad::Shared::Work(const std::shared_ptr<Shared>& self) {
  RunThreadStartHook();
  Shared& s = *self;
  Buffer buffer;
  std::unique_ptr<LineParser> parser;
  std::unique_lock<std::mutex> lock(s.mutex);
  try {
    buffer.data.Resize(s.options.chunkBytes + 2 * s.lineLimit);
    parser = std::make_unique<LineParser>(s.format, s.readOptions);
  } catch (const std::bad_alloc&) {
    s.outOfMemory = s.stop = true;
  }
  const int64_t ring = int64_t(s.parsed.size());
  while (!s.stop && !(s.chunks >= 0 && s.nextMerge == s.chunks)) {
    // Merging comes first: it frees a batch, and it is the part that must go in order.
    std::unique_ptr<ChunkBatch>& next = s.parsed[size_t(s.nextMerge % ring)];
    if (!s.paused && !s.merging && next) {
      std::unique_ptr<ChunkBatch> batch = std::move(next);
      s.merging = true;
      lock.unlock();
      bool merged = true;
      try {
        s.merge(*batch);
      } catch (const std::bad_alloc&) {
        merged = false;
      }
      lock.lock();
      s.merging = false;
      if (merged) {
        ++s.nextMerge;
        s.records += batch->lines.size();
        s.counts += batch->counts;
        s.mergedEnd = batch->end;
      } else {
        s.outOfMemory = s.stop = true;
      }
      batch->Clear();
      s.idle.push_back(std::move(batch));
      s.changed.notify_all();
      continue;
    }
    if (s.chunks < 0 && !s.idle.empty()) {
      std::unique_ptr<ChunkBatch> batch = std::move(s.idle.back());
      s.idle.pop_back();
      lock.unlock();
      int64_t index = -1, end = 0;
      bool got = false, fits = true;
      try {
        got = s.ReadChunk(buffer, index, end);
        if (got) {
          ParseChunk(s.format, buffer.data.data(), buffer.data.data() + buffer.length, *batch, *parser);
          batch->end = end;
        }
      } catch (const std::bad_alloc&) {
        fits = false;
      }
      lock.lock();
      if (got && fits) {
        s.parsed[size_t(index % ring)] = std::move(batch);
      } else {
        if (!fits)
          s.outOfMemory = s.stop = true;
        else if (s.chunks < 0)
          s.chunks = index;  // the input has ended
        batch->Clear();
        s.idle.push_back(std::move(batch));
      }
      s.changed.notify_all();
      continue;
    }
    s.changed.wait(lock);
  }
  --s.running;
  s.changed.notify_all();
}

ChunkLoadResult ChunkLoad::Run(LogStream& stream, const char* path, int format, const ReadOptions& options,
                               const ChunkMerge& merge) {
  ChunkLoadResult result;
  if (!path) path = "";
  Shared& s = *shared_;
  s.merge = merge;
  s.format = format;
  s.readOptions = options;
  s.lineLimit = LineLimit(format);
  s.stream = &stream;
  // The first bytes were peeked when the format was looked for: the
  // compression is known.
  s.compressed = stream.GetCompression() != cmNone;
  const int64_t length = stream.SourceSize();
  // The workers read; a wait for bytes gives up only when the load stops.
  stream.SetWaitHook([shared = shared_] { return !shared->stopping.load(std::memory_order_relaxed); });
  result.read.format = format;
  result.read.opened = true;
  result.read.device = stream.Device();
  result.read.inode = stream.Inode();

  ShareHeapArenas();
  int workers = WorkerCount(s.options.threads);
  std::vector<std::thread> threads;
  bool aborted = false;
  // The workers end before anything leaves here: an exception of the user
  // interface's, or a fault that the user chose to ignore.
  auto stopAll = [&s, &stream] {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
    s.stopping = true;
    stream.Stop();
    s.changed.notify_all();
  };
  auto watch = [&] {
    try {
      threads.reserve(size_t(workers));
      // A batch for each worker to parse into, and one more waiting for its merge.
      s.idle.reserve(size_t(workers) + 1);
      s.parsed.resize(size_t(workers) + 1);
      s.carry.reserve(s.lineLimit);  // what follows a cut is always less
      for (int i = 0; i < workers + 1; ++i) s.idle.push_back(std::make_unique<ChunkBatch>());
      operation_.EnableAbort(true);
      for (int i = 0; i < workers; ++i) {
        {
          std::lock_guard<std::mutex> lock(s.mutex);
          ++s.running;
        }
        try {
          threads.emplace_back([shared = shared_] { Shared::Work(shared); });
        } catch (...) {
          // No thread (out of memory or of threads): the ones there are do the work.
          std::lock_guard<std::mutex> lock(s.mutex);
          --s.running;
          if (threads.empty()) s.outOfMemory = s.stop = true;
          break;
        }
      }
    } catch (const std::bad_alloc&) {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.outOfMemory = s.stop = true;
      s.changed.notify_all();
    }

    for (;;) {
      uint64_t records;
      int64_t mergedEnd;
      LineCounts counts;
      {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.changed.wait_for(lock, std::chrono::milliseconds(10), [&s] { return s.running == 0; });
        if (s.running == 0) break;
        records = s.records;
        mergedEnd = s.mergedEnd;
        counts = s.counts;
      }
      ProcessPendingMessages();
      if (operation_.CheckAbort()) {
        // The merges wait while the user decides, so that Yes keeps what was
        // loaded when Abort was pressed.
        Pause();
        bool yes = false;
        try {
          yes = AskYesNo(owner_, "Terminate loading?");
        } catch (...) {
          Resume();
          throw;
        }
        if (yes) {
          stopAll();
          aborted = true;
        }
        Resume();
      }
      if (period_.Elapsed()) {
        // A plain file by the lines handed out, a compressed one by the
        // compressed bytes decoded.
        if (length > 0) {
          int percent = int(double(mergedEnd) * 100.0 / double(length));
          operation_.SetPercent(percent < 100 ? percent : 100);
        }
        operation_.SetText("Loading [%s]...\n\nLoaded: %" PRIu64 " items\n%s", path, records,
                           ProgressCounts(counts).c_str());
      }
    }
  };
  std::exception_ptr failed;
  try {
    if (!RunRecoverable(watch)) {
      // A fault here, and the user chose Ignore: the load ends as a stopped
      // one, with what the workers had merged, and the merges held by a
      // question the fault cut short go on no more.
      stopAll();
      aborted = true;
    }
  } catch (...) {
    failed = std::current_exception();
    stopAll();
  }
  for (std::thread& t : threads) t.join();
  stream.SetWaitHook(nullptr);
  if (failed) std::rethrow_exception(failed);

  result.records = s.records;
  result.read.counts = s.counts;
  result.read.compression = stream.GetCompression();
  result.read.stopped = aborted || (stream.Stopped() && !s.outOfMemory);
  if (s.outOfMemory)
    result.end = ChunkLoadEnd::kOutOfMemory;
  else if (aborted)
    result.end = ChunkLoadEnd::kAborted;
  if (!stream.Error().empty() && !result.read.stopped && !s.outOfMemory) {
    result.read.error = stream.Error();
    ErrorMessage(owner_, "Error reading source file:\n\"%s\"\nError: %s\n\nLoaded: %" PRIu64 " items", path,
                 result.read.error.c_str(), result.records);
  }
  s.idle.clear();
  s.parsed.clear();
  // The batches' room goes back to the system, not to the heap's free lists.
  malloc_trim(0);
  return result;
}
