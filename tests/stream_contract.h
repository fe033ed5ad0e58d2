// The contract of the engine's byte streams as a table of cases, for every implementation of
// quenz::IInputStream over a block of memory: the engine's own memory stream and the document layer's
// adapter run the same rows. Each case opens a stream over `size` bytes whose byte i is i mod 251 and then
// takes its steps in order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "streams.h"

namespace quenz_test {

struct StreamStep {
  enum Kind { kRead, kSeek, kTell, kEof } kind;
  uint64_t argument = 0;  // bytes asked for, or the target of a seek
  int64_t expected = 0;   // bytes read (their values are checked too), seek/end result as 0 or 1, position
};

struct StreamCase {
  const char* name;
  uint64_t size;
  std::vector<StreamStep> steps;
};

inline uint8_t StreamByte(uint64_t i) { return static_cast<uint8_t>(i % 251); }

inline std::vector<uint8_t> StreamBytes(uint64_t size) {
  std::vector<uint8_t> bytes(size);
  for (uint64_t i = 0; i < size; ++i) bytes[i] = StreamByte(i);
  return bytes;
}

inline StreamStep Read(uint64_t n, int64_t got) { return {StreamStep::kRead, n, got}; }
inline StreamStep Seek(uint64_t to, bool ok = true) { return {StreamStep::kSeek, to, ok ? 1 : 0}; }
inline StreamStep Tell(int64_t at) { return {StreamStep::kTell, 0, at}; }
inline StreamStep Eof(bool end) { return {StreamStep::kEof, 0, end ? 1 : 0}; }

// What the engine's readers rely on from every input stream: reads copy what is there and advance by it,
// the end of input is reported only after a read met it, and forward seeks land where asked.
inline const std::vector<StreamCase>& InputStreamContractCases() {
  static const std::vector<StreamCase> cases = {
      {"a fresh stream is not at its end", 10, {Eof(false), Tell(0)}},
      {"reading exactly to the end is not the end of input",
       40,
       {Read(40, 40), Eof(false), Tell(40), Read(1, 0), Eof(true)}},
      {"a short read returns what was there and marks the end", 3, {Seek(1), Read(8, 2), Eof(true)}},
      {"reading nothing moves nothing", 5, {Read(0, 0), Tell(0), Eof(false), Read(2, 2), Read(0, 0), Tell(2)}},
      {"reads continue where the last one stopped", 600, {Read(100, 100), Read(100, 100), Tell(200), Eof(false)}},
      {"the file head's forward seeks",
       2000,
       {Seek(0), Tell(0), Read(8, 8), Seek(32), Tell(32), Read(4, 4), Seek(512), Tell(512), Seek(1024), Tell(1024),
        Read(976, 976), Eof(false), Read(1, 0), Eof(true)}},
      {"a seek to the position it is at", 100, {Read(10, 10), Seek(10), Tell(10), Read(1, 1)}},
      {"an empty block ends at the first read", 0, {Eof(false), Read(1, 0), Eof(true)}},
  };
  return cases;
}

// Runs one case on a stream that reads StreamBytes(c.size).
inline void RunInputStreamCase(quenz::IInputStream& stream, const StreamCase& c) {
  SCOPED_TRACE(c.name);
  uint64_t position = 0;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const StreamStep& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (step.kind) {
      case StreamStep::kRead: {
        std::vector<uint8_t> buffer(step.argument + 1, 0xEE);
        const uint64_t got = stream.Read(buffer.data(), step.argument);
        ASSERT_EQ(got, static_cast<uint64_t>(step.expected));
        for (uint64_t k = 0; k < got; ++k) ASSERT_EQ(buffer[k], StreamByte(position + k)) << "byte " << k;
        EXPECT_EQ(buffer[step.argument], 0xEE) << "wrote past the bytes asked for";
        position += got;
        break;
      }
      case StreamStep::kSeek:
        EXPECT_EQ(stream.Seek(step.argument), step.expected != 0);
        if (step.expected != 0 && step.argument > position) position = step.argument;
        break;
      case StreamStep::kTell:
        EXPECT_EQ(stream.Tell(), step.expected);
        break;
      case StreamStep::kEof:
        EXPECT_EQ(stream.Eof(), step.expected != 0);
        break;
    }
  }
}

}  // namespace quenz_test
