#include "ChunkLoader.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <system_error>
#include <new>
#include <thread>

#include "Errors.h"
#include "MessagePump.h"
#include "Questions.h"
#include "SquidReader.h"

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
  end = 0;
}

namespace {

uint32_t DayCodeOf(const TimeInfo& t) { return uint32_t(t.year) * 10000 + t.month * 100u + t.day; }

void Count(GroupInfo& g, int64_t size) {
  g.visited += 1;
  g.loaded += size;
}

// Parses the pieces of [p, end) as the reader would, adding the records to batch.
void ParseChunk(const char* p, const char* end, ChunkBatch& batch, LocalTimeCache& times, UrlInfo& record) {
  uint32_t day = UINT32_MAX;
  while (p < end) {
    size_t window = std::min(size_t(end - p), size_t(kSquidPieceSize));
    const void* nl = std::memchr(p, '\n', window);
    const char* pieceEnd = nl ? static_cast<const char*>(nl) + 1 : p + window;
    const char* piece = p;
    p = pieceEnd;
    if (!ParseSquidLine(piece, pieceEnd, record, times)) continue;

    uint32_t host = batch.hosts.Intern({record.host.Text(), size_t(record.host.Length())});
    if (host == batch.hostCounts.size()) batch.hostCounts.push_back(GroupInfo{0, 0});
    Count(batch.hostCounts[host], record.size);
    uint32_t site = batch.sites.Intern({record.site.Text(), size_t(record.site.Length())});
    if (site == batch.siteCounts.size()) batch.siteCounts.push_back(GroupInfo{0, 0});
    Count(batch.siteCounts[site], record.size);
    uint32_t url = batch.urls.Append({record.url.Text(), size_t(record.url.Length())});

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

int WorkerCount(int wanted) {
  if (wanted > 0) return wanted;
  unsigned cores = std::thread::hardware_concurrency();
  return int(std::clamp(cores, 1u, 8u));
}

}  // namespace

bool CanLoadInChunks(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// ---------------------------------------------------------------- the load

struct ChunkLoad::Buffer {
  PodArray<char> data;
  size_t length = 0;
};

struct ChunkLoad::Shared {
  const ChunkMerge* merge = nullptr;

  // The input, read under readMutex in file order.
  std::mutex readMutex;
  int fd = -1;
  bool inputEnded = false;
  std::vector<char> carry;  // what follows the last cut: less than a piece
  int64_t consumed = 0;     // bytes handed out in chunks
  int64_t chunksRead = 0;

  // Everything below under mutex.
  std::mutex mutex;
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
  int64_t mergedEnd = 0;
};

ChunkLoad::ChunkLoad(WindowHandle owner, ZOperation& operation, PRPeriod& period, ChunkLoadOptions options)
    : owner_(owner), operation_(operation), period_(period), options_(options), shared_(std::make_unique<Shared>()) {
  if (options_.chunkBytes == 0) options_.chunkBytes = 1;
}

ChunkLoad::~ChunkLoad() = default;

uint64_t ChunkLoad::Records() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->records;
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
// of chunks in index.
bool ChunkLoad::ReadChunk(Buffer& buffer, int64_t& index, int64_t& end) {
  Shared& s = *shared_;
  std::lock_guard<std::mutex> lock(s.readMutex);
  if (s.carry.empty() && s.inputEnded) {
    index = s.chunksRead;
    return false;
  }
  if (!s.carry.empty()) std::memcpy(buffer.data.data(), s.carry.data(), s.carry.size());
  size_t length = s.carry.size();
  size_t want = std::max(options_.chunkBytes, length + 1);
  size_t cut = 0;
  for (;;) {
    while (length < want && !s.inputEnded) {
      ssize_t got = read(s.fd, buffer.data.data() + length, want - length);
      if (got < 0 && errno == EINTR) continue;
      // End of input, or a read error: stop either way, as the reader does.
      if (got <= 0)
        s.inputEnded = true;
      else
        length += size_t(got);
    }
    if (s.inputEnded) {
      cut = length;
      break;
    }
    // Cut where a piece ends: after the last line end, plus the whole pieces
    // of the line that follows it (a chunk always starts where a piece does).
    const void* nl = memrchr(buffer.data.data(), '\n', length);
    size_t lineStart = nl ? size_t(static_cast<const char*>(nl) - buffer.data.data()) + 1 : 0;
    cut = lineStart + (length - lineStart) / kSquidPieceSize * kSquidPieceSize;
    if (cut > 0) break;
    want = length + kSquidPieceSize;  // not one whole piece yet
  }
  s.carry.assign(buffer.data.data() + cut, buffer.data.data() + length);
  if (cut == 0) {
    index = s.chunksRead;
    return false;
  }
  buffer.length = cut;
  s.consumed += int64_t(cut);
  end = s.consumed;
  index = s.chunksRead++;
  return true;
}

void ChunkLoad::Work() {
  Shared& s = *shared_;
  Buffer buffer;
  LocalTimeCache times;
  std::unique_ptr<UrlInfo> record;
  std::unique_lock<std::mutex> lock(s.mutex);
  try {
    buffer.data.Resize(options_.chunkBytes + 2 * size_t(kSquidPieceSize));
    record = std::make_unique<UrlInfo>();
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
        (*s.merge)(*batch);
      } catch (const std::bad_alloc&) {
        merged = false;
      }
      lock.lock();
      s.merging = false;
      if (merged) {
        ++s.nextMerge;
        s.records += batch->lines.size();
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
        got = ReadChunk(buffer, index, end);
        if (got) {
          ParseChunk(buffer.data.data(), buffer.data.data() + buffer.length, *batch, times, *record);
          batch->end = end;
        }
      } catch (const std::bad_alloc&) {
        fits = false;
      }
      lock.lock();
      if (got && fits) {
        s.parsed[size_t(index % ring)] = std::move(batch);
      } else {
        if (!fits) s.outOfMemory = s.stop = true;
        else if (s.chunks < 0) s.chunks = index;  // the input has ended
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

ChunkLoadResult ChunkLoad::Run(const char* path, const ChunkMerge& merge) {
  ChunkLoadResult result;
  if (!path) path = "";
  Shared& s = *shared_;
  s.fd = open(path, O_RDONLY | O_CLOEXEC);
  if (s.fd < 0) {
    ErrorMessage(owner_, "Error opening source file:\n\"%s\"\nError: %s", path, ErrorText(kErrCurrent));
    result.end = ChunkLoadEnd::kOpenFailed;
    return result;
  }
  struct stat st;
  int64_t length = fstat(s.fd, &st) == 0 ? int64_t(st.st_size) : 0;
  posix_fadvise(s.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  s.merge = &merge;

  int workers = WorkerCount(options_.threads);
  std::vector<std::thread> threads;
  bool aborted = false;
  try {
    threads.reserve(size_t(workers));
    // A batch for each worker to parse into, and one more waiting for its merge.
    s.idle.reserve(size_t(workers) + 1);
    s.parsed.resize(size_t(workers) + 1);
    s.carry.reserve(size_t(kSquidPieceSize));  // what follows a cut is always less
    for (int i = 0; i < workers + 1; ++i) s.idle.push_back(std::make_unique<ChunkBatch>());
    operation_.EnableAbort(true);
    for (int i = 0; i < workers; ++i) {
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.running;
      }
      try {
        threads.emplace_back([this] { Work(); });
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

  // The workers end before anything leaves here, an exception of the user
  // interface's included.
  std::exception_ptr failed;
  try {
    for (;;) {
      uint64_t records;
      int64_t mergedEnd;
      {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.changed.wait_for(lock, std::chrono::milliseconds(10), [&s] { return s.running == 0; });
        if (s.running == 0) break;
        records = s.records;
        mergedEnd = s.mergedEnd;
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
          std::lock_guard<std::mutex> lock(s.mutex);
          s.stop = true;
          aborted = true;
        }
        Resume();
      }
      if (period_.Elapsed()) {
        // A file that grew since it was opened would pass 100.
        int percent = length > 0 ? int(double(mergedEnd) * 100.0 / double(length)) : 0;
        operation_.SetPercent(percent < 100 ? percent : 100);
        operation_.SetText("Loading [%s]...\n\nLoaded: %" PRIu64 " items", path, records);
      }
    }
  } catch (...) {
    failed = std::current_exception();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = true;
    s.changed.notify_all();
  }
  for (std::thread& t : threads) t.join();
  if (failed) {
    close(s.fd);
    s.fd = -1;
    std::rethrow_exception(failed);
  }
  close(s.fd);
  s.fd = -1;
  result.records = s.records;
  if (s.outOfMemory)
    result.end = ChunkLoadEnd::kOutOfMemory;
  else if (aborted)
    result.end = ChunkLoadEnd::kAborted;
  s.idle.clear();
  s.parsed.clear();
  // The batches' room goes back to the system, not to the heap's free lists.
  malloc_trim(0);
  return result;
}
