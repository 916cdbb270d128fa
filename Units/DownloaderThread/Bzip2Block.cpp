// The bzip2 block decoder. A block is, after its magic: its CRC (32 bits), a randomised flag
// (1 bit), the position of the original rotation (24 bits), the set of byte values used (a
// 16-bit map of 16-value groups, then 16 bits per group present), the number of Huffman tables
// (3 bits, 2 to 6), the number of selectors (15 bits) and the selectors themselves (unary,
// move-to-front coded), each table's code lengths (5 bits, then +1/-1 steps per symbol), and
// the symbols: groups of 50, each group coded with the table that its selector names. Symbol 0
// and 1 (RUNA, RUNB) write the count of a run of move-to-front index 0 in bijective base 2, the
// last symbol ends the block, and every other symbol s is move-to-front index s - 1. The result
// is the last column of the block's sorted rotations; walking back through it gives the block
// before sorting, and undoing the first run-length step (4 equal bytes and a count) its bytes.

#include "Units/DownloaderThread/Bzip2Block.h"

#include <bzlib.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace Bzip2 {

namespace {

constexpr int MaxCodeLength = 20;
constexpr int FastBits = 10;  // code bits resolved by one table look-up
constexpr int MaxGroups = 6;
constexpr int MaxAlphabet = 258;
constexpr int GroupSize = 50;
// More selectors than an encoder writes for the largest block (libbzip2 ignores the extra ones;
// this decoder leaves such blocks to it).
constexpr int MaxSelectors = 18002;

// CrcTables[k][b]: the CRC step of byte b followed by k zero bytes, so that 8 bytes take one
// step of 8 look-ups instead of 8 dependent ones.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrcTables() {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    tables[0][i] = c;
  }
  for (size_t k = 1; k < 8; ++k)
    for (size_t i = 0; i < 256; ++i)
      tables[k][i] = (tables[k - 1][i] << 8) ^ tables[0][tables[k - 1][i] >> 24];
  return tables;
}
constexpr std::array<std::array<uint32_t, 256>, 8> CrcTables = MakeCrcTables();

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

// Reads bits most significant first. `Bits` holds `Count` valid bits at its top; Refill needs
// 8 readable bytes at Next.
struct BitReader {
  const uint8_t* Base;
  const uint8_t* Next;
  uint64_t Bits = 0;
  int Count = 0;

  BitReader(const uint8_t* base, uint64_t startBit) : Base(base), Next(base + startBit / 8) {
    Refill();
    Skip(static_cast<int>(startBit % 8));
  }
  void Refill() {
    Bits |= LoadBigEndian64(Next) >> Count;
    Next += (63 - Count) >> 3;
    Count |= 56;
  }
  // n from 1 to 32.
  uint32_t Get(int n) {
    if (Count < n) Refill();
    const auto v = static_cast<uint32_t>(Bits >> (64 - n));
    Bits <<= n;
    Count -= n;
    return v;
  }
  void Skip(int n) {
    Bits <<= n;
    Count -= n;
  }
  uint64_t Position() const {
    return static_cast<uint64_t>(Next - Base) * 8 - static_cast<uint64_t>(Count);
  }
};

// One Huffman table, canonical codes by (length, symbol).
struct Table {
  // Codes of up to FastBits: symbol | length << 9, by the next FastBits bits; 0 for longer.
  std::array<uint16_t, 1 << FastBits> Fast;
  // For longer codes: per length, the first code, and where its symbols start in Sorted.
  std::array<int32_t, MaxCodeLength + 2> First;
  std::array<int32_t, MaxCodeLength + 2> Count;
  std::array<int32_t, MaxCodeLength + 2> Offset;
  std::array<uint16_t, MaxAlphabet> Sorted;
  int MaxLength = 0;
};

// Builds `t` from the code lengths; false for lengths that are no prefix code.
bool BuildTable(const uint8_t* lengths, int alphabet, Table& t) {
  t.Count.fill(0);
  t.MaxLength = 0;
  for (int s = 0; s < alphabet; ++s) {
    ++t.Count[lengths[s]];
    t.MaxLength = std::max<int>(t.MaxLength, lengths[s]);
  }
  // Kraft's sum at most 1: an over-full set of lengths is no prefix code.
  uint32_t kraft = 0;
  for (int l = 1; l <= MaxCodeLength; ++l)
    kraft += static_cast<uint32_t>(t.Count[l]) << (MaxCodeLength - l);
  if (kraft > (1u << MaxCodeLength)) return false;
  int code = 0;
  int offset = 0;
  for (int l = 1; l <= MaxCodeLength + 1; ++l) {
    t.First[l] = code;
    t.Offset[l] = offset;
    code = (code + t.Count[l]) << 1;
    offset += t.Count[l];
  }
  std::array<int32_t, MaxCodeLength + 2> next = t.Offset;
  for (int s = 0; s < alphabet; ++s) t.Sorted[next[lengths[s]]++] = static_cast<uint16_t>(s);
  t.Fast.fill(0);
  for (int l = 1; l <= FastBits && l <= t.MaxLength; ++l) {
    for (int k = 0; k < t.Count[l]; ++k) {
      const int c = t.First[l] + k;
      const auto entry = static_cast<uint16_t>(t.Sorted[t.Offset[l] + k] | l << 9);
      const int shift = FastBits - l;
      for (int j = c << shift; j < (c + 1) << shift; ++j) t.Fast[j] = entry;
    }
  }
  return true;
}

// The symbol of a code longer than FastBits, or -1 when the bits are no code of the table.
inline int LongSymbol(const Table& t, uint64_t bits, int& length) {
  for (int l = FastBits + 1; l <= t.MaxLength; ++l) {
    const auto code = static_cast<int32_t>(bits >> (64 - l));
    const int32_t index = code - t.First[l];
    if (index >= 0 && index < t.Count[l]) {
      length = l;
      return t.Sorted[t.Offset[l] + index];
    }
  }
  return -1;
}

}  // namespace

struct BlockWorkspace::Tables {
  std::array<Table, MaxGroups> Group;
};

BlockWorkspace::BlockWorkspace() : Huffman(std::make_unique<Tables>()) {}
BlockWorkspace::~BlockWorkspace() {
  if (MappedBytes) ::munmap(Forward, MappedBytes);
}

namespace {

// Room for `positions` in both arrays of `ws`; false without memory.
bool Reserve(uint32_t*& forward, uint32_t*& backward, size_t& have, size_t& mapped,
             size_t positions) {
  if (have >= positions) return true;
  constexpr size_t HugePage = 2 * 1024 * 1024;
  const size_t bytes = (2 * positions * sizeof(uint32_t) + HugePage - 1) / HugePage * HugePage;
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  ::madvise(memory, bytes, MADV_HUGEPAGE);
  if (mapped) ::munmap(forward, mapped);
  forward = static_cast<uint32_t*>(memory);
  backward = forward + positions;
  have = positions;
  mapped = bytes;
  return true;
}

}  // namespace

uint32_t UpdateCrc(uint32_t crc, const uint8_t* data, size_t size) {
  const auto& t = CrcTables;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint64_t v = LoadBigEndian64(data + i);
    const uint32_t high = crc ^ static_cast<uint32_t>(v >> 32);
    const auto low = static_cast<uint32_t>(v);
    crc = t[7][high >> 24] ^ t[6][(high >> 16) & 0xFF] ^ t[5][(high >> 8) & 0xFF] ^
          t[4][high & 0xFF] ^ t[3][low >> 24] ^ t[2][(low >> 16) & 0xFF] ^ t[1][(low >> 8) & 0xFF] ^
          t[0][low & 0xFF];
  }
  for (; i < size; ++i) crc = (crc << 8) ^ t[0][(crc >> 24) ^ data[i]];
  return crc;
}

size_t RunExpander::Expand(uint8_t* out, size_t capacity) {
  size_t written = 0;
  const std::vector<uint8_t>& runs = *Runs;
  while (written < capacity) {
    if (Pending > 0) {
      const size_t n = std::min(Pending, capacity - written);
      std::memset(out + written, Last, n);
      written += n;
      Pending -= n;
      continue;
    }
    if (Next >= runs.size()) break;
    const uint8_t b = runs[Next++];
    if (RunLength == 4) {
      // The count after 4 equal bytes; the next byte starts a new run whatever it is.
      Pending = b;
      RunLength = 0;
      continue;
    }
    RunLength = (RunLength > 0 && b == Last) ? RunLength + 1 : 1;
    Last = b;
    out[written++] = b;
    if (RunLength == 4 && Next >= runs.size()) CountMissing = true;
  }
  return written;
}

namespace {

// The first part of decoding a block: its header, tables and symbols, into the workspace's last
// column (Forward, bytes only) with the counts of each byte.
BlockResult ReadSymbols(const uint8_t* data, uint64_t startBit, uint64_t endBit, int level,
                        BlockWorkspace& ws, DecodedBlock& out) {
  out.Output.clear();
  out.Deferred = false;
  if (level < 1 || level > 9) return BlockResult::Refused;
  BitReader in(data, startBit);
  // Every failure beyond the end of the data is the data's end, not the block's fault.
  const auto fail = [&] {
    return in.Position() > endBit ? BlockResult::Truncated : BlockResult::Refused;
  };

  const uint64_t magicHigh = in.Get(24);
  if ((magicHigh << 24 | in.Get(24)) != BlockMagic) return fail();
  ws.StoredCrc = in.Get(32);
  if (in.Get(1) != 0) return fail();  // randomised: left to libbzip2
  const uint32_t origin = in.Get(24);

  // The byte values in use, in increasing order.
  std::array<uint8_t, 256> values{};
  int used = 0;
  const uint32_t groups16 = in.Get(16);
  for (int i = 0; i < 16; ++i) {
    if (!(groups16 & (0x8000u >> i))) continue;
    const uint32_t bits = in.Get(16);
    for (int j = 0; j < 16; ++j)
      if (bits & (0x8000u >> j)) values[used++] = static_cast<uint8_t>(i * 16 + j);
  }
  if (used == 0) return fail();
  const int alphabet = used + 2;
  const int endOfBlock = used + 1;

  const int groups = static_cast<int>(in.Get(3));
  if (groups < 2 || groups > MaxGroups) return fail();
  const int selectorCount = static_cast<int>(in.Get(15));
  if (selectorCount < 1 || selectorCount > MaxSelectors) return fail();
  ws.Selectors.resize(static_cast<size_t>(selectorCount));
  {
    std::array<uint8_t, MaxGroups> order{0, 1, 2, 3, 4, 5};
    for (int i = 0; i < selectorCount; ++i) {
      int j = 0;
      while (in.Get(1)) {
        if (++j >= groups) return fail();
      }
      if ((i & 255) == 0 && in.Position() > endBit) return BlockResult::Truncated;
      const uint8_t g = order[j];
      for (; j > 0; --j) order[j] = order[j - 1];
      order[0] = g;
      ws.Selectors[static_cast<size_t>(i)] = g;
    }
  }

  std::array<Table, MaxGroups>& tables = ws.Huffman->Group;
  for (int t = 0; t < groups; ++t) {
    std::array<uint8_t, MaxAlphabet> lengths{};
    int current = static_cast<int>(in.Get(5));
    for (int s = 0; s < alphabet; ++s) {
      for (;;) {
        if (current < 1 || current > MaxCodeLength) return fail();
        if (!in.Get(1)) break;
        current += in.Get(1) ? -1 : 1;
      }
      lengths[static_cast<size_t>(s)] = static_cast<uint8_t>(current);
    }
    if (in.Position() > endBit) return BlockResult::Truncated;
    if (!BuildTable(lengths.data(), alphabet, tables[static_cast<size_t>(t)])) return fail();
  }

  // The symbols: move-to-front indices and runs of index 0, into the last column.
  const size_t limit = static_cast<size_t>(level) * 100000;
  if (!Reserve(ws.Forward, ws.Backward, ws.Positions, ws.MappedBytes, limit))
    return BlockResult::Refused;
  uint32_t* const column = ws.Forward;
  std::array<uint32_t, 256>& counts = ws.Counts;
  counts.fill(0);
  std::array<uint8_t, 256> mtf{};
  for (int i = 0; i < used; ++i) mtf[static_cast<size_t>(i)] = values[static_cast<size_t>(i)];
  size_t length = 0;
  uint32_t run = 0;
  int runBit = 0;
  int selector = 0;
  uint64_t bits = in.Bits;
  int count = in.Count;
  const uint8_t* next = in.Next;
  for (;;) {
    if (selector >= selectorCount) return fail();
    if (static_cast<uint64_t>(next - data) * 8 - static_cast<uint64_t>(count) > endBit)
      return BlockResult::Truncated;
    const Table& table = tables[ws.Selectors[static_cast<size_t>(selector++)]];
    for (int k = 0; k < GroupSize; ++k) {
      if (count < MaxCodeLength) {
        bits |= LoadBigEndian64(next) >> count;
        next += (63 - count) >> 3;
        count |= 56;
      }
      const uint16_t entry = table.Fast[bits >> (64 - FastBits)];
      int symbol;
      int codeLength;
      if (entry) {
        symbol = entry & 511;
        codeLength = entry >> 9;
      } else {
        symbol = LongSymbol(table, bits, codeLength);
        if (symbol < 0) {
          in.Next = next;
          in.Count = count;
          return fail();
        }
      }
      bits <<= codeLength;
      count -= codeLength;

      if (symbol <= 1) {
        // RUNA adds 1, RUNB 2, times the next power of two.
        if (runBit >= 21) {
          in.Next = next;
          in.Count = count;
          return fail();
        }
        run += static_cast<uint32_t>(symbol + 1) << runBit;
        ++runBit;
        continue;
      }
      if (run > 0) {
        const uint8_t b = mtf[0];
        if (run > limit - length) {
          in.Next = next;
          in.Count = count;
          return fail();
        }
        counts[b] += run;
        std::fill(column + length, column + length + run, b);
        length += run;
        run = 0;
        runBit = 0;
      }
      if (symbol == endOfBlock) goto symbolsDone;
      if (length >= limit) {
        in.Next = next;
        in.Count = count;
        return fail();
      }
      {
        const int index = symbol - 1;
        const uint8_t b = mtf[static_cast<size_t>(index)];
        if (index < 16) {
          for (int j = index; j > 0; --j)
            mtf[static_cast<size_t>(j)] = mtf[static_cast<size_t>(j - 1)];
        } else {
          std::memmove(mtf.data() + 1, mtf.data(), static_cast<size_t>(index));
        }
        mtf[0] = b;
        ++counts[b];
        column[length++] = b;
      }
    }
  }
symbolsDone:
  in.Next = next;
  in.Count = count;
  in.Bits = bits;
  out.EndBit = in.Position();
  if (out.EndBit > endBit) return BlockResult::Truncated;
  if (origin >= length) return BlockResult::Refused;
  ws.Origin = origin;
  ws.Length = length;
  return BlockResult::Complete;
}

// Links every position of the last column to the next (Forward) and previous (Backward) one.
void Link(BlockWorkspace& ws) {
  std::array<uint32_t, 256> start{};
  for (uint32_t c = 0, sum = 0; c < 256; ++c) {
    start[c] = sum;
    sum += ws.Counts[c];
  }
  uint32_t* const column = ws.Forward;
  uint32_t* const backward = ws.Backward;
  const auto n = static_cast<uint32_t>(ws.Length);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t b = column[i] & 0xFF;
    const uint32_t j = start[b]++;
    column[j] |= i << 8;
    backward[i] = j << 8 | b;
  }
  ws.Runs.resize(ws.Length);
}

// The walk through the rotations of one block: forward from the original one for the first
// half of the block and backward from it for the second, two independent chains of memory
// reads at once.
struct Walk {
  explicit Walk(BlockWorkspace& ws)
      : Column(ws.Forward),
        Backward(ws.Backward),
        Runs(ws.Runs.data()),
        N(static_cast<uint32_t>(ws.Length)),
        Half(N / 2),
        F(Column[ws.Origin] >> 8),
        R(ws.Origin) {}
  void Step() {
    const uint32_t ef = Column[F];
    const uint32_t eb = Backward[R];
    Runs[K] = static_cast<uint8_t>(ef);
    Runs[N - 1 - K] = static_cast<uint8_t>(eb);
    F = ef >> 8;
    R = eb >> 8;
    ++K;
  }
  // Both chains must meet: the walk is then the one cycle through the original rotation that a
  // single forward walk (libbzip2's) goes.
  bool Finish() {
    while (K < Half) Step();
    if (N % 2) {
      if (F != R) return false;
      Runs[Half] = static_cast<uint8_t>(Column[F]);
      return true;
    }
    return (Column[R] >> 8) == F;
  }
  const uint32_t* Column;
  const uint32_t* Backward;
  uint8_t* Runs;
  uint32_t N;
  uint32_t Half;
  uint32_t F;
  uint32_t R;
  uint32_t K = 0;
};

// The last part: the last run-length step, with the CRC of what it gives.
BlockResult Expand(BlockWorkspace& ws, DecodedBlock& out, size_t outputLimit) {
  const size_t length = ws.Length;
  RunExpander expander(&ws.Runs);
  out.Output.resize(std::min(outputLimit, length + length / 4 + 64));
  size_t produced = 0;
  uint32_t crc = 0xFFFFFFFFu;
  for (;;) {
    if (produced == out.Output.size()) {
      if (out.Output.size() >= outputLimit) break;
      out.Output.resize(std::min(outputLimit, out.Output.size() * 2));
    }
    const size_t m = expander.Expand(out.Output.data() + produced, out.Output.size() - produced);
    if (m == 0) break;
    crc = UpdateCrc(crc, out.Output.data() + produced, m);
    produced += m;
  }
  if (!expander.Finished()) {
    // Too large to hold expanded: keep the runs, and only compute the CRC here.
    std::array<uint8_t, 65536> scratch;
    for (size_t m; (m = expander.Expand(scratch.data(), scratch.size())) > 0;)
      crc = UpdateCrc(crc, scratch.data(), m);
    out.Output.assign(ws.Runs.begin(), ws.Runs.end());
    out.Deferred = true;
  } else {
    out.Output.resize(produced);
  }
  if (!expander.Valid()) return BlockResult::Refused;
  if (~crc != ws.StoredCrc) return BlockResult::Refused;
  out.Crc = ws.StoredCrc;
  return BlockResult::Complete;
}

}  // namespace

BlockResult DecodeBlock(const uint8_t* data, uint64_t startBit, uint64_t endBit, int level,
                        BlockWorkspace& ws, DecodedBlock& out, size_t outputLimit) {
  const BlockResult read = ReadSymbols(data, startBit, endBit, level, ws, out);
  if (read != BlockResult::Complete) return read;
  Link(ws);
  Walk walk(ws);
  if (!walk.Finish()) return BlockResult::Refused;
  return Expand(ws, out, outputLimit);
}

namespace {

// Appends bits, most significant first.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : Out(out) {}
  void Put(uint64_t value, int n) {  // n from 1 to 56
    Pending = Pending << n | (value & ((uint64_t{1} << n) - 1));
    Count += n;
    while (Count >= 8) {
      Count -= 8;
      Out.push_back(static_cast<uint8_t>(Pending >> Count));
    }
  }
  void Flush() {
    if (Count > 0) Out.push_back(static_cast<uint8_t>(Pending << (8 - Count)));
    Count = 0;
  }

 private:
  std::vector<uint8_t>& Out;
  uint64_t Pending = 0;
  int Count = 0;
};

// `n` bits (up to 32) at bit `at` of `data`.
uint32_t BitsAt(const uint8_t* data, uint64_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < 5; ++i) v = v << 8 | data[at / 8 + static_cast<uint64_t>(i)];
  return static_cast<uint32_t>((v << (24 + at % 8)) >> (64 - n));
}

}  // namespace

bool DecodeBlockWithLibrary(const uint8_t* data, uint64_t startBit, uint64_t endBit, int level,
                            DecodedBlock& out, size_t outputLimit) {
  out.Output.clear();
  out.Deferred = false;
  if (level < 1 || level > 9 || endBit < startBit + 80 + 32) return false;
  std::vector<uint8_t> stream = {'B', 'Z', 'h', static_cast<uint8_t>('0' + level)};
  stream.reserve((endBit - startBit) / 8 + 32);
  BitWriter writer(stream);
  uint64_t at = startBit;
  for (; at + 32 <= endBit; at += 32) writer.Put(BitsAt(data, at, 32), 32);
  for (; at < endBit; ++at) writer.Put((data[at / 8] >> (7 - at % 8)) & 1, 1);
  const uint32_t crc = BitsAt(data, startBit + 48, 32);
  writer.Put(EndMagic, 48);
  writer.Put(crc, 32);
  writer.Flush();

  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return false;
  s.next_in = reinterpret_cast<char*>(stream.data());
  s.avail_in = static_cast<unsigned>(stream.size());
  size_t produced = 0;
  int result = BZ_OK;
  for (;;) {
    if (out.Output.size() - produced < 65536) {
      if (out.Output.size() >= outputLimit) break;
      out.Output.resize(std::min(outputLimit, out.Output.size() + (1 << 20)));
    }
    s.next_out = reinterpret_cast<char*>(out.Output.data() + produced);
    s.avail_out = static_cast<unsigned>(out.Output.size() - produced);
    result = BZ2_bzDecompress(&s);
    produced = out.Output.size() - s.avail_out;
    if (result != BZ_OK) break;
    if (s.avail_in == 0 && s.avail_out > 0) break;  // wants more input than the stream has
  }
  const unsigned left = s.avail_in;
  BZ2_bzDecompressEnd(&s);
  out.Output.resize(produced);
  if (result != BZ_STREAM_END || left != 0) return false;
  out.EndBit = endBit;
  out.Crc = crc;
  return true;
}

namespace {

constexpr std::array<uint64_t, 1024> MakeFilter() {
  std::array<uint64_t, 1024> filter{};
  for (const uint64_t magic : {BlockMagic, EndMagic}) {
    for (int r = 0; r < 8; ++r) {
      // The magic ends r bits before the window's end: window bits 24 to 39 hold magic bits
      // 24 - r to 39 - r.
      const uint64_t slice = (magic >> (24 - r)) & 0xFFFF;
      filter[slice >> 6] |= uint64_t{1} << (slice & 63);
    }
  }
  return filter;
}
}  // namespace

const std::array<uint64_t, 1024> MagicScanner::Filter = MakeFilter();

}  // namespace Bzip2
