#pragma once
// Follows logs that grow: hands out the whole lines appended to each followed
// file since it was read, and goes on across rotation.
//
// A followed file is read from an offset (where an earlier read stopped, at a
// line start) by its open descriptor; the path is looked at again on every
// pass. Rotation:
//   - rename + create (logrotate's "create", Squid's -k rotate): the moved
//     file is read on to its end (the writer keeps writing to it until it
//     reopens), tagged with its new name, and the file that takes the path is
//     read from its start once the moved one is done with;
//   - a moved file compressed afterwards: the descriptor still reads the
//     plain bytes, so the rest of its lines come once, then the new file's;
//   - copytruncate (the file shrinks below what was read, or is rewritten in
//     place): the lines that were not read yet are taken from the copy (a
//     sibling whose first bytes and bytes before the offset are those read;
//     plain or compressed), then the file is read again from its start;
//   - a file deleted (reported once; a writer that still has it open may go
//     on writing, and its lines still come) or replaced by another with the
//     same name.
// Pipes, FIFOs and "-" hand out their lines as they arrive.
//
// Changes are noticed with inotify where the system has it (a watch on the
// folder of each file), with a pass every second as well for what inotify
// cannot see (a file moved to another folder, a deleted file written to, a
// network file system); without inotify, by a pass every pollMs.
//
// One follower belongs to one thread. The caller drives it from its event
// loop: Poll(0) whenever Fd() is readable (a socket notifier, poll(2)), or
// Poll(timeout) in a loop of its own.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What has been read of a file: its identity and the offset of the first byte
// not handed out. For a pipe: device and inode 0, the bytes handed out.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t offset = 0;
  // The CRC-32 of the up to kIdentityCheckBytes bytes before offset, which
  // tells a file that got the inode of a deleted one; 0: not known (Add then
  // trusts device and inode alone).
  uint32_t check = 0;

  bool operator==(const FileIdentity&) const = default;
};

inline constexpr size_t kIdentityCheckBytes = 512;

// FileIdentity::offset for Add: the end of the file's last whole line.
inline constexpr int64_t kFollowFromEnd = -1;

enum FollowKind : uint8_t {
  fkLines,      // whole new lines of a file
  fkRotated,    // the followed file was moved away from its path; its own
                // further lines still come (path: its new name, "" when it
                // cannot be found); the file that takes the path is read from
                // its start
  fkReplaced,   // the followed file was deleted and another file took its
                // path; the new one is read from its start
  fkTruncated,  // the followed file shrank below what was read (or was
                // rewritten); read again from its start. path: the copy the
                // unread rest of the old content is taken from, "" when none
  fkVanished,   // the path names no file any more and the file is deleted;
                // reported once, until a file is there again (fkReplaced)
  fkEnded,      // a pipe, FIFO or standard input ended; nothing more comes
  fkFailed,     // a file could not be opened or read (detail: the system's
                // text); reported once, tried again on later passes
};

// One thing that happened, in the order things happened.
struct FollowItem {
  FollowKind kind = fkLines;
  int source = -1;      // what Add answered
  std::string path;     // fkLines: the file the lines came from (the followed
                        // path, or the name a rotated file or copy has)
  FileIdentity file;    // fkLines: the file read and the offset just past the
                        // lines; an event: the file followed until then
  std::string text;     // fkLines: the lines, each ending in a line feed, or
                        // cut at lineLimit bytes as the readers cut them; the
                        // last line of a file that is done with may lack one
  int64_t lines = 0;    // fkLines: how many lines text holds
  std::string detail;   // an event's explanation (the system's text, sizes)
};

class LogFollower {
 public:
  struct Options {
    // The longest line handed out whole; a longer one comes in pieces of this
    // many bytes (LineLimit of the format read).
    size_t lineLimit = 64 * 1024;
    // Watch with inotify (when the system has it).
    bool useInotify = true;
    // The pass interval without inotify, and with it (for what it misses).
    int pollMs = 250;
    int safetyPollMs = 1000;
    // A moved file the writer may still write to is let go this long after it
    // last grew, unless the file at the path grew first (the writer moved on).
    int retireQuietMs = 10000;
    // Bytes read of one file in one pass (at least lineLimit), so that a pass
    // stays short; more is read in the next pass, which Fd() asks for at once.
    size_t passBytes = 4 << 20;
  };

  LogFollower();
  explicit LogFollower(const Options& options);
  ~LogFollower();
  LogFollower(const LogFollower&) = delete;
  LogFollower& operator=(const LogFollower&) = delete;

  // Follows path: a plain regular file from `from` (device and inode of the
  // file read before, 0 and 0 for whatever file is at the path; the offset
  // where that read stopped, at a line start, or kFollowFromEnd), or a pipe, a
  // FIFO, or "-" (standard input) from what comes next. When the path names
  // another file than `from` (it was rotated meanwhile), the file read before
  // is looked for among its siblings and read on; when it is gone, or its
  // bytes before the offset do not give from.check, the file at the path is
  // read from its start (fkReplaced). Answers the source's number, or -1 with
  // error set.
  int Add(const std::string& path, const FileIdentity& from, std::string& error);
  // Stops following a source.
  void Remove(int source);
  // Sources followed (not removed, not ended).
  int Count() const;

  // What has been read of the file now at the source's path (or of the pipe);
  // lines of a moved file or a copy carry their own identity in their items.
  FileIdentity Identity(int source) const;
  const std::string& Path(int source) const;

  // Readable when Poll has something to do.
  int Fd() const;
  bool UsesInotify() const;

  // Looks at every source and appends what happened to out; when nothing did,
  // waits up to timeoutMs (0: not at all, -1: as long as it takes) for a
  // change and looks again. Answers the items appended.
  size_t Poll(int timeoutMs, std::vector<FollowItem>& out);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// "lines", "rotated", "replaced", "truncated", "vanished", "ended", "failed".
const char* FollowKindName(FollowKind kind);
