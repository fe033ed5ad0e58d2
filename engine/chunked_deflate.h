#pragma once
// Compresses a record stream into one zlib stream at level 1 while the stream is being written. The bytes
// are cut into chunks of a fixed size; each full chunk is compressed on its own (libdeflate, one call) by
// helper threads while the writer goes on, and the compressed chunks are joined into one standard zlib
// stream (deflate_join.h), which zlib reads back to the very bytes written. The output is a function of the
// bytes alone, never of the threads or their timing; a stream of one chunk or less comes out as one call
// of libdeflate makes it.
//
// Each chunk starts without the chunk before it as a dictionary: a chunk of a megabyte makes the stream
// about a thousandth larger than one call would, still well below zlib's own level 1. A written chunk's
// block is filled again or freed as soon as it is compressed, so the whole record stream is never held at
// once, and the compressed chunks' pages go back to the system with the object.
//
// One thread writes and finishes; the helpers touch only the chunks handed to them. Out of memory (or out
// of threads) is no error here: without threads the writer compresses each chunk itself, without memory the
// object reports it (a short write, a false Finish) and the caller compresses another way.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mapped_pages.h"
#include "streams.h"

namespace quenz {

class ChunkedDeflater : public IOutputStream {
 public:
  static constexpr size_t kChunkBytes = size_t{1} << 20;
  // The most helper threads a save takes beside the writer: enough to keep pace with the writer.
  static constexpr unsigned kMostHelpers = 4;

  explicit ChunkedDeflater(unsigned helpers = DefaultHelpers(), size_t chunkBytes = kChunkBytes);
  ~ChunkedDeflater() override;
  ChunkedDeflater(const ChunkedDeflater&) = delete;
  ChunkedDeflater& operator=(const ChunkedDeflater&) = delete;

  // n, or 0 once memory ran out (then nothing more is taken).
  uint64_t Write(const void* bytes, uint64_t n) override;
  int64_t Tell() override { return failed_ ? -1 : static_cast<int64_t>(written_); }
  bool Seek(uint64_t) override { return false; }

  // Compresses what is left and waits for the helpers: false when any chunk could not be compressed for
  // want of memory. Once only.
  bool Finish();
  // Instead of writing and finishing: compresses bytes that lie whole in memory, where they lie, into the
  // stream that writing them would make. They stay unchanged until the object is gone. False as Finish,
  // and when anything was written before.
  bool CompressWhole(const uint8_t* data, size_t size);
  // The finished zlib stream, piece by piece: false on a short write.
  bool WriteTo(IOutputStream& out) const;
  // The finished stream's size in bytes.
  uint64_t CompressedSize() const;

  // One helper for each processor beyond the writer's, up to kMostHelpers.
  static unsigned DefaultHelpers();

 private:
  struct Job {
    size_t index = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool last = false;
    std::unique_ptr<uint8_t[]> owned;  // the chunk's block, when the bytes were written into one
  };
  struct Piece {
    // Mapped pages: made on helper threads, malloc's blocks would stay with those threads' arenas after the
    // save, a body's worth of them.
    MappedPages bytes;  // raw deflate; all but the last piece end on a byte boundary, not final
    size_t size = 0;
    uint32_t adler = 1;
    size_t inputSize = 0;
    bool failed = false;
  };
  // A compressor, one for each thread that compresses.
  struct Worker;

  // Hands a chunk on, to a helper or (without one) to the writer's own compressor.
  void HandOn(Job job);
  // Hands the current chunk on.
  void HandOnCurrent(bool last);
  // Compresses beside the helpers what is queued, waits for them and stops them.
  bool Complete();
  void Help();
  void Run(Job& job, Worker& worker);
  std::unique_ptr<uint8_t[]> NewChunk();

  const size_t chunkBytes_;
  const unsigned mostHelpers_;
  std::unique_ptr<uint8_t[]> current_;
  size_t used_ = 0;
  uint64_t written_ = 0;
  size_t handedOn_ = 0;
  bool failed_ = false;
  bool finished_ = false;
  std::unique_ptr<Worker> own_;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Job> queue_;
  std::deque<Piece> pieces_;
  std::vector<std::unique_ptr<uint8_t[]>> spare_;  // compressed chunks' input, to be filled again
  size_t completed_ = 0;
  bool stop_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace quenz
