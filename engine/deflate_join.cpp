#include "deflate_join.h"

#include <array>
#include <bit>
#include <cstring>

namespace quenz {

namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kLitLenSymbols = 288;
constexpr unsigned kDistanceSymbols = 32;
// What zlib accepts in a dynamic block's header (the codes beyond never occur in a stream).
constexpr unsigned kMostLitLenCodes = 286;
constexpr unsigned kMostDistanceCodes = 30;

constexpr uint8_t kLengthExtraBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtraBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the lengths of its code-length code.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint64_t LoadLittleEndian64(const uint8_t* p) {
  uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  }
  return v;
}

// Reads a deflate bit stream, lowest bit of each byte first. Past the end it reads zero bits and counts
// them, so that the walk needs no bounds check per code and finds out from its position whether it ran
// beyond the bytes.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : begin_(data), at_(data), end_(data + size) {}

  // Buffers at least 56 bits; false once the walk has gone well beyond the bytes (a stream that never ends
  // reads zeros for ever). A whole word is loaded where 8 bytes remain: the bits it brings beyond the count
  // kept are the stream's next bits, which the next load brings again in the same place.
  bool Refill() {
    if (end_ - at_ >= 8) [[likely]] {
      bits_ |= LoadLittleEndian64(at_) << count_;
      at_ += (63 - count_) >> 3;
      count_ |= 56;
      return true;
    }
    while (count_ < 56) {
      uint64_t byte = 0;
      if (at_ < end_) {
        byte = *at_++;
      } else {
        ++past_;
      }
      bits_ |= byte << count_;
      count_ += 8;
    }
    return past_ <= 8;
  }
  // The next n bits (n below 57, no more than are buffered) without consuming them.
  uint64_t Peek(unsigned n) const { return bits_ & ((uint64_t{1} << n) - 1); }
  void Consume(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  uint32_t Bits(unsigned n) {
    const uint32_t v = static_cast<uint32_t>(Peek(n));
    Consume(n);
    return v;
  }
  // Drops the bits up to the next byte boundary.
  void Align() { Consume(count_ % 8); }
  // Moves over n bytes at a byte boundary; false when they are not all there.
  bool SkipBytes(uint64_t n) {
    const uint64_t at = Position() / 8;
    if (at > static_cast<uint64_t>(end_ - begin_) || n > static_cast<uint64_t>(end_ - begin_) - at) return false;
    at_ = begin_ + at + n;
    past_ = 0;
    bits_ = 0;
    count_ = 0;
    return true;
  }
  // The bits consumed from the first byte on (zero bits read past the end included).
  uint64_t Position() const { return (static_cast<uint64_t>(at_ - begin_) + past_) * 8 - count_; }

 private:
  const uint8_t* begin_;
  const uint8_t* at_;
  const uint8_t* end_;
  uint64_t bits_ = 0;
  unsigned count_ = 0;
  uint64_t past_ = 0;
};

// A canonical Huffman code as deflate defines it. Codes of up to kFastBits bits are looked up in one step
// from the next bits of the stream, in a table of what the walk needs from each symbol (Entry::Of); longer
// ones (rare by their nature) are decoded bit by bit.
template <unsigned kFastBits, unsigned kSymbols, class Entry>
class HuffmanCode {
 public:
  // False for lengths that give more codes than bits allow.
  bool Build(const uint8_t* lengths, unsigned n) {
    std::array<uint16_t, kMaxCodeBits + 1> count{};
    for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      left = left * 2 - count[len];
      if (left < 0) return false;
    }
    std::array<uint16_t, kMaxCodeBits + 2> offset{};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) offset[len + 1] = offset[len] + count[len];
    for (unsigned i = 0; i < n; ++i)
      if (lengths[i] != 0) symbols_[offset[lengths[i]]++] = static_cast<uint16_t>(i);
    count_ = count;
    fast_.fill(Entry::kNone);
    unsigned code = 0;
    unsigned index = 0;
    for (unsigned len = 1; len <= kFastBits; ++len, code <<= 1) {
      for (unsigned k = 0; k < count[len]; ++k, ++code) {
        const uint16_t entry = Entry::Of(symbols_[index++], len);
        for (unsigned r = Reversed(code, len); r < fast_.size(); r += 1u << len) fast_[r] = entry;
      }
    }
    return true;
  }

  // The table's entry for the next bits: Entry::kNone where the code is longer than the table or none.
  uint16_t Look(const BitReader& in) const { return fast_[in.Peek(kFastBits)]; }

  // Decodes the next symbol bit by bit and consumes its code: -1 where the bits are no code. Needs 15 bits
  // buffered.
  int Decode(BitReader& in) const {
    const uint64_t bits = in.Peek(kMaxCodeBits);
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      code |= static_cast<int>((bits >> (len - 1)) & 1);
      const int count = count_[len];
      if (code - first < count) {
        in.Consume(len);
        return symbols_[index + code - first];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  static unsigned Reversed(unsigned code, unsigned len) {
    unsigned r = 0;
    for (unsigned i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
  }

  std::array<uint16_t, 1u << kFastBits> fast_{};
  std::array<uint16_t, kMaxCodeBits + 1> count_{};
  std::array<uint16_t, kSymbols> symbols_{};
};

// The walk needs no symbol's value, only how many bits it takes with its extra bits and what follows it:
// an entry is those bits (low 6) and the kind of the symbol (above).
enum Kind : uint16_t { kLiteral = 0, kLength = 1, kEnd = 2, kElsewhere = 3 };
constexpr uint16_t Step(Kind kind, unsigned bits) { return static_cast<uint16_t>(kind << 6 | bits); }
constexpr unsigned StepBits(uint16_t entry) { return entry & 63; }
constexpr unsigned StepKind(uint16_t entry) { return entry >> 6; }

Kind LitLenKind(int symbol) { return symbol < 256 ? kLiteral : symbol == 256 ? kEnd : kLength; }
unsigned LitLenExtraBits(int symbol) { return symbol > 256 ? kLengthExtraBits[symbol - 257] : 0; }

struct LitLenStep {
  static constexpr uint16_t kNone = Step(kElsewhere, 0);
  // The two symbols that never occur are decoded bit by bit, where they fail the walk.
  static uint16_t Of(uint16_t symbol, unsigned len) {
    return symbol >= 286 ? kNone : Step(LitLenKind(symbol), len + LitLenExtraBits(symbol));
  }
};
struct DistanceStep {
  static constexpr uint16_t kNone = Step(kElsewhere, 0);
  static uint16_t Of(uint16_t symbol, unsigned len) {
    return symbol >= 30 ? kNone : Step(kLiteral, len + kDistanceExtraBits[symbol]);
  }
};
struct SymbolEntry {
  static constexpr uint16_t kNone = 0;
  static uint16_t Of(uint16_t symbol, unsigned len) { return static_cast<uint16_t>(symbol << 4 | len); }
};

using LitLenCode = HuffmanCode<12, kLitLenSymbols, LitLenStep>;
using DistanceCode = HuffmanCode<10, kDistanceSymbols, DistanceStep>;

struct FixedCodes {
  LitLenCode litLen;
  DistanceCode distance;
  FixedCodes() {
    uint8_t lengths[kLitLenSymbols];
    for (unsigned i = 0; i < kLitLenSymbols; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    litLen.Build(lengths, kLitLenSymbols);
    uint8_t distances[kDistanceSymbols];
    std::memset(distances, 5, sizeof distances);
    distance.Build(distances, kDistanceSymbols);
  }
};

const FixedCodes& Fixed() {
  static const FixedCodes codes;
  return codes;
}

bool ReadDynamicCodes(BitReader& in, LitLenCode& litLen, DistanceCode& distance) {
  in.Refill();
  const unsigned nLitLen = in.Bits(5) + 257;
  const unsigned nDistance = in.Bits(5) + 1;
  const unsigned nCodeLength = in.Bits(4) + 4;
  if (nLitLen > kMostLitLenCodes || nDistance > kMostDistanceCodes) return false;
  uint8_t codeLengths[19] = {};
  for (unsigned i = 0; i < nCodeLength; ++i) {
    if (i % 16 == 0) in.Refill();
    codeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(in.Bits(3));
  }
  // Code lengths take at most 7 bits: the table holds every code.
  HuffmanCode<7, 19, SymbolEntry> lengthCode;
  if (!lengthCode.Build(codeLengths, 19)) return false;
  uint8_t lengths[kMostLitLenCodes + kMostDistanceCodes] = {};
  const unsigned total = nLitLen + nDistance;
  for (unsigned i = 0; i < total;) {
    if (!in.Refill()) return false;
    const uint16_t entry = lengthCode.Look(in);
    if (entry == SymbolEntry::kNone) return false;
    in.Consume(entry & 15);
    const unsigned symbol = entry >> 4;
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + in.Bits(2);
    } else if (symbol == 17) {
      repeat = 3 + in.Bits(3);
    } else {
      repeat = 11 + in.Bits(7);
    }
    if (repeat > total - i) return false;
    std::memset(lengths + i, value, repeat);
    i += repeat;
  }
  if (lengths[256] == 0) return false;  // a block without an end code never ends
  return litLen.Build(lengths, nLitLen) && distance.Build(lengths + nLitLen, nDistance);
}

// A code longer than the table's reach, decoded bit by bit: the step the table would have given, or
// kNone where the bits are no code.
uint16_t SlowLitLenStep(BitReader& in, const LitLenCode& litLen) {
  const int symbol = litLen.Decode(in);
  if (symbol < 0 || symbol >= 286) return LitLenStep::kNone;
  in.Consume(LitLenExtraBits(symbol));
  return Step(LitLenKind(symbol), 0);
}

bool SlowDistanceStep(BitReader& in, const DistanceCode& distance) {
  const int symbol = distance.Decode(in);
  if (symbol < 0 || symbol >= 30) return false;
  in.Consume(kDistanceExtraBits[symbol]);
  return true;
}

// Walks the codes of one compressed block up to and including its end code. Whether a symbol is a literal
// or a length is a coin toss to the processor: the distance that follows a length is looked up after
// every symbol and its bits consumed only after a length, so that the walk does not branch on it.
bool WalkCodes(BitReader& reader, const LitLenCode& litLen, const DistanceCode& distance) {
  // A copy of its own, which the compiler keeps in registers.
  BitReader in = reader;
  for (;;) {
    // One literal/length code with its extra bits and a distance code with its extra bits: at most 48 bits.
    if (!in.Refill()) return false;
    uint16_t step = litLen.Look(in);
    in.Consume(StepBits(step));
    if (StepKind(step) >= kEnd) {
      if (StepKind(step) == kElsewhere) step = SlowLitLenStep(in, litLen);
      if (StepKind(step) == kEnd) {
        reader = in;
        return true;
      }
      if (StepKind(step) == kElsewhere) return false;
    }
    const unsigned isLength = StepKind(step);  // 1 for a length, 0 for a literal
    const uint16_t far = distance.Look(in);
    in.Consume(StepBits(far) & (0u - isLength));
    if ((isLength & (StepKind(far) == kElsewhere)) != 0 && !SlowDistanceStep(in, distance)) return false;
  }
}

}  // namespace

bool FindDeflateBounds(const uint8_t* data, size_t size, DeflateBounds& bounds) {
  if (size == 0) return false;
  BitReader in(data, size);
  LitLenCode litLen;
  DistanceCode distance;
  bool last = false;
  do {
    if (!in.Refill()) return false;
    bounds.LastBlockBit = in.Position();
    last = in.Bits(1) != 0;
    const uint32_t type = in.Bits(2);
    if (type == 0) {
      in.Align();
      const uint32_t length = in.Bits(16);
      const uint32_t complement = in.Bits(16);
      if ((length ^ 0xFFFFu) != complement || !in.SkipBytes(length)) return false;
    } else if (type == 1) {
      if (!WalkCodes(in, Fixed().litLen, Fixed().distance)) return false;
    } else if (type == 2) {
      if (!ReadDynamicCodes(in, litLen, distance) || !WalkCodes(in, litLen, distance)) return false;
    } else {
      return false;
    }
  } while (!last);
  bounds.EndBit = in.Position();
  const uint64_t bits = uint64_t{size} * 8;
  if (bounds.EndBit > bits || bits - bounds.EndBit >= 8) return false;
  const unsigned used = static_cast<unsigned>(bounds.EndBit % 8);
  return used == 0 || (data[size - 1] >> used) == 0;
}

size_t MakeDeflateJoinable(uint8_t* data, size_t size) {
  DeflateBounds bounds;
  if (!FindDeflateBounds(data, size, bounds)) return 0;
  data[bounds.LastBlockBit / 8] &= static_cast<uint8_t>(~(1u << (bounds.LastBlockBit % 8)));
  // An empty stored block: three zero header bits (in the last byte's zero padding where they fit), zero
  // bits to the byte boundary, then its length 0 and that length's complement.
  const unsigned padding = static_cast<unsigned>((8 - bounds.EndBit % 8) % 8);
  size_t n = size;
  if (padding < 3) data[n++] = 0;
  data[n++] = 0x00;
  data[n++] = 0x00;
  data[n++] = 0xFF;
  data[n++] = 0xFF;
  return n;
}

}  // namespace quenz
