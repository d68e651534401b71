#pragma once
// Files written whole or not at all, and never through a symbolic link the
// program did not meet where it started.
//
// A replacement goes into a new file beside its target ("NAME.tmp-PID-N",
// created with O_EXCL | O_NOFOLLOW, so nothing planted under that name is
// written through), is flushed to the disk and renamed over the target only
// when everything was written. Whatever stands at the target then, a planted
// link included, is replaced itself; the file such a link names is never
// touched. A link that was already there at start is the user's: it is
// followed, and the file it names replaced, only while it still names the
// same file (device and inode). A writer with no start of its own (an export,
// a saved report) follows no link at all.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// What stood at a path when a writer first looked at it.
struct FileIdentity {
  bool known = false;    // looked at
  bool link = false;     // a symbolic link stood there
  bool regular = false;  // a regular file stood there, or the link named one
  dev_t dev = 0;         // of that regular file
  ino_t ino = 0;
};

// What stands at path now. Async-signal-safe.
FileIdentity IdentifyFile(const char* path);

enum class ReplaceResult {
  rrOk,
  rrNotRegular,   // a folder, FIFO, device or socket, or the user's link names one or nothing
  rrLinkChanged,  // the user's link names another file than it did at start
  rrFailed,       // any other failure of the system (errno, Error())
};

// The steps of a replacement, in order; the bytes are written in pieces of
// at most kReplaceWritePiece, one write step each.
enum class ReplaceStep { rsCreate, rsWrite, rsSync, rsClose, rsRename };
inline constexpr size_t kReplaceWritePiece = 64 * 1024;

// Test seam: asked before every step of every AtomicFile; true makes that
// step fail as the system call would (EIO). An empty hook removes it.
void SetReplaceFaultHook(std::function<bool(ReplaceStep step)> hook);

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the new file beside the target. seen is what stood at path at
  // start (not known yet: what stands there now counts as the start); null:
  // no link is followed, one at path is replaced.
  // Leftovers of replacements of the same target whose process is gone are
  // removed first. False with Result() and Error() set when it cannot start.
  bool Open(const std::string& path, FileIdentity* seen = nullptr);
  // Buffered; false once any write failed (the first error is kept).
  bool Write(std::string_view bytes);
  // Flushes, syncs and renames the new file over the target; false with
  // Error() set, the target unchanged, when any step failed. Afterwards the
  // seen given to Open names the new file.
  bool Commit();
  // Removes the new file; the target stays as it was.
  void Discard();

  ReplaceResult Result() const { return result_; }
  // The reason of the first failure, "" when none.
  const std::string& Error() const { return error_; }
  const std::string& TempPath() const { return temp_; }

 private:
  bool Flush();
  bool Fail(const char* step);
  bool Refuse(ReplaceResult result, const char* why);

  int fd_ = -1;
  FileIdentity* seen_ = nullptr;
  bool followed_ = false;  // the target is the file the user's link names
  std::string target_;
  std::string temp_;
  std::string buffer_;
  std::string error_;
  ReplaceResult result_ = ReplaceResult::rrOk;
};

// The same steps for the crash path, async-signal-safe (no allocation, no
// locks). Creates "TARGET.tmp-PID-N" beside target into temp (size bytes);
// -1 on failure. CommitReplacement closes fd, renames temp over target (what
// stands there, a link included, is replaced) and answers whether it did; on
// failure temp is removed. sync: the bytes and the rename reach the disk first.
int CreateReplacement(const char* target, char* temp, size_t size, mode_t mode);
bool CommitReplacement(int fd, const char* temp, const char* target, bool sync);
// A new empty file in target's place, open for appending: created beside it
// and renamed over whatever stands there (a link is replaced, never
// followed). -1 on failure, target as it was. Async-signal-safe.
int ReplaceWithNewFile(const char* target, mode_t mode);

// For a writer that appends to a file and comes back to it (a split output).
// The first time (seen not known) a missing file is created new, exclusively
// and never through a link; an existing one is opened as it is, a link the
// user made followed; seen then holds what was found. Later opens reach that
// same file or nothing: -1 with ELOOP where a link stands that was not there,
// or where the user's link names another file now. A file gone meanwhile is
// created new again. -1 with errno on any other failure.
int OpenForAppend(const char* path, FileIdentity& seen, mode_t mode = 0666);

// Removes "NAME.tmp-PID-N" files beside target whose process is gone: only
// regular files; failures are ignored, errno is kept.
void RemoveReplacementLeftovers(const std::string& target);

}  // namespace platform
