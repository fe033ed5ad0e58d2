#pragma once
// The body of every fuzz target: a fixed clock, standard output silenced (the engine's trace lines and the
// receipt import's digits would only slow the runs down), and an abort with the broken rule when a check
// fails, which libFuzzer reports like a crash and keeps the input of.
//
// Database bodies and change images are zlib streams, whose checksum turns nearly every mutation into a
// decompression error. The targets that read them therefore mutate mostly the decompressed content and
// compress it again; a share of plain mutations still damages the zlib layer and the file head.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace quenz::fuzz {

// Where the zlib stream of an input starts, or `size` when it has none.
inline size_t DatabaseBody(const uint8_t* data, size_t size) {
  constexpr size_t kBody = 1024;
  if (size <= kBody) return size;
  const uint32_t version = data[4] | data[5] << 8 | data[6] << 16 | static_cast<uint32_t>(data[7]) << 24;
  return version >= 430 ? kBody : size;
}

inline size_t ChangeImageBody(const uint8_t*, size_t) { return 0; }

inline size_t MutateCompressed(uint8_t* data, size_t size, size_t maxSize, unsigned seed, size_t offset) {
  std::minstd_rand random(seed);
  if (offset >= size || random() % 4 == 0) return LLVMFuzzerMutate(data, size, maxSize);
  constexpr uint64_t kLimit = 1 << 20;
  InputStream in;
  in.AttachBuffer(std::vector<uint8_t>(data + offset, data + size));
  OutputStream inflated;
  if (DataBase::Inflate(in, inflated, kLimit) != 0) return LLVMFuzzerMutate(data, size, maxSize);
  std::vector<uint8_t> plain = inflated.TakeBuffer();
  const size_t used = plain.size();
  plain.resize(used + used / 4 + 64);
  plain.resize(LLVMFuzzerMutate(plain.data(), used, plain.size()));
  InputStream source;
  source.AttachBuffer(std::move(plain));
  OutputStream packed;
  if (DataBase::Deflate(source, packed) != 0) return LLVMFuzzerMutate(data, size, maxSize);
  const std::vector<uint8_t>& bytes = packed.Buffer();
  if (offset + bytes.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::copy(bytes.begin(), bytes.end(), data + offset);
  return offset + bytes.size();
}

}  // namespace quenz::fuzz

#define QUENZ_FUZZ_TARGET(check)                                                       \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                                 \
    quenz::fuzz::FixClock();                                                           \
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();               \
    quenz::fuzz::SampleFile();                                                         \
    return 0;                                                                          \
  }                                                                                    \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {            \
    const std::string problem = quenz::fuzz::check(data, size);                        \
    if (!problem.empty()) {                                                            \
      std::fprintf(stderr, "%s: %s\n", #check, problem.c_str());                       \
      std::abort();                                                                    \
    }                                                                                  \
    return 0;                                                                          \
  }

// The same for inputs that hold a zlib stream from the offset that `body` finds.
#define QUENZ_FUZZ_COMPRESSED_TARGET(check, body)                                                   \
  QUENZ_FUZZ_TARGET(check)                                                                          \
  extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) { \
    return quenz::fuzz::MutateCompressed(data, size, maxSize, seed, quenz::fuzz::body(data, size));    \
  }
