#pragma once
// A file written whole or not at all: the bytes go into a new file beside the
// target, which is flushed to the disk and renamed over the target only when
// everything was written. Until Commit the target stays as it was; a writer
// dropped without Commit, or a failed one, removes its new file.
#include <cstddef>
#include <string>
#include <string_view>

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the new file beside path. A symbolic link at path keeps itself
  // and the file it names is replaced; anything but a regular file there is
  // refused. False with Error() set when it cannot start.
  bool Open(const std::string& path);
  // Buffered; false once any write failed (the first error is kept).
  bool Write(std::string_view bytes);
  // Flushes, syncs and renames the new file over the target; false with
  // Error() set, the target unchanged, when any step failed.
  bool Commit();
  // Removes the new file; the target stays as it was.
  void Discard();

  // The system's reason for the first failure, "" when none.
  const std::string& Error() const { return error_; }
  const std::string& TempPath() const { return temp_; }

 private:
  bool Flush();
  bool Fail(const char* step);

  int fd_ = -1;
  std::string target_;
  std::string temp_;
  std::string buffer_;
  std::string error_;
};
