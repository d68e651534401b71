#include "LogStream.h"

#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitStepMs = 100;
constexpr size_t kSourceBlock = 256 * 1024;  // compressed bytes read at a time
constexpr size_t kOutputBlock = 256 * 1024;  // decompressed bytes handed over at a time
constexpr size_t kBlocksAhead = 8;           // how far the decompression thread may run ahead
constexpr size_t kPeekLimit = 1 << 20;

std::string SystemText(int error) { return strerror(error); }

bool StartsWith(const unsigned char* p, size_t n, std::initializer_list<unsigned char> magic) {
  if (n < magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), p);
}

}  // namespace

const char* CompressionName(Compression compression) {
  switch (compression) {
    case cmGzip: return "gzip";
    case cmBzip2: return "bzip2";
    case cmXz: return "xz";
    case cmZstd: return "zstd";
    default: return "";
  }
}

Compression DetectCompression(const void* bytes, size_t size) {
  auto* p = static_cast<const unsigned char*>(bytes);
  if (StartsWith(p, size, {0x1f, 0x8b})) return cmGzip;
  if (StartsWith(p, size, {'B', 'Z', 'h'}) && size >= 4 && p[3] >= '1' && p[3] <= '9') return cmBzip2;
  if (StartsWith(p, size, {0xFD, '7', 'z', 'X', 'Z', 0x00})) return cmXz;
  if (StartsWith(p, size, {0x28, 0xB5, 0x2F, 0xFD})) return cmZstd;
  return cmNone;
}

// ---------------------------------------------------------------- source

// The raw bytes of the file descriptor. Pipes, FIFOs and terminals are polled
// in steps, so that a reader waiting for them can give up.
class LogStream::Source {
 public:
  enum : ssize_t { kTimedOut = -2, kFailed = -1 };

  Source(int fd, bool regular) : fd_(fd), regular_(regular) {}

  // Bytes read (> 0), 0 at the end, kFailed (error() set) or kTimedOut when
  // nothing came within one wait step.
  ssize_t Read(char* buffer, size_t size) {
    for (;;) {
      if (!regular_) {
        pollfd p{fd_, POLLIN, 0};
        int r = poll(&p, 1, kWaitStepMs);
        if (r < 0 && errno != EINTR) return Fail(errno);
        if (r <= 0) return kTimedOut;  // EINTR too: let the caller look at its stop flag
      }
      ssize_t n = ::read(fd_, buffer, size);
      if (n > 0) {
        consumed_.fetch_add(n, std::memory_order_relaxed);
        return n;
      }
      if (n == 0) return 0;
      if (errno == EINTR) return kTimedOut;
      if (errno == EAGAIN) continue;
      return Fail(errno);
    }
  }
  int64_t Consumed() const { return consumed_.load(std::memory_order_relaxed); }
  const std::string& Error() const { return error_; }

 private:
  ssize_t Fail(int error) {
    error_ = SystemText(error);
    return kFailed;
  }
  int fd_;
  bool regular_;
  std::atomic<int64_t> consumed_{0};
  std::string error_;
};

// ---------------------------------------------------------------- decoders

class LogStream::Decoder {
 public:
  enum State { dsMore, dsEnd, dsError };
  virtual ~Decoder() = default;
  // Decodes from in into out; consumed and produced are set.
  virtual State Decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, size_t& consumed,
                       size_t& produced) = 0;
  // Makes ready for another member (concatenated archives).
  virtual void Restart() = 0;
  const std::string& Error() const { return error_; }

  static std::unique_ptr<Decoder> Make(Compression compression);

 protected:
  std::string error_;
};

namespace {

class GzipDecoder final : public LogStream::Decoder {
 public:
  GzipDecoder() {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit2(&z_, 15 + 16) == Z_OK;
  }
  ~GzipDecoder() override {
    if (ok_) inflateEnd(&z_);
  }
  State Decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, size_t& consumed,
               size_t& produced) override {
    if (!ok_) return Fail("the gzip decoder could not start");
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = uInt(std::min<size_t>(inSize, UINT32_MAX));
    z_.next_out = out;
    z_.avail_out = uInt(std::min<size_t>(outSize, UINT32_MAX));
    int r = inflate(&z_, Z_NO_FLUSH);
    consumed = size_t(z_.next_in - in);
    produced = size_t(z_.next_out - out);
    if (r == Z_STREAM_END) return dsEnd;
    if (r == Z_OK || r == Z_BUF_ERROR) return dsMore;
    return Fail(std::string("the gzip data is damaged (") + (z_.msg ? z_.msg : "error " + std::to_string(r)) + ")");
  }
  void Restart() override { inflateReset(&z_); }

 private:
  State Fail(const std::string& text) {
    error_ = text;
    return dsError;
  }
  z_stream z_;
  bool ok_ = false;
};

class Bzip2Decoder final : public LogStream::Decoder {
 public:
  Bzip2Decoder() { Start(); }
  ~Bzip2Decoder() override { Stop(); }
  State Decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, size_t& consumed,
               size_t& produced) override {
    if (!ok_) {
      error_ = "the bzip2 decoder could not start";
      return dsError;
    }
    b_.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
    b_.avail_in = unsigned(std::min<size_t>(inSize, UINT32_MAX));
    b_.next_out = reinterpret_cast<char*>(out);
    b_.avail_out = unsigned(std::min<size_t>(outSize, UINT32_MAX));
    int r = BZ2_bzDecompress(&b_);
    consumed = size_t(reinterpret_cast<uint8_t*>(b_.next_in) - in);
    produced = size_t(reinterpret_cast<uint8_t*>(b_.next_out) - out);
    if (r == BZ_STREAM_END) return dsEnd;
    if (r == BZ_OK) return dsMore;
    error_ = r == BZ_MEM_ERROR ? "not enough memory to decompress the bzip2 data"
                               : "the bzip2 data is damaged (error " + std::to_string(r) + ")";
    return dsError;
  }
  void Restart() override {
    Stop();
    Start();
  }

 private:
  void Start() {
    std::memset(&b_, 0, sizeof b_);
    ok_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
  }
  void Stop() {
    if (ok_) BZ2_bzDecompressEnd(&b_);
    ok_ = false;
  }
  bz_stream b_;
  bool ok_ = false;
};

class XzDecoder final : public LogStream::Decoder {
 public:
  XzDecoder() { Start(); }
  ~XzDecoder() override { lzma_end(&s_); }
  State Decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, size_t& consumed,
               size_t& produced) override {
    if (!ok_) {
      error_ = "the xz decoder could not start";
      return dsError;
    }
    s_.next_in = in;
    s_.avail_in = inSize;
    s_.next_out = out;
    s_.avail_out = outSize;
    lzma_ret r = lzma_code(&s_, LZMA_RUN);
    consumed = size_t(s_.next_in - in);
    produced = size_t(s_.next_out - out);
    switch (r) {
      case LZMA_OK:
      case LZMA_BUF_ERROR:
        return dsMore;
      case LZMA_STREAM_END:
        return dsEnd;
      case LZMA_MEM_ERROR:
        error_ = "not enough memory to decompress the xz data";
        return dsError;
      case LZMA_FORMAT_ERROR:
        error_ = "the xz data is damaged (not in the xz format)";
        return dsError;
      case LZMA_OPTIONS_ERROR:
        error_ = "the xz data uses options this program does not support";
        return dsError;
      default:
        error_ = "the xz data is damaged (error " + std::to_string(int(r)) + ")";
        return dsError;
    }
  }
  void Restart() override {
    lzma_end(&s_);
    Start();
  }

 private:
  void Start() {
    s_ = LZMA_STREAM_INIT;
    ok_ = lzma_stream_decoder(&s_, UINT64_MAX, 0) == LZMA_OK;
  }
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool ok_ = false;
};

class ZstdDecoder final : public LogStream::Decoder {
 public:
  ZstdDecoder() : d_(ZSTD_createDCtx()) {}
  ~ZstdDecoder() override { ZSTD_freeDCtx(d_); }
  State Decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, size_t& consumed,
               size_t& produced) override {
    if (!d_) {
      error_ = "the zstd decoder could not start";
      return dsError;
    }
    ZSTD_inBuffer i{in, inSize, 0};
    ZSTD_outBuffer o{out, outSize, 0};
    size_t r = ZSTD_decompressStream(d_, &o, &i);
    consumed = i.pos;
    produced = o.pos;
    if (ZSTD_isError(r)) {
      error_ = std::string("the zstd data is damaged (") + ZSTD_getErrorName(r) + ")";
      return dsError;
    }
    // 0: a frame is done and all of it handed out.
    return r == 0 ? dsEnd : dsMore;
  }
  void Restart() override { ZSTD_DCtx_reset(d_, ZSTD_reset_session_only); }

 private:
  ZSTD_DCtx* d_;
};

// Whether bytes can start another member of an archive of this compression
// (zstd also has skippable frames).
bool MemberStart(Compression c, const unsigned char* p, size_t n) {
  if (DetectCompression(p, n) == c) return true;
  return c == cmZstd && n >= 4 && (p[0] & 0xF0) == 0x50 && p[1] == 0x2A && p[2] == 0x4D && p[3] == 0x18;
}

}  // namespace

std::unique_ptr<LogStream::Decoder> LogStream::Decoder::Make(Compression compression) {
  switch (compression) {
    case cmGzip: return std::make_unique<GzipDecoder>();
    case cmBzip2: return std::make_unique<Bzip2Decoder>();
    case cmXz: return std::make_unique<XzDecoder>();
    case cmZstd: return std::make_unique<ZstdDecoder>();
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- pipeline

// Decompresses on a thread of its own into a short queue of blocks.
class LogStream::Pipeline {
 public:
  struct Block {
    std::vector<char> bytes;
    int64_t sourcePosition = 0;  // source bytes consumed when the block was done
  };

  Pipeline(Source& source, Compression compression, std::string head, std::atomic<bool>& stop)
      : source_(source), compression_(compression), head_(std::move(head)), stop_(stop) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Pipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The next block; false when none is there within one wait step (timedOut)
  // or when the stream is done (done set, error holds what ended it).
  bool Next(Block& out, bool& timedOut, bool& done, std::string& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    timedOut = false;
    if (!changed_.wait_for(lock, std::chrono::milliseconds(kWaitStepMs),
                           [this] { return !blocks_.empty() || finished_; })) {
      timedOut = true;
      return false;
    }
    if (!blocks_.empty()) {
      out = std::move(blocks_.front());
      blocks_.pop_front();
      position_ = out.sourcePosition;
      lock.unlock();
      changed_.notify_all();
      return true;
    }
    done = true;
    error = error_;
    return false;
  }
  int64_t SourcePosition() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return position_;
  }

 private:
  // Hands a block over; false when the reader is gone.
  bool Put(Block&& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return blocks_.size() < kBlocksAhead || quit_; });
    if (quit_) return false;
    blocks_.push_back(std::move(block));
    lock.unlock();
    changed_.notify_all();
    return true;
  }
  void Finish(const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = error;
    finished_ = true;
    changed_.notify_all();
  }
  bool Quitting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return quit_ || stop_.load(std::memory_order_relaxed);
  }

  void Run() {
    std::unique_ptr<Decoder> decoder = Decoder::Make(compression_);
    std::vector<unsigned char> in(std::max(kSourceBlock, head_.size()));
    size_t ip = 0, ie = head_.size();
    std::memcpy(in.data(), head_.data(), head_.size());
    head_.clear();
    bool eof = false;
    bool inMember = false;
    bool started = false;  // a member was begun (the decoder needs a restart for the next)
    Block block;
    block.bytes.resize(kOutputBlock);
    size_t op = 0;

    auto flush = [&]() {
      if (op == 0) return true;
      block.bytes.resize(op);
      block.sourcePosition = source_.Consumed() - int64_t(ie - ip);
      bool ok = Put(std::move(block));
      block = Block();
      block.bytes.resize(kOutputBlock);
      op = 0;
      return ok;
    };
    // More input, keeping the unread rest; false when the source ended or failed.
    auto refill = [&](std::string& error) -> bool {
      if (ip > 0) {
        std::memmove(in.data(), in.data() + ip, ie - ip);
        ie -= ip;
        ip = 0;
      }
      if (ie == in.size()) in.resize(in.size() * 2);
      for (;;) {
        if (Quitting()) return false;
        ssize_t n = source_.Read(reinterpret_cast<char*>(in.data() + ie), in.size() - ie);
        if (n == Source::kTimedOut) continue;
        if (n < 0) {
          error = source_.Error();
          return false;
        }
        if (n == 0) {
          eof = true;
          return false;
        }
        ie += size_t(n);
        return true;
      }
    };

    std::string error;
    const char* name = CompressionName(compression_);
    for (;;) {
      if (Quitting()) break;
      if (!inMember) {
        // Another member, zero padding, or the end.
        while (ip < ie && in[ip] == 0) ++ip;
        if (ip == ie || (ie - ip < 6 && !eof)) {
          if (ip == ie && eof) break;
          refill(error);
          if (!error.empty()) break;
          continue;
        }
        if (!MemberStart(compression_, &in[ip], ie - ip)) {
          error = std::string("unexpected data after the ") + name + " data";
          break;
        }
        if (started) decoder->Restart();
        inMember = started = true;
      }
      if (ip == ie) {
        if (eof) {
          error = std::string("the ") + name + " data ends early (the file is truncated)";
          break;
        }
        refill(error);
        if (!error.empty()) break;
        continue;
      }
      size_t consumed = 0, produced = 0;
      Decoder::State s = decoder->Decode(&in[ip], ie - ip, reinterpret_cast<uint8_t*>(block.bytes.data()) + op,
                                         kOutputBlock - op, consumed, produced);
      ip += consumed;
      op += produced;
      if (s == Decoder::dsError) {
        error = decoder->Error();
        break;
      }
      if (s == Decoder::dsEnd) inMember = false;
      if (op == kOutputBlock && !flush()) return;
      if (s == Decoder::dsMore && consumed == 0 && produced == 0) {
        // The decoder wants more input than there is.
        if (eof) {
          error = std::string("the ") + name + " data ends early (the file is truncated)";
          break;
        }
        refill(error);
        if (!error.empty()) break;
      }
    }
    if (!flush()) return;
    Finish(error);
  }

  Source& source_;
  Compression compression_;
  std::string head_;
  std::atomic<bool>& stop_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> blocks_;
  bool finished_ = false;
  bool quit_ = false;
  std::string error_;
  int64_t position_ = 0;

 public:
  Block current;  // the block being handed out by the stream
  size_t currentAt = 0;
};

// ---------------------------------------------------------------- stream

std::unique_ptr<LogStream> LogStream::Open(const char* path, std::string& error) {
  error.clear();
  if (!path || !*path) {
    error = SystemText(ENOENT);
    return nullptr;
  }
  std::unique_ptr<LogStream> s(new LogStream);
  s->path_ = path;
  struct stat st;
  if (std::strcmp(path, kStandardInput) == 0) {
    s->standardInput_ = true;
    s->fd_ = STDIN_FILENO;
    if (fstat(s->fd_, &st) != 0) {
      error = SystemText(errno);
      return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
      error = kNotRegularFile;
      return nullptr;
    }
  } else {
    // Not blocking: opening a FIFO waits for its writer otherwise.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      error = SystemText(errno);
      return nullptr;
    }
    s->fd_ = fd;
    if (fstat(fd, &st) != 0) {
      error = SystemText(errno);
      return nullptr;
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
      error = kNotRegularFile;
      return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  s->regular_ = S_ISREG(st.st_mode);
  s->device_ = st.st_dev;
  s->inode_ = st.st_ino;
  if (s->regular_) {
    off_t at = s->standardInput_ ? lseek(s->fd_, 0, SEEK_CUR) : 0;
    s->sourceSize_ = int64_t(st.st_size) - (at > 0 ? int64_t(at) : 0);
  }
  s->source_ = std::make_unique<Source>(s->fd_, s->regular_);
  return s;
}

LogStream::~LogStream() {
  pipeline_.reset();
  if (fd_ >= 0 && !standardInput_) close(fd_);
}

void LogStream::SetWaitHook(StreamWaitHook hook) { wait_ = std::move(hook); }

void LogStream::SetError(const std::string& text) {
  if (error_.empty()) error_ = text;
  ended_ = true;
}

int64_t LogStream::SourcePosition() const {
  if (pipeline_) return pipeline_->SourcePosition();
  return source_ ? source_->Consumed() : 0;
}

int LogStream::Percent() const {
  if (sourceSize_ <= 0) return 0;
  int64_t p = SourcePosition() * 100 / sourceSize_;
  return int(p < 0 ? 0 : p > 100 ? 100 : p);
}

ssize_t LogStream::ReadAt(int64_t offset, char* buffer, size_t size) const {
  if (!CanReadAt() || standardInput_) return -1;
  for (;;) {
    ssize_t n = pread(fd_, buffer, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Raw bytes from the source into buffer, waiting as long as it takes (or
// until stopped); 0 at the end, after an error or a stop.
size_t LogStream::Fill(char* buffer, size_t size) {
  if (ended_ || size == 0) return 0;
  for (;;) {
    if (stop_.load(std::memory_order_relaxed)) {
      stopped_ = ended_ = true;
      return 0;
    }
    if (compression_ == cmNone && !pipeline_) {
      // The first bytes tell whether the log is compressed.
      if (!started_) {
        started_ = true;
        std::string head(6, '\0');
        size_t got = 0;
        while (got < head.size()) {
          ssize_t n = source_->Read(head.data() + got, head.size() - got);
          if (n == Source::kTimedOut) {
            if (stop_.load(std::memory_order_relaxed) || (wait_ && !wait_())) {
              stopped_ = ended_ = true;
              return 0;
            }
            continue;
          }
          if (n < 0) {
            SetError(source_->Error());
            return 0;
          }
          if (n == 0) break;
          got += size_t(n);
        }
        head.resize(got);
        compression_ = DetectCompression(head.data(), head.size());
        if (compression_ != cmNone) {
          pipeline_ = std::make_unique<Pipeline>(*source_, compression_, std::move(head), stop_);
          continue;
        }
        if (got == 0) {
          CheckShrink();
          ended_ = true;
          return 0;
        }
        size_t n = std::min(size, got);
        std::memcpy(buffer, head.data(), n);
        held_.assign(head, n, std::string::npos);
        return n;
      }
      if (!held_.empty()) {
        size_t n = std::min(size, held_.size());
        std::memcpy(buffer, held_.data(), n);
        held_.erase(0, n);
        return n;
      }
      ssize_t n = source_->Read(buffer, size);
      if (n > 0) return size_t(n);
      if (n == Source::kTimedOut) {
        if (wait_ && !wait_()) {
          stopped_ = ended_ = true;
          return 0;
        }
        continue;
      }
      if (n < 0) {
        SetError(source_->Error());
        return 0;
      }
      CheckShrink();
      ended_ = true;
      return 0;
    }
    Pipeline& p = *pipeline_;
    if (p.currentAt < p.current.bytes.size()) {
      size_t n = std::min(size, p.current.bytes.size() - p.currentAt);
      std::memcpy(buffer, p.current.bytes.data() + p.currentAt, n);
      p.currentAt += n;
      return n;
    }
    bool timedOut = false, done = false;
    std::string error;
    if (p.Next(p.current, timedOut, done, error)) {
      p.currentAt = 0;
      continue;
    }
    if (timedOut) {
      if (wait_ && !wait_()) {
        stopped_ = ended_ = true;
        return 0;
      }
      continue;
    }
    if (stop_.load(std::memory_order_relaxed)) {
      stopped_ = ended_ = true;
      return 0;
    }
    if (!error.empty()) {
      SetError(error);
      return 0;
    }
    CheckShrink();
    ended_ = true;
    return 0;
  }
}

void LogStream::CheckShrink() {
  if (!regular_ || sourceSize_ < 0) return;
  int64_t consumed = source_->Consumed();
  if (consumed >= sourceSize_) return;
  struct stat st;
  int64_t now = fstat(fd_, &st) == 0 ? int64_t(st.st_size) : consumed;
  SetError("the file shrank while it was read (from " + std::to_string(sourceSize_) + " to " + std::to_string(now) +
           " bytes)");
}

std::string_view LogStream::Peek(size_t size, size_t atLeast) {
  size = std::min(size, kPeekLimit);
  atLeast = std::min(atLeast, size);
  if (peekedAt_ > 0 && peeked_.size() - peekedAt_ < atLeast) {
    peeked_.erase(0, peekedAt_);
    peekedAt_ = 0;
  }
  while (peeked_.size() - peekedAt_ < atLeast) {
    size_t old = peeked_.size();
    peeked_.resize(old + std::max<size_t>(size - (old - peekedAt_), 64 * 1024));
    size_t n = Fill(peeked_.data() + old, peeked_.size() - old);
    peeked_.resize(old + n);
    if (n == 0) break;
  }
  size_t have = peeked_.size() - peekedAt_;
  return std::string_view(peeked_.data() + peekedAt_, std::min(size, have));
}

size_t LogStream::Read(char* buffer, size_t size) {
  if (size == 0) return 0;
  if (peekedAt_ < peeked_.size()) {
    size_t n = std::min(size, peeked_.size() - peekedAt_);
    std::memcpy(buffer, peeked_.data() + peekedAt_, n);
    peekedAt_ += n;
    if (peekedAt_ == peeked_.size()) {
      peeked_.clear();
      peekedAt_ = 0;
    }
    position_ += int64_t(n);
    return n;
  }
  size_t n = Fill(buffer, size);
  position_ += int64_t(n);
  return n;
}
