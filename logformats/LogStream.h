#pragma once
// The bytes of a log as the readers see them, whatever holds them: a regular
// file, a pipe, a FIFO or standard input ("-"), read plain or decompressed
// while read when the first bytes are those of gzip, bzip2, xz or zstd.
//
// Compressed data is decoded on a thread of its own, a few blocks ahead of
// the reader, so decompression and parsing share the two cores. A source that
// has no bytes ready (a FIFO without a writer yet, a slow pipe) is waited for
// in steps of about 100 ms, calling the wait hook between steps so that the
// caller can pump its messages and poll its Abort button.
//
// One stream belongs to one thread; Stop() alone may be called from another
// thread or from a signal handler.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

enum Compression : uint8_t { cmNone, cmGzip, cmBzip2, cmXz, cmZstd };

// "gzip", "bzip2", "xz", "zstd"; "" for cmNone.
const char* CompressionName(Compression compression);
// The compression whose magic bytes begin bytes; cmNone when none does.
Compression DetectCompression(const void* bytes, size_t size);

// Called while the stream waits for bytes, about every 100 ms; answers false
// to give up, which ends the stream as stopped.
using StreamWaitHook = std::function<bool()>;

// The text of refusals and failures: "not a regular file" for a directory or
// a device given by name.
inline constexpr const char* kNotRegularFile = "not a regular file";

class LogStream {
 public:
  // The path that names standard input.
  static constexpr const char* kStandardInput = "-";

  // Opens path; "-" is standard input. Null with error set (the system's text,
  // or kNotRegularFile) when the source cannot be read. Only the first bytes
  // are read here (to recognise the compression): a FIFO without a writer
  // opens at once, and the first Read or Peek waits for one.
  static std::unique_ptr<LogStream> Open(const char* path, std::string& error);
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  // The hook called while waiting (none: wait without calling anything).
  void SetWaitHook(StreamWaitHook hook);

  // Up to size bytes of the log (decompressed); 0 at its end, and after an
  // error or a stop (Error() and Stopped() tell which). Blocks until at least
  // one byte is there or the stream ends.
  size_t Read(char* buffer, size_t size);
  // The next bytes without taking them: at least size of them unless the log
  // ends first (size up to 1 MiB). Valid until the next Read or Peek.
  std::string_view Peek(size_t size) { return Peek(size, size); }
  // Up to size of the next bytes, waiting only until atLeast of them are
  // there (or the log ends): a pipe's bytes as they come.
  std::string_view Peek(size_t size, size_t atLeast);

  // Ends the stream as stopped at the next Read or wait step. Safe from any
  // thread and from a signal handler.
  void Stop() { stop_.store(true, std::memory_order_relaxed); }
  bool Stopped() const { return stopped_; }

  // What ended the stream early: a read error, damaged or truncated
  // compressed data, a file that shrank while read. Empty while all is well
  // and at a normal end.
  const std::string& Error() const { return error_; }

  // Decompressed bytes handed out by Read.
  int64_t Position() const { return position_; }
  // Bytes of the source consumed so far (compressed bytes for a compressed
  // log); what progress is measured by.
  int64_t SourcePosition() const;
  // The source's size when opened; -1 when it has none (pipe, FIFO).
  int64_t SourceSize() const { return sourceSize_; }
  // SourcePosition as a percentage of SourceSize, 0..100; 0 without a size.
  int Percent() const;

  // Known once the first bytes were read (after the first Read or Peek).
  Compression GetCompression() const { return compression_; }
  const std::string& Path() const { return path_; }
  // A regular file (not a pipe, FIFO or terminal).
  bool IsRegularFile() const { return regular_; }
  // The file's identity (st_dev, st_ino), to tell a file loaded twice.
  dev_t Device() const { return device_; }
  ino_t Inode() const { return inode_; }

  // A plain regular file can also be read at any offset (for readers that
  // scan parts of a file in parallel); answers bytes read, 0 at the end, -1 on
  // an error. Not for compressed or piped sources (answers -1).
  bool CanReadAt() const { return regular_ && compression_ == cmNone; }
  ssize_t ReadAt(int64_t offset, char* buffer, size_t size) const;

  // Parts of the implementation.
  class Source;
  class Decoder;
  class Pipeline;

 private:
  LogStream() = default;

  size_t Fill(char* buffer, size_t size);
  void SetError(const std::string& text);
  // At the end of a regular file: reports it when it is shorter than it was.
  void CheckShrink();

  std::string path_;
  int fd_ = -1;
  bool standardInput_ = false;
  bool regular_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int64_t sourceSize_ = -1;
  Compression compression_ = cmNone;
  std::unique_ptr<Source> source_;
  std::unique_ptr<Pipeline> pipeline_;  // decompression thread, for compressed logs
  bool started_ = false;                // the first bytes were read (compression known)
  std::string held_;                    // first bytes of a plain log not yet handed to Fill's caller
  std::string peeked_;                  // taken from the source, not yet handed out
  size_t peekedAt_ = 0;
  int64_t position_ = 0;
  std::string error_;
  bool stopped_ = false;
  bool ended_ = false;
  std::atomic<bool> stop_{false};
  StreamWaitHook wait_;
};
