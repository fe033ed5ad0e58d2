#pragma once
// Joining raw deflate streams that were compressed one by one into one stream, as a decoder reading them in
// a row sees a single stream. A whole-buffer compressor ends every stream with a final block and pads its
// last byte; to be followed by another, a stream needs its last block marked as not final and its bit
// stream brought to a byte boundary. Where the last block begins and where its end code ends is known only
// by walking the blocks, code by code: that walk is here. Pure functions; safe on any thread.
#include <cstddef>
#include <cstdint>

namespace quenz {

// The bytes a stream may grow by when made joinable: an empty stored block, at most one byte of its header
// and four of its lengths.
constexpr size_t kDeflateJoinSlack = 5;

// Where the blocks of a complete raw deflate stream lie, in bits from the first byte's lowest bit: the
// header of its last block and the end of that block's end code.
struct DeflateBounds {
  uint64_t LastBlockBit = 0;
  uint64_t EndBit = 0;
};

// Walks the blocks of a raw deflate stream: true when the bytes hold one complete stream that ends in the
// last byte, with only zero bits after its end code. Reads nothing outside [data, data + size).
bool FindDeflateBounds(const uint8_t* data, size_t size, DeflateBounds& bounds);

// Makes a complete raw deflate stream of `size` bytes the leading part of a longer one: its last block no
// longer ends the stream, and an empty stored block after it ends the bits on a byte boundary (what a sync
// flush writes), so that the next part's blocks follow it byte for byte. The buffer has room for
// kDeflateJoinSlack bytes more. Returns the new size, or 0 when the bytes are no such stream (then they
// may have been changed).
size_t MakeDeflateJoinable(uint8_t* data, size_t size);

}  // namespace quenz
