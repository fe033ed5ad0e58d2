// The compressed record stream of database bodies and change images: zlib streams with header and trailer,
// compressed at level 1 (speed over size). A body or image whose bytes lie in memory is compressed and
// decompressed in one call each (libdeflate: about twice as fast as zlib either way, and its level 1 makes a
// standard zlib stream a little smaller than zlib's); a body being loaded is inflated instead by ISA-L as its
// records are read, in parts side by side where a save of this system cut it so, else on one thread beside
// the reader, which takes no longer than one call and needs no buffer of the whole stream, and a save's
// record stream is compressed chunk by chunk beside the walk that writes it (chunked_deflate.h). Where the
// bytes cannot be had whole, or a body inflates to far more than its compressed size suggests (a bomb made
// of padding), zlib reads the stream piecewise through 64 KiB buffers, merging records as they inflate, so
// that memory holds only what is kept.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "chunked_deflate.h"
#include "database.h"
#include "mapped_pages.h"
#include "page_faulter.h"

namespace quenz {

namespace {

constexpr uInt kBuffer = 64 * 1024;
// A change image opens with its magic, its format version and the identity of its database.
constexpr size_t kChangeImageLead = 7 + 4 + 8;
// The most compressed bytes of a file read into memory to be decompressed in one call; a larger file is
// read piecewise, so that a sparse file claiming gigabytes costs no more than it did.
constexpr uint64_t kWholeInputBytes = uint64_t{256} << 20;
// Record streams compress about fourfold at level 1 (the usual ratio). An output buffer is first made for
// the first ratio, and grown up to the most; a body inflating further goes piecewise (padding inflates
// about a thousandfold).
constexpr uint64_t kUsualRatio = 4;
constexpr uint64_t kFirstRatio = 6;
constexpr uint64_t kMostRatio = 32;
// Far above the bytes an entry takes in the record stream on average (about 140), far below a claim.
constexpr uint64_t kRoomPerRecord = 1024;

// The record stream the database is expected to write or take in: the stream-size hint, as far as the
// records held can make it true, so that a hint raised by a hostile file's claims makes no save or merge
// reserve gigabytes for a few records.
uint64_t ExpectedStreamSize(const TCoreDB& db) {
  uint64_t records = db.Deleted.size();
  for (const auto& group : db.Entries) records += group.size();
  return std::min(db.RecordStreamSizeHint(), records * kRoomPerRecord + kBuffer);
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// A block of bytes that is not filled ahead: pages the output never reaches are never touched.
struct Block {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;  // the bytes that hold data
};

std::unique_ptr<uint8_t[]> NewOutputBlock(size_t n) { return std::unique_ptr<uint8_t[]>(new uint8_t[n]); }

// The rest of an input in one piece: where the stream holds it, or read whole from a regular file.
struct WholeInput {
  const uint8_t* data = nullptr;
  size_t size = 0;
  Block owned;
  bool read = false;  // whether the bytes were read off the stream (else they are still unread in it)
};

bool TakeWholeInput(IInputStream& in, WholeInput& whole) {
  uint64_t count = 0;
  if (const uint8_t* at = in.InPlace(count)) {
    if (count > SIZE_MAX) return false;
    whole.data = at;
    whole.size = static_cast<size_t>(count);
    return true;
  }
  auto* file = dynamic_cast<InputStream*>(&in);
  const int64_t available = file != nullptr ? file->Available() : -1;
  if (available < 0 || static_cast<uint64_t>(available) > kWholeInputBytes) return false;
  try {
    whole.owned.bytes.reset(new uint8_t[static_cast<size_t>(available) + 1]);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // One byte more than the file held when asked, so that a file grown since is noticed as such.
  whole.owned.size = static_cast<size_t>(in.Read(whole.owned.bytes.get(), static_cast<uint64_t>(available) + 1));
  whole.data = whole.owned.bytes.get();
  whole.size = whole.owned.size;
  whole.read = true;
  return whole.size <= static_cast<size_t>(available);
}

// Reads what TakeWholeInput took off a stream, then the rest of the stream: the piecewise reader's input
// once the bytes were read for a whole decompression that could not be done.
class ResumedInput : public IInputStream {
 public:
  ResumedInput(const WholeInput& taken, IInputStream& rest) : taken_(taken), rest_(rest) {}
  uint64_t Read(void* buffer, uint64_t n) override {
    auto* p = static_cast<uint8_t*>(buffer);
    const size_t step = static_cast<size_t>(std::min<uint64_t>(n, taken_.size - position_));
    if (step > 0) std::memcpy(p, taken_.data + position_, step);
    position_ += step;
    if (step == n) return n;
    const uint64_t more = rest_.Read(p + step, n - step);
    if (more < n - step) ended_ = true;
    return step + more;
  }
  int64_t Tell() override { return static_cast<int64_t>(position_); }
  bool Seek(uint64_t) override { return false; }
  bool Eof() override { return ended_; }

 private:
  const WholeInput& taken_;
  IInputStream& rest_;
  size_t position_ = 0;
  bool ended_ = false;
};

// Inflates a whole zlib stream in one call: true with the output in `out` when the stream is undamaged
// and complete and its output fits the room allowed. The room starts from the record stream the database
// is expected to hold (at least a usual ratio to the input) and doubles on "insufficient space", up to the limit and to
// what the input can honestly hold. False leaves the stream to the piecewise reader, which reports what
// went wrong as it always has.
bool InflateWhole(const uint8_t* in, size_t n, uint64_t expected, uint64_t limit, Block& out) {
  const uint64_t slack = 64 * 1024;
  const uint64_t byInput = static_cast<uint64_t>(n) * kMostRatio + slack;
  const uint64_t byExpected = expected > 0 ? expected + expected / 4 + (1 << 20) : 0;
  const uint64_t most = std::min<uint64_t>({limit, std::max(byInput, byExpected), SIZE_MAX / 2});
  const uint64_t room0 = std::max(expected + expected / 16, static_cast<uint64_t>(n) * kFirstRatio) + slack;
  const uint64_t likely = std::max(expected, static_cast<uint64_t>(n) * kUsualRatio);
  uint64_t room = std::min(room0, most);
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
  if (!d) return false;
  try {
    for (;;) {
      out.bytes.reset();
      out.bytes = NewOutputBlock(static_cast<size_t>(room));
      size_t used = 0;
      size_t produced = 0;
      libdeflate_result rc = LIBDEFLATE_BAD_DATA;
      {
        // The pages the output is expected to fill, not the room beyond them.
        const PageFaulter faulter(out.bytes.get(), static_cast<size_t>(std::min(room, likely)), 2);
        rc = libdeflate_zlib_decompress_ex(d.get(), in, n, out.bytes.get(), static_cast<size_t>(room), &used,
                                           &produced);
      }
      if (rc == LIBDEFLATE_SUCCESS) {
        out.size = produced;
        return true;
      }
      if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || room >= most) break;
      room = std::min(room * 2, most);
    }
  } catch (const std::bad_alloc&) {
  }
  out.bytes.reset();
  out.size = 0;
  return false;
}

}  // namespace

int DataBase::Deflate(IInputStream& in, IOutputStream& out) {
  uint64_t count = 0;
  if (const uint8_t* at = in.InPlace(count); at != nullptr && count <= SIZE_MAX) {
    // Where the bytes lie, chunk by chunk as a save compresses them, so that a record stream taken first and
    // compressed after makes the very file the save makes.
    try {
      ChunkedDeflater packed;
      if (packed.CompressWhole(at, static_cast<size_t>(count))) {
        if (const int64_t position = in.Tell(); position >= 0) in.Seek(static_cast<uint64_t>(position) + count);
        return packed.WriteTo(out) ? 0 : -1;
      }
    } catch (const std::bad_alloc&) {
    }
  }
  z_stream z{};
  const int init = deflateInit(&z, 1);
  if (init != Z_OK) return init;
  std::vector<uint8_t> source(kBuffer);
  std::vector<uint8_t> target(kBuffer);
  int flush = Z_NO_FLUSH;
  do {
    const uint64_t got = in.Read(source.data(), kBuffer);
    // A short read means the end by the stream contract; relying on Eof alone would spin on a stream that
    // stops delivering without reporting its end.
    flush = got < kBuffer || in.Eof() ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = source.data();
    z.avail_in = static_cast<uInt>(got);
    do {
      z.next_out = target.data();
      z.avail_out = kBuffer;
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&z);
        return rc;
      }
      const uInt have = kBuffer - z.avail_out;
      if (have > 0 && out.Write(target.data(), have) != have) {
        deflateEnd(&z);
        return -1;
      }
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return 0;
}

int DataBase::Inflate(IInputStream& in, IOutputStream& out, uint64_t limit) {
  z_stream z{};
  const int init = inflateInit(&z);
  if (init != Z_OK) return init;
  std::vector<uint8_t> source(kBuffer);
  std::vector<uint8_t> target(kBuffer);
  uint64_t total = 0;
  auto fail = [&](int code) {
    inflateEnd(&z);
    return code;
  };
  for (;;) {
    const uint64_t got = in.Read(source.data(), kBuffer);
    if (got == 0) return fail(-3);  // the input ended inside the zlib stream
    z.next_in = source.data();
    z.avail_in = static_cast<uInt>(got);
    int rc = Z_OK;
    do {
      z.next_out = target.data();
      z.avail_out = kBuffer;
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR) return fail(-3);
      if (rc == Z_MEM_ERROR) return fail(-4);
      const uInt have = kBuffer - z.avail_out;
      if (have > limit - total) return fail(-4);
      total += have;
      if (have > 0 && out.Write(target.data(), have) != have) return fail(-1);
    } while (z.avail_out == 0 && rc != Z_STREAM_END);
    if (rc == Z_STREAM_END) {
      inflateEnd(&z);
      return 0;
    }
  }
}

namespace {

// Compresses what is written to it straight into `out`, so that a save needs no copy of the whole record
// stream. The output is the same zlib stream that Deflate makes of the same bytes.
class DeflatingOutput : public IOutputStream {
 public:
  explicit DeflatingOutput(IOutputStream& out) : out_(out), target_(kBuffer) { init_ = deflateInit(&z_, 1); }
  ~DeflatingOutput() override {
    if (init_ == Z_OK) deflateEnd(&z_);
  }
  DeflatingOutput(const DeflatingOutput&) = delete;
  DeflatingOutput& operator=(const DeflatingOutput&) = delete;

  uint64_t Write(const void* bytes, uint64_t n) override {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (uint64_t done = 0; done < n;) {
      const uInt step = static_cast<uInt>(std::min<uint64_t>(n - done, kBuffer));
      z_.next_in = const_cast<Bytef*>(p + done);
      z_.avail_in = step;
      if (!Run(Z_NO_FLUSH)) return 0;
      done += step;
    }
    written_ += n;
    return n;
  }
  int64_t Tell() override { return ok() ? static_cast<int64_t>(written_) : -1; }
  bool Seek(uint64_t) override { return false; }

  // Ends the zlib stream; false when it could not be started or written whole.
  bool Finish() {
    z_.next_in = nullptr;
    z_.avail_in = 0;
    return Run(Z_FINISH);
  }

 private:
  bool ok() const { return init_ == Z_OK && !failed_; }

  bool Run(int flush) {
    if (!ok()) return false;
    do {
      z_.next_out = target_.data();
      z_.avail_out = kBuffer;
      if (deflate(&z_, flush) == Z_STREAM_ERROR) {
        failed_ = true;
        return false;
      }
      const uInt have = kBuffer - z_.avail_out;
      if (have > 0 && out_.Write(target_.data(), have) != have) {
        failed_ = true;
        return false;
      }
    } while (z_.avail_out == 0);
    return true;
  }

  IOutputStream& out_;
  std::vector<uint8_t> target_;
  z_stream z_{};
  int init_ = Z_OK;
  bool failed_ = false;
  uint64_t written_ = 0;
};

// What the sources that inflate as they are read share: the inflated bytes at hand, [at_, end_), which More
// extends or replaces once they are read, and the reader's count.
class InflatedSource : public TRecordSource {
 public:
  uint64_t Read(void* out, uint64_t n) final {
    if (ended_) return 0;
    auto* p = static_cast<uint8_t*>(out);
    uint64_t done = 0;
    while (done < n) {
      if (at_ == end_ && !More()) break;
      const size_t step = static_cast<size_t>(std::min<uint64_t>(end_ - at_, n - done));
      std::memcpy(p + done, at_, step);
      at_ += step;
      done += step;
    }
    delivered_ += done;
    if (done < n) ended_ = true;
    return done;
  }
  bool Eof() final { return ended_; }
  // The bytes handed out so far.
  uint64_t Delivered() const { return delivered_; }

 protected:
  // Makes more bytes available at [at_, end_) once those there are read: false when none more come.
  virtual bool More() = 0;

  const uint8_t* at_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool ended_ = false;
  uint64_t delivered_ = 0;
};

// Inflates a zlib stream as the records are read from it, under the same rules as DataBase::Inflate: the
// input must hold the whole zlib stream (bytes after it are ignored), undamaged, inflating to no more than
// the limit. Whole records are handed out in place from the output window.
class InflatingSource : public InflatedSource {
 public:
  InflatingSource(IInputStream& in, uint64_t limit) : in_(in), limit_(limit), input_(kBuffer), window_(kWindow) {
    started_ = inflateInit(&z_) == Z_OK;
    state_ = started_ ? State::Running : State::Failed;
    at_ = end_ = window_.data();
  }
  ~InflatingSource() override {
    if (started_) inflateEnd(&z_);
  }
  InflatingSource(const InflatingSource&) = delete;
  InflatingSource& operator=(const InflatingSource&) = delete;

  const uint8_t* Take(size_t n) override {
    if (ended_ || n > window_.size()) return nullptr;
    while (static_cast<size_t>(end_ - at_) < n)
      if (!More()) return nullptr;
    const uint8_t* taken = at_;
    at_ += n;
    delivered_ += n;
    return taken;
  }

  // Whether the zlib stream was found damaged, cut short or larger than the limit.
  bool Failed() const { return state_ == State::Failed; }
  // The bytes inflated so far, handed out or not.
  uint64_t Inflated() const { return total_; }

  // Inflates whatever the reader left, so that a damaged or truncated end fails the load as it would fail
  // Inflate; true when the whole zlib stream inflated within the limit.
  bool Complete() {
    while (state_ == State::Running) {
      at_ = end_ = window_.data();
      More();
    }
    return state_ == State::Done;
  }

 private:
  static constexpr size_t kWindow = 4 * kBuffer;
  enum class State { Running, Done, Failed };

  // Inflates more output after the unread bytes (moved to the front of the window first): false when no
  // byte more could come, at the end of the zlib stream or on a failure.
  bool More() override {
    uint8_t* const window = window_.data();
    size_t end = static_cast<size_t>(end_ - at_);
    if (at_ != window) std::memmove(window, at_, end);
    at_ = window;
    const size_t before = end;
    while (state_ == State::Running && end == before && end < window_.size()) {
      if (z_.avail_in == 0) {
        const uint64_t got = in_.Read(input_.data(), kBuffer);
        if (got == 0) {  // the input ended inside the zlib stream
          state_ = State::Failed;
          break;
        }
        z_.next_in = input_.data();
        z_.avail_in = static_cast<uInt>(got);
      }
      const size_t room = window_.size() - end;
      z_.next_out = window + end;
      z_.avail_out = static_cast<uInt>(room);
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR) {
        state_ = State::Failed;
        break;
      }
      const size_t have = room - z_.avail_out;
      if (have > limit_ - total_) {
        state_ = State::Failed;
        break;
      }
      total_ += have;
      end += have;
      if (rc == Z_STREAM_END) state_ = State::Done;
    }
    end_ = window + end;
    return end > before;
  }

  IInputStream& in_;
  uint64_t limit_;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> window_;
  z_stream z_{};
  bool started_ = false;
  State state_ = State::Failed;
  uint64_t total_ = 0;
};

// The header zlib requires: method 8, a window of at most 32 KiB, no preset dictionary and its check.
bool ZlibHeaderFits(const uint8_t* in, size_t n) {
  if (n < 2) return false;
  return (in[0] & 0x0f) == 8 && (in[0] >> 4) <= 7 && (in[1] & 0x20) == 0 && (in[0] * 256 + in[1]) % 31 == 0;
}

// A source whose inflated bytes come in pieces one after another: records lying whole in a piece are handed
// out in place, those that run on into the next are joined in a block of their own.
class PiecedSource : public InflatedSource {
 public:
  explicit PiecedSource(size_t mostTaken) : mostTaken_(mostTaken) {}

  const uint8_t* Take(size_t n) override {
    if (ended_ || n > mostTaken_) return nullptr;
    if (static_cast<size_t>(end_ - at_) >= n) {
      const uint8_t* taken = at_;
      at_ += n;
      delivered_ += n;
      return taken;
    }
    // The bytes run on into the next piece: joined in a block of their own.
    joined_.assign(at_, end_);
    at_ = end_;
    while (joined_.size() < n) {
      if (!More()) {
        // Fewer bytes than asked are left: nothing is consumed, they are read from here on.
        rest_.swap(joined_);
        at_ = rest_.data();
        end_ = at_ + rest_.size();
        return nullptr;
      }
      const size_t step = std::min(static_cast<size_t>(end_ - at_), n - joined_.size());
      joined_.insert(joined_.end(), at_, at_ + step);
      at_ += step;
    }
    delivered_ += n;
    return joined_.data();
  }

  bool Skip(uint64_t n) override {
    if (ended_) return false;
    while (n > 0) {
      if (at_ == end_ && !More()) {
        ended_ = true;
        return false;
      }
      const size_t step = static_cast<size_t>(std::min<uint64_t>(end_ - at_, n));
      at_ += step;
      n -= step;
      delivered_ += step;
    }
    return true;
  }

 private:
  size_t mostTaken_;
  // Records joined from two pieces, and bytes left when fewer than asked were there.
  std::vector<uint8_t> joined_;
  std::vector<uint8_t> rest_;
};

// Inflates a whole zlib stream held in memory on a thread of its own, ahead of the reader, under the same
// rules as InflatingSource. A load then takes about as long as the inflate alone: the records are read while
// the next ones inflate, and no buffer of the whole record stream is made (its fresh pages cost as much as
// a third of the inflate). Pieces of output pass from the inflater to the reader, and back once read; a
// piece more is taken into use only while the reader lags (it does now and then, when the pool takes fresh
// memory), so that a small body touches one piece. Records lying whole in a piece are handed out in place.
class InflatingAheadSource : public PiecedSource {
 public:
  InflatingAheadSource(const uint8_t* in, size_t n, uint64_t limit)
      : PiecedSource(kPiece), in_(in), n_(n), limit_(limit) {}
  ~InflatingAheadSource() override { Stop(); }
  InflatingAheadSource(const InflatingAheadSource&) = delete;
  InflatingAheadSource& operator=(const InflatingAheadSource&) = delete;

  // Starts the inflater; false, with nothing read, when there is no thread or memory for it (the caller
  // reads the stream another way) or the input is more than one call of the inflater takes.
  bool Start() {
    if (n_ > UINT32_MAX) return false;
    try {
      // One block for every piece, mapped before the load's other threads map memory and given back
      // whole at the end: its pages are touched only as pieces are first filled, so a small body takes
      // one piece's worth.
      block_ = MappedPages(kPiece * kPieces);
      spare_.reserve(kPieces);
      inflater_ = std::thread([this] { Run(); });
    } catch (...) {
      return false;
    }
    return true;
  }

  // The bytes inflated so far, handed out or not.
  uint64_t Inflated() {
    std::lock_guard lock(mutex_);
    return inflated_;
  }

  // Inflates whatever the reader left, so that a damaged or truncated end fails the load as it would fail
  // Inflate; true when the whole zlib stream inflated within the limit.
  bool Complete() {
    at_ = end_;
    while (More()) at_ = end_;
    std::lock_guard lock(mutex_);
    return state_ == State::Done;
  }

 private:
  static constexpr size_t kPiece = 256 * 1024;
  // Enough for the reader to fall behind by a few megabytes without holding the inflater up.
  static constexpr size_t kPieces = 32;
  enum class State { Running, Done, Failed };
  struct Filled {
    uint8_t* bytes;
    size_t size;
  };

  // A piece to fill: one given back, else one never filled while there is one, else the next one given
  // back. Null when the reader is gone.
  uint8_t* NextPiece() {
    std::unique_lock lock(mutex_);
    if (spare_.empty() && used_ < kPieces) return block_.data() + kPiece * used_++;
    inflaterWaits_ = true;
    given_.wait(lock, [this] { return stop_ || !spare_.empty(); });
    inflaterWaits_ = false;
    if (stop_) return nullptr;
    uint8_t* piece = spare_.back();
    spare_.pop_back();
    return piece;
  }

  // The inflater's thread: fills pieces until the stream ends or fails, or the reader is gone.
  void Run() {
    std::unique_ptr<inflate_state> state;
    State outcome = ZlibHeaderFits(in_, n_) ? State::Running : State::Failed;
    try {
      state = std::make_unique<inflate_state>();
    } catch (const std::bad_alloc&) {
      outcome = State::Failed;
    }
    if (state) {
      isal_inflate_init(state.get());
      state->crc_flag = ISAL_ZLIB;
      state->next_in = const_cast<uint8_t*>(in_);
      state->avail_in = static_cast<uint32_t>(n_);
    }
    uint64_t total = 0;
    while (outcome == State::Running) {
      uint8_t* piece = NextPiece();
      if (piece == nullptr) {
        outcome = State::Failed;
        break;
      }
      state->next_out = piece;
      state->avail_out = kPiece;
      while (state->avail_out > 0 && outcome == State::Running) {
        const uint32_t roomBefore = state->avail_out;
        const uint32_t inputBefore = state->avail_in;
        const int rc = isal_inflate(state.get());
        if (rc != ISAL_DECOMP_OK) {
          outcome = State::Failed;  // damaged, or asking for a dictionary
        } else if (state->block_state == ISAL_BLOCK_FINISH) {
          outcome = State::Done;
        } else if (state->avail_out == roomBefore && state->avail_in == inputBefore) {
          outcome = State::Failed;  // the input ended inside the zlib stream (or nothing moves at all)
        }
      }
      const size_t have = kPiece - state->avail_out;
      std::lock_guard lock(mutex_);
      // The output of a failing call is not handed out, nor output beyond the limit.
      if (outcome != State::Failed && have > limit_ - total) outcome = State::Failed;
      if (outcome == State::Failed) {
        spare_.push_back(piece);
        break;
      }
      total += have;
      inflated_ = total;
      filled_[(first_ + count_) % kPieces] = {piece, have};
      ++count_;
      // Waking a thread costs more than a piece takes to read: only one that waits is woken.
      if (readerWaits_) made_.notify_one();
    }
    std::lock_guard lock(mutex_);
    state_ = outcome;
    made_.notify_one();
  }

  // Gives the piece read back and moves on to the next: false when none comes (the stream ended).
  bool More() override {
    std::unique_lock lock(mutex_);
    if (held_ != nullptr) {
      spare_.push_back(held_);
      held_ = nullptr;
      if (inflaterWaits_) given_.notify_one();
    }
    readerWaits_ = true;
    made_.wait(lock, [this] { return count_ > 0 || state_ != State::Running; });
    readerWaits_ = false;
    if (count_ == 0) return false;
    const Filled next = filled_[first_];
    first_ = (first_ + 1) % kPieces;
    --count_;
    held_ = next.bytes;
    at_ = next.bytes;
    end_ = next.bytes + next.size;
    return true;
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      given_.notify_one();
    }
    if (inflater_.joinable()) inflater_.join();
  }

  const uint8_t* in_;
  size_t n_;
  uint64_t limit_;
  std::thread inflater_;
  std::mutex mutex_;
  std::condition_variable made_;   // a piece was filled, or the stream ended
  std::condition_variable given_;  // a piece was given back, or the reader is gone
  // Under mutex_:
  MappedPages block_;                 // the pieces
  size_t used_ = 0;                   // the pieces filled at least once
  std::vector<uint8_t*> spare_;       // given back, the last given first (still in cache)
  // Filled, in stream order, from first_ on (the inflater never holds more pieces than there are, and
  // allocates nothing on its way).
  Filled filled_[kPieces] = {};
  size_t first_ = 0;
  size_t count_ = 0;
  uint64_t inflated_ = 0;
  State state_ = State::Running;
  bool stop_ = false;
  bool readerWaits_ = false;
  bool inflaterWaits_ = false;
  // The reader's own: the piece it reads.
  uint8_t* held_ = nullptr;
};

// Inflates a zlib stream made by this system's saves in parts side by side, ahead of the reader, under the
// same rules as InflatingSource. A save compresses each megabyte of the record stream on its own and ends
// it with an empty stored block (chunked_deflate.h): the bytes 00 00 ff ff on a byte boundary, after which
// the next megabyte's blocks begin and refer to nothing before them. The stream is cut after each of
// those marks, and helper threads inflate the parts, each on its own, into rooms that pass to the reader in
// stream order and back once read. The same four bytes can also stand anywhere by chance, and another
// writer may flush without starting afresh, so a part is taken only when inflating it on its own ended
// exactly where the next part begins, between two blocks, without referring to anything before it: its
// bytes are then those that inflating the stream in a row gives there. From the first part that is not
// such, the rest is inflated in a row on the reader's thread, with the bytes before as its dictionary; the
// stream's check value is made of the parts' own, as the reader takes them.
class InflatingInPartsSource : public PiecedSource {
 public:
  InflatingInPartsSource(const uint8_t* in, size_t n, uint64_t limit)
      : PiecedSource(kRoom), in_(in), n_(n), limit_(limit) {}
  ~InflatingInPartsSource() override { Stop(); }
  InflatingInPartsSource(const InflatingInPartsSource&) = delete;
  InflatingInPartsSource& operator=(const InflatingInPartsSource&) = delete;

  // Starts the inflaters; false, with nothing read, when the stream has no place to cut it, is no zlib
  // stream, is more than one call of the inflater takes, or there are no threads or memory for it (the
  // caller then reads it another way).
  bool Start() {
    if (n_ < kLeastBody || n_ > UINT32_MAX || !ZlibHeaderFits(in_, n_)) return false;
    // About a helper for each megabyte of the body, one for each processor beside the reader's. One helper
    // alone would make the reader wait for whole parts: the stream then goes on one inflater beside it.
    const unsigned helpers = static_cast<unsigned>(std::min<size_t>(
        std::clamp(std::thread::hardware_concurrency(), 1u, kMostInflaters + 1) - 1, n_ >> 20));
    if (helpers < 2) return false;
    try {
      starts_.push_back(2);
      if (!FindNextStart()) return false;
      rooms_ = MappedPages(kRoom * (helpers + kRoomsAhead));
      for (size_t r = helpers + kRoomsAhead; r-- > 0;) {
        slots_.emplace_back();
        slots_.back().room = rooms_.data() + kRoom * r;
      }
      for (Slot& slot : slots_) free_.push_back(&slot);
      slotOf_.assign(slots_.size(), nullptr);
      for (unsigned i = 0; i < helpers; ++i) states_.push_back(std::make_unique<inflate_state>());
      for (unsigned i = 0; i < helpers; ++i) inflaters_.emplace_back([this, i] { Inflate(*states_[i]); });
    } catch (...) {
      Stop();
      return false;
    }
    return true;
  }

  // The bytes inflated so far and handed to the reader.
  uint64_t Inflated() const { return inflated_; }

  // Inflates whatever the reader left, so that a damaged or truncated end fails the load as it would fail
  // Inflate; true when the whole zlib stream inflated within the limit.
  bool Complete() {
    at_ = end_;
    while (More()) at_ = end_;
    return state_ == State::Done;
  }

 private:
  // The marks of a stream this system saved lie a megabyte of output apart, and each begins a part: the
  // reader waits for a whole part before it reads it, so that parts of four megabytes had it wait far
  // longer (100k from memory 30-34 ms against 22-23). A room holds four, with room to spare for the parts
  // of another writer.
  static constexpr size_t kRoom = size_t{4} << 20;
  // A part's check value is taken step by step, while its bytes are still in the cache.
  static constexpr size_t kStep = 256 * 1024;
  // Beyond four helpers the reader, not the inflate, sets the pace.
  static constexpr unsigned kMostInflaters = 4;
  // A smaller body, with fewer than two helpers, loads sooner on one inflater beside the reader (at 20k
  // transactions, a body of 1.3 MiB: 7.4-8.1 ms against 11.2-11.5 in parts).
  static constexpr size_t kLeastBody = size_t{2} << 20;
  // Rooms beyond one for each helper: the one the reader reads and a few more filled ahead, for the
  // reader to fall behind by a few parts without holding the helpers up.
  static constexpr size_t kRoomsAhead = 4;
  static constexpr size_t kDictionary = 32 * 1024;
  enum class State { Running, Done, Failed };

  struct Slot {
    uint8_t* room = nullptr;
    size_t size = 0;
    uint32_t adler = 1;
    bool last = false;
    // Inflated on its own to exactly where the next part begins, or, the last part, to the stream's end.
    bool whole = false;
    size_t trailer = 0;  // the last part's: where the stream's check value lies
    bool done = false;
  };

  // Where the bytes 00 00 ff ff end, from `from` on: n_ when nowhere.
  size_t NextMark(size_t from) const {
    static constexpr uint8_t kMark[4] = {0, 0, 0xff, 0xff};
    if (from >= n_) return n_;
    const void* at = memmem(in_ + from, n_ - from, kMark, sizeof kMark);
    return at == nullptr ? n_ : static_cast<size_t>(static_cast<const uint8_t*>(at) - in_) + sizeof kMark;
  }

  // Finds where the part after the last one known begins: false when it is the stream's last. Under the
  // mutex once the inflaters run.
  bool FindNextStart() {
    if (scanned_) return false;
    const size_t at = NextMark(starts_.back());
    // A part needs a byte at least, and the last at least the check value after it.
    if (at + 4 >= n_) {
      scanned_ = true;
      return false;
    }
    try {
      starts_.push_back(at);
    } catch (const std::bad_alloc&) {
      // Without memory for more cuts, the part taken is inflated on to the stream's end.
      scanned_ = true;
      return false;
    }
    return true;
  }

  // Where the bytes at ISA-L's position lie once it inflated a final block: its bits buffered beyond that
  // block's last byte are whole bytes of the input not used yet, and so are those it set aside.
  size_t UsedUpTo(const inflate_state& state) const {
    return static_cast<size_t>(state.next_in - in_) - state.tmp_in_size - static_cast<size_t>(state.read_in_length) / 8;
  }

  // An inflater's thread: takes the next part and a free room for it, until no part is left or the reader
  // is gone.
  void Inflate(inflate_state& state) {
    for (;;) {
      size_t begin = 0;
      size_t end = 0;
      Slot* slot = nullptr;
      {
        std::unique_lock lock(mutex_);
        given_.wait(lock, [this] { return stop_ || !free_.empty(); });
        if (stop_ || next_ >= starts_.size()) return;
        const size_t part = next_++;
        const bool last = part + 1 == starts_.size() && !FindNextStart();
        begin = starts_[part];
        end = last ? n_ : starts_[part + 1];
        slot = free_.back();
        free_.pop_back();
        *slot = Slot{slot->room};
        slot->last = last;
        slotOf_[part % slotOf_.size()] = slot;
      }
      InflatePart(state, begin, end, *slot);
      std::lock_guard lock(mutex_);
      slot->done = true;
      if (readerWaits_) made_.notify_one();
    }
  }

  void InflatePart(inflate_state& state, size_t begin, size_t end, Slot& slot) {
    isal_inflate_init(&state);
    state.crc_flag = ISAL_DEFLATE;
    state.next_in = const_cast<uint8_t*>(in_ + begin);
    state.avail_in = static_cast<uint32_t>(end - begin);
    size_t made = 0;
    while (made < kRoom) {
      const uint32_t step = static_cast<uint32_t>(std::min(kStep, kRoom - made));
      const uint32_t inputBefore = state.avail_in;
      state.next_out = slot.room + made;
      state.avail_out = step;
      const int rc = isal_inflate(&state);
      const size_t have = step - state.avail_out;
      slot.adler = libdeflate_adler32(slot.adler, slot.room + made, have);
      made += have;
      if (rc != ISAL_DECOMP_OK) break;  // damaged, or referring to bytes before the part
      if (state.block_state == ISAL_BLOCK_FINISH) {
        // Only the last part may end the stream; one before it is inflated again in a row.
        slot.whole = slot.last;
        slot.trailer = UsedUpTo(state);
        break;
      }
      if (state.avail_in == 0 && state.avail_out > 0) {
        // All of the part was used and its last block is over, with no bit of the next header read (ISA-L
        // may have begun to look for one).
        slot.whole = !slot.last && state.read_in_length == 0 && state.tmp_in_size == 0 && state.bfinal == 0 &&
                     (state.block_state == ISAL_BLOCK_NEW_HDR || state.block_state == ISAL_BLOCK_HDR);
        break;
      }
      if (have == 0 && state.avail_in == inputBefore) break;
    }
    slot.size = made;
  }

  // Gives the room read back and moves on to the next part: false when none comes (the stream ended).
  bool More() override {
    if (row_) return MoreInARow();
    std::unique_lock lock(mutex_);
    if (held_ != nullptr) {
      free_.push_back(held_);
      held_ = nullptr;
      given_.notify_one();
    }
    while (state_ == State::Running) {
      readerWaits_ = true;
      made_.wait(lock, [this] { return read_ < next_ && slotOf_[read_ % slotOf_.size()]->done; });
      readerWaits_ = false;
      Slot* slot = slotOf_[read_ % slotOf_.size()];
      if (!slot->whole) {
        // The rest in a row from this part on; the inflaters stop taking parts.
        const size_t from = starts_[read_];
        stop_ = true;
        given_.notify_all();
        lock.unlock();
        return StartInARow(from) && MoreInARow();
      }
      ++read_;
      if (slot->size > limit_ - inflated_) {
        state_ = State::Failed;
        break;
      }
      inflated_ += slot->size;
      adler_ = static_cast<uint32_t>(adler32_combine(adler_, slot->adler, static_cast<z_off_t>(slot->size)));
      Remember(slot->room, slot->size);
      if (slot->last) state_ = CheckValueFits(slot->trailer) ? State::Done : State::Failed;
      if (state_ == State::Failed) {
        free_.push_back(slot);
        break;
      }
      held_ = slot;
      at_ = slot->room;
      end_ = slot->room + slot->size;
      if (slot->size > 0) return true;
    }
    return false;
  }

  // Whether the check value after the stream's last block is that of all bytes inflated.
  bool CheckValueFits(size_t at) const {
    if (at > n_ || n_ - at < 4) return false;
    const uint32_t stored =
        uint32_t{in_[at]} << 24 | uint32_t{in_[at + 1]} << 16 | uint32_t{in_[at + 2]} << 8 | in_[at + 3];
    return stored == adler_;
  }

  // Keeps the last bytes inflated, the dictionary of an inflate in a row from the next part on.
  void Remember(const uint8_t* bytes, size_t n) {
    if (n >= kDictionary) {
      history_.assign(bytes + n - kDictionary, bytes + n);
      return;
    }
    history_.insert(history_.end(), bytes, bytes + n);
    if (history_.size() > kDictionary) history_.erase(history_.begin(), history_.end() - kDictionary);
  }

  bool StartInARow(size_t from) {
    try {
      row_ = std::make_unique<inflate_state>();
      rowOut_.resize(kStep);
    } catch (const std::bad_alloc&) {
      state_ = State::Failed;
      return false;
    }
    isal_inflate_init(row_.get());
    row_->crc_flag = ISAL_DEFLATE;
    row_->next_in = const_cast<uint8_t*>(in_ + from);
    row_->avail_in = static_cast<uint32_t>(n_ - from);
    if (!history_.empty() &&
        isal_inflate_set_dict(row_.get(), history_.data(), static_cast<uint32_t>(history_.size())) != COMP_OK) {
      state_ = State::Failed;
      return false;
    }
    return true;
  }

  // The next bytes of the inflate in a row: false when none come, at the end or on a failure (the output
  // of a failing call is not handed out, nor output beyond the limit).
  bool MoreInARow() {
    while (state_ == State::Running) {
      const uint32_t inputBefore = row_->avail_in;
      row_->next_out = rowOut_.data();
      row_->avail_out = static_cast<uint32_t>(rowOut_.size());
      const int rc = isal_inflate(row_.get());
      const size_t have = rowOut_.size() - row_->avail_out;
      if (rc != ISAL_DECOMP_OK || have > limit_ - inflated_ || (have == 0 && row_->avail_in == inputBefore &&
                                                                  row_->block_state != ISAL_BLOCK_FINISH)) {
        state_ = State::Failed;  // damaged, beyond the limit, or the input ended inside the stream
        return false;
      }
      inflated_ += have;
      adler_ = libdeflate_adler32(adler_, rowOut_.data(), have);
      if (row_->block_state == ISAL_BLOCK_FINISH)
        state_ = CheckValueFits(UsedUpTo(*row_)) ? State::Done : State::Failed;
      if (state_ == State::Failed) return false;
      if (have > 0) {
        at_ = rowOut_.data();
        end_ = at_ + have;
        return true;
      }
    }
    return false;
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      given_.notify_all();
    }
    for (std::thread& inflater : inflaters_)
      if (inflater.joinable()) inflater.join();
  }

  const uint8_t* in_;
  size_t n_;
  uint64_t limit_;
  std::vector<std::unique_ptr<inflate_state>> states_;  // one for each inflater
  std::vector<std::thread> inflaters_;
  std::mutex mutex_;
  std::condition_variable made_;   // a part was inflated
  std::condition_variable given_;  // a room was given back, or the reader is gone
  // Under mutex_ once the inflaters run:
  MappedPages rooms_;
  std::deque<Slot> slots_;
  std::vector<Slot*> free_;
  std::vector<size_t> starts_;   // where the parts found so far begin
  bool scanned_ = false;         // whether the last part was found
  size_t next_ = 0;              // the next part to inflate
  // The rooms of the parts taken and not yet given back, by part: no more of them than rooms.
  std::vector<Slot*> slotOf_;
  size_t read_ = 0;              // the next part to read
  bool stop_ = false;
  bool readerWaits_ = false;
  // The reader's own:
  Slot* held_ = nullptr;
  State state_ = State::Running;
  uint64_t inflated_ = 0;
  uint32_t adler_ = 1;
  std::vector<uint8_t> history_;
  std::unique_ptr<inflate_state> row_;
  std::vector<uint8_t> rowOut_;
};

}  // namespace

bool DataBase::WriteCompressed(IOutputStream& out) {
  // The record stream compressed chunk by chunk beside the walk that writes it; without memory for that,
  // compressed by zlib as it is written, which holds nothing but zlib's own state.
  try {
    ChunkedDeflater chunked;
    if (WriteEntries(chunked) && chunked.Finish()) return chunked.WriteTo(out);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  DeflatingOutput deflating(out);
  return WriteEntries(deflating) && deflating.Finish();
}

bool DataBase::ReadCompressed(IInputStream& in, bool reset) {
  WholeInput whole;
  const bool taken = TakeWholeInput(in, whole);
  if (taken && reset) {
    // A load: the records are read as they inflate. A load that fails leaves nothing, so a stream damaged
    // near its end costs nothing that reading it whole first would have kept.
    auto load = [&](auto& source) {
      const bool read = LoadRecords(source, reset) && source.Complete();
      lastRead_.InflatedBytes = source.Inflated();
      return read;
    };
    // A body this system saved inflates in parts side by side; any other on one thread beside the reader.
    if (InflatingInPartsSource parts(whole.data, whole.size, InflateLimit()); parts.Start()) return load(parts);
    InflatingAheadSource source(whole.data, whole.size, InflateLimit());
    if (source.Start()) return load(source);
  }
  if (taken) {
    Block records;
    if (InflateWhole(whole.data, whole.size, ExpectedStreamSize(*this), InflateLimit(), records)) {
      whole.owned.bytes.reset();  // the compressed bytes are not needed beside the records
      TMemoryRecordSource source(records.bytes.get(), records.size);
      const bool read = LoadRecords(source, reset);
      lastRead_.InflatedBytes = records.size;
      return read;
    }
  }
  // The records are merged as they inflate, so that memory is bounded by what is kept, not by what the
  // body claims. Records that cannot be read make the whole body unreadable, so that a damaged file is not
  // taken for a shorter database; a load clears what was read before (a merge keeps it).
  std::optional<ResumedInput> resumed;
  if (whole.read) resumed.emplace(whole, in);
  InflatingSource source(resumed ? static_cast<IInputStream&>(*resumed) : in, InflateLimit());
  const bool read = LoadRecords(source, reset) && source.Complete();
  lastRead_.InflatedBytes = source.Inflated();
  return read;
}

bool DataBase::LoadCompressedBody(IInputStream& in) { return ReadCompressed(in, true); }

namespace {

// Whether a change image's lead names this system's images of the given database in a version read here.
bool ChangeImageLeadFits(const uint8_t (&lead)[kChangeImageLead], uint64_t databaseID, uint32_t newestVersion) {
  ByteReader fields(lead + 7, sizeof lead - 7);
  uint32_t version = 0;
  uint64_t id = 0;
  fields.U32(version);
  fields.U64(id);
  const uint8_t* magicEnd = std::find(lead, lead + 7, uint8_t{0});
  const size_t magicLength = static_cast<size_t>(magicEnd - lead);
  if (magicLength != std::strlen(kChangeImageMagic) || std::memcmp(lead, kChangeImageMagic, magicLength) != 0)
    return false;
  return id == databaseID && version <= newestVersion;
}

}  // namespace

int DataBase::MergeChangeImage(IInputStream& in) {
  lastRead_ = {};
  WholeInput whole;
  const bool taken = TakeWholeInput(in, whole);
  if (taken) {
    Block image;
    if (InflateWhole(whole.data, whole.size, 0, InflateLimit(), image)) {
      whole.owned.bytes.reset();
      lastRead_.InflatedBytes = image.size;
      uint8_t lead[kChangeImageLead] = {};
      std::memcpy(lead, image.bytes.get(), std::min(image.size, sizeof lead));
      if (!ChangeImageLeadFits(lead, Header.ID, kFormatVersion)) return 3;
      const size_t start = std::min(image.size, sizeof lead);
      TMemoryRecordSource source(image.bytes.get() + start, image.size - start);
      // The image decompressed whole: records that cannot be read are all that can fail.
      const bool read = LoadRecords(source, false);
      lastRead_.InflatedBytes = image.size;
      return read ? 0 : -1;
    }
  }
  std::unique_ptr<ResumedInput> resumed;
  if (whole.read) resumed = std::make_unique<ResumedInput>(whole, in);
  InflatingSource source(resumed ? static_cast<IInputStream&>(*resumed) : in, InflateLimit());
  uint8_t lead[kChangeImageLead] = {};
  source.Read(lead, sizeof lead);
  lastRead_.InflatedBytes = source.Inflated();
  if (source.Failed()) return -2;
  if (!ChangeImageLeadFits(lead, Header.ID, kFormatVersion)) return 3;

  const bool read = LoadRecords(source, false) && source.Complete();
  lastRead_.InflatedBytes = source.Inflated();
  if (read) return 0;
  // An image that cannot be decompressed is refused as such while none of its records came through;
  // beyond that its records could not be read whole, and those merged before stay.
  if (source.Failed() && source.Delivered() <= sizeof lead) return -2;
  return -1;
}

}  // namespace quenz
