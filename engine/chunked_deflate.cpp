#include "chunked_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "deflate_join.h"

namespace quenz {

namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A chunk as a sync flush leaves it (blocks not final, ending on a byte boundary), made by zlib: only for a
// chunk whose one-call stream could not be walked, which a stream libdeflate wrote never is.
bool SyncFlushed(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.resize(deflateBound(&z, static_cast<uLong>(size)) + 16);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_SYNC_FLUSH);
  const bool whole = rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return whole;
}

}  // namespace

struct ChunkedDeflater::Worker {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
};

unsigned ChunkedDeflater::DefaultHelpers() {
  // Asked once: every change image makes a compressor, and the count is read from the system each time.
  static const unsigned helpers = [] {
    const unsigned processors = std::thread::hardware_concurrency();
    return processors <= 1 ? 0 : std::min(processors - 1, kMostHelpers);
  }();
  return helpers;
}

ChunkedDeflater::ChunkedDeflater(unsigned helpers, size_t chunkBytes)
    : chunkBytes_(std::max<size_t>(chunkBytes, 1)), mostHelpers_(helpers) {
  // Room made ahead: the helpers fill the spares under the lock, where nothing may fail, and a thread
  // that cannot be started should fail for want of a thread alone.
  spare_.reserve(mostHelpers_ + 2);
  helpers_.reserve(mostHelpers_);
}

ChunkedDeflater::~ChunkedDeflater() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  work_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

std::unique_ptr<uint8_t[]> ChunkedDeflater::NewChunk() {
  {
    const std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      std::unique_ptr<uint8_t[]> chunk = std::move(spare_.back());
      spare_.pop_back();
      return chunk;
    }
  }
  return std::unique_ptr<uint8_t[]>(new uint8_t[chunkBytes_]);
}

uint64_t ChunkedDeflater::Write(const void* bytes, uint64_t n) {
  if (failed_ || finished_) return 0;
  const auto* p = static_cast<const uint8_t*>(bytes);
  try {
    for (uint64_t left = n; left > 0;) {
      // A full chunk is handed on only when more bytes come, so that the last chunk is known as such.
      if (current_ && used_ == chunkBytes_) HandOnCurrent(false);
      if (!current_) {
        current_ = NewChunk();
        used_ = 0;
      }
      const size_t step = static_cast<size_t>(std::min<uint64_t>(left, chunkBytes_ - used_));
      std::memcpy(current_.get() + used_, p, step);
      used_ += step;
      p += step;
      left -= step;
    }
  } catch (const std::bad_alloc&) {
    failed_ = true;
    return 0;
  }
  written_ += n;
  return n;
}

void ChunkedDeflater::HandOnCurrent(bool last) {
  Job job;
  job.owned = std::move(current_);
  job.data = job.owned.get();
  job.size = used_;
  job.last = last;
  used_ = 0;
  HandOn(std::move(job));
}

void ChunkedDeflater::HandOn(Job job) {
  if (!job.last && helpers_.size() < mostHelpers_) {
    try {
      helpers_.emplace_back([this] { Help(); });
    } catch (const std::system_error&) {
      // No thread to spare: those running, or the writer itself, compress the chunk.
    }
  }
  const bool queued = job.last || !helpers_.empty();
  if (!queued && !own_) own_ = std::make_unique<Worker>();
  job.index = handedOn_;
  {
    const std::lock_guard lock(mutex_);
    pieces_.emplace_back();
    if (queued) {
      try {
        queue_.push_back(std::move(job));
      } catch (...) {
        pieces_.pop_back();
        throw;
      }
    }
  }
  // Counted once it is sure to be compressed, so that waiting for all of them ends.
  ++handedOn_;
  if (queued) {
    work_.notify_one();
  } else {
    Run(job, *own_);
  }
}

void ChunkedDeflater::Help() {
  Worker worker;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    Run(job, worker);
  }
}

void ChunkedDeflater::Run(Job& job, Worker& worker) {
  static const uint8_t kNothing = 0;
  const uint8_t* data = job.data != nullptr ? job.data : &kNothing;
  Piece piece;
  piece.inputSize = job.size;
  try {
    piece.adler = libdeflate_adler32(1, data, job.size);
    if (!worker.compressor) worker.compressor.reset(libdeflate_alloc_compressor(1));
    if (!worker.compressor) throw std::bad_alloc();
    const size_t bound = libdeflate_deflate_compress_bound(worker.compressor.get(), job.size) + kDeflateJoinSlack;
    MappedPages out(bound);
    size_t n = libdeflate_deflate_compress(worker.compressor.get(), data, job.size, out.data(), bound - kDeflateJoinSlack);
    if (n == 0) throw std::bad_alloc();  // within the bound it cannot run out of room
    if (!job.last) n = MakeDeflateJoinable(out.data(), n);
    if (n == 0) {
      std::vector<uint8_t> flushed;
      if (!SyncFlushed(data, job.size, flushed)) throw std::bad_alloc();
      out = MappedPages(flushed.size());
      std::memcpy(out.data(), flushed.data(), flushed.size());
      n = flushed.size();
    }
    out.Shrink(n);
    piece.bytes = std::move(out);
    piece.size = n;
  } catch (const std::bad_alloc&) {
    piece.failed = true;
    piece.bytes = MappedPages();
    piece.size = 0;
  }
  {
    const std::lock_guard lock(mutex_);
    pieces_[job.index] = std::move(piece);
    ++completed_;
    // The writer fills the chunk again, its pages already in place.
    if (job.owned && !stop_ && spare_.size() < mostHelpers_ + 2) spare_.push_back(std::move(job.owned));
  }
  done_.notify_all();
}

bool ChunkedDeflater::Finish() {
  if (finished_) return !failed_;
  if (!failed_) {
    try {
      // Even an empty stream is one chunk: the compressed stream of no bytes.
      if (current_ || handedOn_ == 0) HandOnCurrent(true);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }
  return Complete();
}

bool ChunkedDeflater::CompressWhole(const uint8_t* data, size_t size) {
  if (finished_ || failed_ || written_ != 0 || handedOn_ != 0 || current_) {
    failed_ = true;
    return Complete();
  }
  static const uint8_t kNothing = 0;
  if (data == nullptr) data = &kNothing;
  try {
    size_t at = 0;
    do {
      Job job;
      job.data = data + at;
      job.size = std::min(chunkBytes_, size - at);
      at += job.size;
      job.last = at == size;
      HandOn(std::move(job));
    } while (at < size);
    written_ = size;
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
  return Complete();
}

bool ChunkedDeflater::Complete() {
  finished_ = true;
  if (!failed_) {
    // The writer compresses beside the helpers until nothing waits.
    try {
      if (!own_) own_ = std::make_unique<Worker>();
    } catch (const std::bad_alloc&) {
    }
    for (;;) {
      Job job;
      {
        const std::lock_guard lock(mutex_);
        if (queue_.empty() || !own_) break;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      Run(job, *own_);
    }
  }
  {
    std::unique_lock lock(mutex_);
    stop_ = true;
    if (failed_) {
      // What waits is not compressed now; what runs ends before the helpers are joined below.
      queue_.clear();
    } else if (!helpers_.empty()) {
      done_.wait(lock, [this] { return completed_ == handedOn_; });
    } else if (completed_ != handedOn_) {
      // Without a compressor of its own the writer could leave the queue only to helpers, and there are none.
      failed_ = true;
    }
  }
  work_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
  helpers_.clear();
  for (const Piece& piece : pieces_) failed_ = failed_ || piece.failed;
  return !failed_;
}

bool ChunkedDeflater::WriteTo(IOutputStream& out) const {
  if (!finished_ || failed_) return false;
  // The zlib header of the fastest level, as libdeflate and zlib write it.
  const uint8_t head[2] = {0x78, 0x01};
  if (out.Write(head, sizeof head) != sizeof head) return false;
  uLong adler = 1;
  for (const Piece& piece : pieces_) {
    if (piece.size > 0 && out.Write(piece.bytes.data(), piece.size) != piece.size) return false;
    adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.inputSize));
  }
  const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                              static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
  return out.Write(trailer, sizeof trailer) == sizeof trailer;
}

uint64_t ChunkedDeflater::CompressedSize() const {
  uint64_t size = 2 + 4;
  for (const Piece& piece : pieces_) size += piece.size;
  return size;
}

}  // namespace quenz
