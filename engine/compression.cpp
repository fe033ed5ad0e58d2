// The compressed record stream of database bodies and change images: zlib streams with header and trailer,
// compressed at level 1 (speed over size) through 64 KiB buffers. Whole saves compress the records as they
// are written and loads read them as they inflate, so that neither holds the whole record stream at once.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "database.h"

namespace quenz {

namespace {

constexpr uInt kBuffer = 64 * 1024;
// A change image opens with its magic, its format version and the identity of its database.
constexpr size_t kChangeImageLead = 7 + 4 + 8;

}  // namespace

int DataBase::Deflate(IInputStream& in, IOutputStream& out) {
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
  DeflatingOutput deflating(out);
  return WriteEntries(deflating) && deflating.Finish();
}

bool DataBase::ReadCompressed(IInputStream& in, bool reset) {
  // The records are merged as they inflate, so that memory is bounded by what is kept, not by what the
  // body claims. Records that cannot be read make the whole body unreadable, so that a damaged file is not
  // taken for a shorter database; a load clears what was read before (a merge keeps it).
  InflatingSource source(in, InflateLimit());
  const bool read = LoadRecords(source, reset);
  return read && source.Complete();
}

bool DataBase::LoadCompressedBody(IInputStream& in) { return ReadCompressed(in, true); }

int DataBase::MergeChangeImage(IInputStream& in) {
  InflatingSource source(in, InflateLimit());
  uint8_t lead[kChangeImageLead] = {};
  source.Read(lead, sizeof lead);
  if (source.Failed()) return -2;
  ByteReader fields(lead + 7, sizeof lead - 7);
  uint32_t version = 0;
  uint64_t id = 0;
  fields.U32(version);
  fields.U64(id);
  const uint8_t* magicEnd = std::find(lead, lead + 7, uint8_t{0});
  const size_t magicLength = static_cast<size_t>(magicEnd - lead);
  if (magicLength != std::strlen(kChangeImageMagic) || std::memcmp(lead, kChangeImageMagic, magicLength) != 0)
    return 3;
  if (id != Header.ID || version > kFormatVersion) return 3;

  const bool read = LoadRecords(source, false);
  if (read && source.Complete()) return 0;
  // An image that cannot be decompressed is refused as such while none of its records came through;
  // beyond that its records could not be read whole, and those merged before stay.
  if (source.Failed() && source.Delivered() <= sizeof lead) return -2;
  return -1;
}

}  // namespace quenz
