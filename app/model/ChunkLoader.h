#pragma once
// Loads a Squid log (native, common or combined) on every core. The stream is
// read in chunks cut where the reader's lines end, each chunk is parsed on a
// worker thread (a LineParser of its own) into a batch of chunk-local texts
// and counts, and the batches are handed to a merge callback one at a time,
// in file order. So the callback sees exactly what one sequential pass would
// hand over, in the same order, only a chunk at a time; the line counts are
// the reader's too.
//
// The calling thread keeps the user interface alive meanwhile: it pumps
// messages, polls Abort (asking "Terminate loading?" with the merges held),
// and shows the progress the reader shows.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "LogReading.h"
#include "LogRecord.h"
#include "LogStream.h"
#include "NameTree.h"
#include "TextPool.h"

// The distinct texts of one chunk, ids in order of first appearance.
class LocalTexts {
 public:
  void Clear();
  uint32_t Intern(std::string_view text);
  // Adds text without looking for it: for texts that seldom repeat in a chunk.
  uint32_t Append(std::string_view text);
  uint32_t Count() const { return uint32_t(texts_.size()); }
  std::string_view View(uint32_t id) const { return {chars_.data() + texts_[id].offset, texts_[id].length}; }
  uint64_t Hash(uint32_t id) const { return texts_[id].hash; }
  // Characters of all texts together.
  size_t Bytes() const { return chars_.size(); }

 private:
  struct Text {
    uint64_t hash;
    uint32_t offset;
    uint32_t length;
  };
  void Grow();
  std::vector<Text> texts_;
  std::vector<char> chars_;
  std::vector<uint32_t> slots_;  // id + 1, 0 for an empty slot
  size_t mask_ = 0;
};

// One accepted line of a chunk, its texts by local id (the URL's is the
// line's number: URLs seldom repeat within a chunk).
struct ChunkLine {
  uint32_t host, site, url;
  TimeInfo time;
  int64_t size;
};

// One day of a chunk: its "%d-%m-%Y" key is made from the first time seen.
struct ChunkDay {
  uint32_t code;  // year * 10000 + month * 100 + day
  TimeInfo first;
  GroupInfo count;
};

// What one chunk holds. Local ids number the hosts and sites in order of
// first appearance, which is also the order in which the chunk first counts
// them; days the same. URLs are kept one per line.
struct ChunkBatch {
  LocalTexts hosts, sites, urls;
  std::vector<GroupInfo> hostCounts, siteCounts;  // by local id
  std::vector<ChunkDay> days;
  std::vector<ChunkLine> lines;
  LineCounts counts;   // every line of the chunk
  int64_t end = 0;     // where the source stood after the chunk (progress)

  void Clear();
};

// How a load ended.
enum class ChunkLoadEnd {
  kDone,         // the whole input, or what a read error left of it
  kAborted,      // the user answered Yes to "Terminate loading?", or a fault
                 // while Run watched the workers was ignored
  kOutOfMemory,  // a parse or a merge ran out of memory; what was merged stays
};

struct ChunkLoadResult {
  ChunkLoadEnd end = ChunkLoadEnd::kDone;
  uint64_t records = 0;  // records merged
  ReadResult read;       // as the reader answers it, the counts of the lines merged
};

struct ChunkLoadOptions {
  int threads = 0;                  // workers; 0: one per core
  size_t chunkBytes = size_t(2) << 20;
};

// Merges one batch into the caller's store. Called on a worker thread, never
// twice at once, batches in file order. It may throw std::bad_alloc, having
// merged nothing of that batch; the load then ends there.
using ChunkMerge = std::function<void(const ChunkBatch& batch)>;

// One chunked load. What the workers use lives apart from the object and
// from the caller's frames. Run is a recovery point of its own (Recovery.h):
// a fault while it watches the workers, then Ignore, stops them and ends the
// load as Abort does, before anything else runs.
class ChunkLoad {
 public:
  ChunkLoad(WindowHandle owner, ZOperation& operation, PRPeriod& period, ChunkLoadOptions options);
  ~ChunkLoad();
  ChunkLoad(const ChunkLoad&) = delete;
  ChunkLoad& operator=(const ChunkLoad&) = delete;

  // Reads stream (opened, nothing taken from it yet) as format (Squid native
  // or combined) under options, merging every batch through merge; path names
  // it in messages. Runs on the user-interface thread and returns when the
  // load has ended; no worker is left running, whatever ended it.
  ChunkLoadResult Run(LogStream& stream, const char* path, int format, const ReadOptions& options,
                      const ChunkMerge& merge);

  // Records merged so far, and the counts of their lines (also after Run
  // ended with an exception).
  uint64_t Records() const;
  LineCounts Counts() const;
  // Whether its workers have all ended (or never started).
  bool Finished() const;

  // Holds the merges (a merge under way finishes first) until Resume; the
  // caller may then change the store. Nests. For the thread that called Run,
  // from inside the messages it pumps.
  void Pause();
  void Resume();

 private:
  struct Shared;

  WindowHandle owner_;
  ZOperation& operation_;
  PRPeriod& period_;
  std::shared_ptr<Shared> shared_;
};
