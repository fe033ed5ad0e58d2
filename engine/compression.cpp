// The compressed record stream of database bodies and change images: zlib streams with header and trailer,
// compressed at level 1 (speed over size). A body or image whose bytes lie in memory is compressed and
// decompressed in one call each (libdeflate: about twice as fast as zlib either way, and its level 1 makes a
// standard zlib stream a little smaller than zlib's); a save's record stream is compressed chunk by chunk
// beside the walk that writes it (chunked_deflate.h). Where the bytes cannot be had whole, or a body
// inflates to far more than its compressed size suggests (a bomb made of padding), zlib reads the stream
// piecewise through 64 KiB buffers, merging records as they inflate, so that memory holds only what is kept.
#include <libdeflate.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "chunked_deflate.h"
#include "database.h"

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

// A fresh block of megabytes costs a page fault for every 4 KiB written into it, a good part of the time
// a one-call inflate or deflate takes. While it lives, two helpers fault the first bytes of a block in
// beside the writer, each its half from the front; MADV_POPULATE_WRITE maps the pages without changing what
// they hold, so it may run beside the writer (on a kernel without it, it does nothing). The helpers stop
// when it goes, done or not.
class PageFaulter {
 public:
  PageFaulter(const uint8_t* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr uintptr_t kPage = 4096;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kPage - 1);
    if (end <= begin || end - begin < 4 * kStep) return;
    const uintptr_t middle = (begin + (end - begin) / 2) & ~(kPage - 1);
    try {
      helpers_.reserve(2);
      for (const auto& [from, to] : {std::pair{begin, middle}, std::pair{middle, end}})
        helpers_.emplace_back([this, from = from, to = to] {
          for (uintptr_t at = from; at < to && !stop_.load(std::memory_order_relaxed); at += kStep)
            if (::madvise(reinterpret_cast<void*>(at), std::min(kStep, to - at), MADV_POPULATE_WRITE) != 0) return;
        });
    } catch (...) {
      // No thread to spare, or no memory for one: the writer faults the pages in itself.
      Stop();
    }
#else
    (void)block;
    (void)bytes;
#endif
  }
  ~PageFaulter() { Stop(); }
  PageFaulter(const PageFaulter&) = delete;
  PageFaulter& operator=(const PageFaulter&) = delete;

 private:
  void Stop() {
    stop_ = true;
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
  }

  static constexpr uintptr_t kStep = uintptr_t{1} << 20;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> helpers_;
};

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
        const PageFaulter faulter(out.bytes.get(), static_cast<size_t>(std::min(room, likely)));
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

// Inflates a zlib stream as the records are read from it, under the same rules as DataBase::Inflate: the
// input must hold the whole zlib stream (bytes after it are ignored), undamaged, inflating to no more than
// the limit. Whole records are handed out in place from the output window.
class InflatingSource : public TRecordSource {
 public:
  InflatingSource(IInputStream& in, uint64_t limit) : in_(in), limit_(limit), input_(kBuffer), window_(kWindow) {
    started_ = inflateInit(&z_) == Z_OK;
    state_ = started_ ? State::Running : State::Failed;
  }
  ~InflatingSource() override {
    if (started_) inflateEnd(&z_);
  }
  InflatingSource(const InflatingSource&) = delete;
  InflatingSource& operator=(const InflatingSource&) = delete;

  uint64_t Read(void* out, uint64_t n) override {
    if (ended_) return 0;
    auto* p = static_cast<uint8_t*>(out);
    uint64_t done = 0;
    while (done < n) {
      if (begin_ == end_ && !Fill()) break;
      const size_t step = static_cast<size_t>(std::min<uint64_t>(end_ - begin_, n - done));
      std::memcpy(p + done, window_.data() + begin_, step);
      begin_ += step;
      done += step;
    }
    delivered_ += done;
    if (done < n) ended_ = true;
    return done;
  }

  bool Eof() override { return ended_; }

  const uint8_t* Take(size_t n) override {
    if (ended_ || n > window_.size()) return nullptr;
    while (end_ - begin_ < n)
      if (!Fill()) return nullptr;
    const uint8_t* at = window_.data() + begin_;
    begin_ += n;
    delivered_ += n;
    return at;
  }

  // Whether the zlib stream was found damaged, cut short or larger than the limit.
  bool Failed() const { return state_ == State::Failed; }
  // The bytes handed out so far.
  uint64_t Delivered() const { return delivered_; }
  // The bytes inflated so far, handed out or not.
  uint64_t Inflated() const { return total_; }

  // Inflates whatever the reader left, so that a damaged or truncated end fails the load as it would fail
  // Inflate; true when the whole zlib stream inflated within the limit.
  bool Complete() {
    while (state_ == State::Running) {
      begin_ = end_ = 0;
      Fill();
    }
    return state_ == State::Done;
  }

 private:
  static constexpr size_t kWindow = 4 * kBuffer;
  enum class State { Running, Done, Failed };

  // Inflates more output after the unread bytes (moved to the front of the window first): false when no
  // byte more could come, at the end of the zlib stream or on a failure.
  bool Fill() {
    if (begin_ > 0) {
      std::memmove(window_.data(), window_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    const size_t before = end_;
    while (state_ == State::Running && end_ == before && end_ < window_.size()) {
      if (z_.avail_in == 0) {
        const uint64_t got = in_.Read(input_.data(), kBuffer);
        if (got == 0) {  // the input ended inside the zlib stream
          state_ = State::Failed;
          break;
        }
        z_.next_in = input_.data();
        z_.avail_in = static_cast<uInt>(got);
      }
      const size_t room = window_.size() - end_;
      z_.next_out = window_.data() + end_;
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
      end_ += have;
      if (rc == Z_STREAM_END) state_ = State::Done;
    }
    return end_ > before;
  }

  IInputStream& in_;
  uint64_t limit_;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> window_;
  z_stream z_{};
  bool started_ = false;
  State state_ = State::Failed;
  uint64_t total_ = 0;
  size_t begin_ = 0;  // the unread output is window_[begin_, end_)
  size_t end_ = 0;
  bool ended_ = false;
  uint64_t delivered_ = 0;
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
