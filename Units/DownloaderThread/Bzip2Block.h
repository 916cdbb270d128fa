#pragma once
// Decoding single bzip2 blocks, so that the blocks of a stream can be decoded side by side.
//
// A block starts with a 48-bit magic at any bit position of its stream and ends where the next
// block's magic or the stream's end magic starts. `MagicScanner` finds the candidates (a magic
// can also occur by chance inside compressed data); `DecodeBlock` decodes the block at one of
// them, checks it against its own CRC and reports where it ends, so that the caller can chain
// blocks into streams and tell true boundaries from chance ones.
//
// The decoder accepts only blocks that libbzip2 accepts with the same output. It refuses what
// is corrupt and also the rare legal forms that it does not handle (randomised blocks, codes
// beyond a complete prefix code, more selectors than any encoder writes); the caller hands a
// refused block to libbzip2. None of this code keeps state between calls but the workspace.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Bzip2 {

constexpr uint64_t BlockMagic = 0x314159265359;  // 48 bits
constexpr uint64_t EndMagic = 0x177245385090;    // 48 bits
constexpr int MagicBits = 48;
// Bytes of readable memory that DecodeBlock needs after the last byte it is given; they need not
// hold anything in particular.
constexpr size_t InputPadding = 512;
// The most compressed bytes that one block of a stream with block size digit `level` (1 to 9)
// can take, the magics included: every symbol costs at most 20 bits.
constexpr size_t MaxBlockBytes(int level) {
  return static_cast<size_t>(level) * 100000 * 20 / 8 + 64 * 1024;
}

// The CRC of the bzip2 format (CRC-32 with the polynomial 0x04C11DB7, most significant bit
// first), over `size` bytes, continuing `crc` (start with 0xFFFFFFFF, finish with ~).
uint32_t UpdateCrc(uint32_t crc, const uint8_t* data, size_t size);
// The stream CRC after one more block.
constexpr uint32_t CombineCrc(uint32_t combined, uint32_t block) {
  return ((combined << 1) | (combined >> 31)) ^ block;
}

enum class BlockResult {
  Complete,   // decoded and checked; Output and EndBit are set
  Truncated,  // the block goes on past the end of the data given
  Refused,    // corrupt, or a form left to libbzip2
};

// The undone last step of a block (bzip2's first run-length coding): runs of 4 to 259 equal
// bytes are kept as 4 bytes and a count. Expands such bytes piece by piece.
class RunExpander {
 public:
  RunExpander() = default;
  explicit RunExpander(const std::vector<uint8_t>* runs) : Runs(runs) {}
  // Writes up to `capacity` bytes of the expansion to `out`; returns how many. 0 means the end.
  size_t Expand(uint8_t* out, size_t capacity);
  bool Finished() const { return Pending == 0 && Next >= Runs->size(); }
  // False when the bytes end inside a run, right after its 4 bytes and before the count (which
  // libbzip2 refuses).
  bool Valid() const { return !CountMissing; }

 private:
  const std::vector<uint8_t>* Runs = nullptr;
  size_t Next = 0;     // the next byte of Runs to read
  size_t Pending = 0;  // copies of Last still to write
  uint8_t Last = 0;    // the byte of the current run
  int RunLength = 0;   // equal bytes read in a row (0 to 4)
  bool CountMissing = false;
};

// What a decoded block holds.
struct DecodedBlock {
  uint64_t EndBit = 0;  // the bit after the block's last one: where the next magic starts
  uint32_t Crc = 0;     // the block's CRC (as stored, and as checked)
  // The block's bytes; or, when Deferred, its bytes before the last run-length step (the
  // expansion would exceed the output limit of DecodeBlock); RunExpander gives them then.
  std::vector<uint8_t> Output;
  bool Deferred = false;
};

// The memory of one decoder, kept from block to block (up to about 8 MB for 900 kB blocks).
class BlockWorkspace {
 public:
  BlockWorkspace();
  ~BlockWorkspace();
  BlockWorkspace(const BlockWorkspace&) = delete;
  BlockWorkspace& operator=(const BlockWorkspace&) = delete;

  // The decoder's own; nothing here is for a caller.
  struct Tables;
  std::unique_ptr<Tables> Huffman;
  // Per position: the next position << 8 | its byte (Forward), the previous one (Backward).
  // One mapping in huge pages where the system has them: the walk through the block reads them
  // at random, and page table look-ups would cost as much as the reads.
  uint32_t* Forward = nullptr;
  uint32_t* Backward = nullptr;
  size_t Positions = 0;  // of each
  size_t MappedBytes = 0;
  std::vector<uint8_t> Runs;  // the block before its last run-length step
  std::vector<uint8_t> Selectors;
  // Of the block being decoded, between its steps.
  std::array<uint32_t, 256> Counts{};
  size_t Length = 0;
  uint32_t Origin = 0;
  uint32_t StoredCrc = 0;
};

// Decodes the block whose magic starts at bit `startBit` of `data` (bit 0 is the most
// significant bit of data[0]). Bits at or after `endBit` do not belong to the data; at least
// InputPadding readable bytes must follow byte endBit / 8. `level` is the block size digit of
// the stream (1 to 9). The output is expanded up to `outputLimit` bytes, beyond that deferred.
[[nodiscard]] BlockResult DecodeBlock(const uint8_t* data, uint64_t startBit, uint64_t endBit,
                                      int level, BlockWorkspace& workspace, DecodedBlock& out,
                                      size_t outputLimit = 2 * 1024 * 1024);

// The same with libbzip2, for blocks that DecodeBlock refuses: the block in bits [startBit,
// endBit) of `data` (with InputPadding bytes after it, as for DecodeBlock) becomes a stream of its
// own (a header with `level`, the block, an end whose stream CRC is the block's) and is decoded
// whole. True when libbzip2 accepts it, that is when the block is valid and ends exactly at endBit;
// `out` is then set (never deferred). False as well when the output would exceed `outputLimit`.
[[nodiscard]] bool DecodeBlockWithLibrary(const uint8_t* data, uint64_t startBit, uint64_t endBit,
                                          int level, DecodedBlock& out,
                                          size_t outputLimit = 64 * 1024 * 1024);

// Finds every bit position where one of the two magics starts, in data fed piece by piece.
class MagicScanner {
 public:
  // The position (in bits, from the first byte fed) at which each magic found in `size` more
  // bytes starts, in increasing order, with true for the end magic.
  template <typename Found>
  void Scan(const uint8_t* data, size_t size, Found&& found) {
    for (size_t i = 0; i < size; ++i) {
      Window = (Window << 8) | data[i];
      ++Bytes;
      const uint64_t slice = (Window >> 24) & 0xFFFF;
      if ((Filter[slice >> 6] >> (slice & 63)) & 1) Check(found);
    }
  }
  uint64_t BytesScanned() const { return Bytes; }

 private:
  template <typename Found>
  void Check(Found& found) {
    // A magic whose last bit is `r` bits before the end of the window; larger r first, so that
    // the positions come in increasing order.
    for (int r = 7; r >= 0; --r) {
      const uint64_t bits = (Window >> r) & 0xFFFFFFFFFFFF;
      if (bits != BlockMagic && bits != EndMagic) continue;
      const uint64_t end = Bytes * 8 - static_cast<uint64_t>(r);
      if (end < MagicBits) continue;
      found(end - MagicBits, bits == EndMagic);
    }
  }
  // Bit s is set when the 16 bits s can sit at bits 24 to 39 of the window in a magic that
  // ends in its last byte.
  static const std::array<uint64_t, 1024> Filter;
  uint64_t Window = 0;
  uint64_t Bytes = 0;
};

}  // namespace Bzip2
