// The own bzip2 block decoder against libbzip2 on any one stream: blocks chained as the download
// stage chains them (each from the magic where the last ended, with data up to the next magic
// found, more when the block goes on). Whenever every block decodes and the stream's CRC holds,
// libbzip2 must decode the stream to the very same bytes; and no input may crash either.
//
// Input: a bzip2 stream (the seeds are real ones; mutations make them corrupt).

#include <bzlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Units/DownloaderThread/Bzip2Block.h"

namespace {

constexpr size_t OutputLimit = 64 * 1024 * 1024;  // beyond it an input is not compared

// libbzip2 on the whole input as one stream; false when it refuses it or it does not end.
bool Reference(const uint8_t* data, size_t size, std::string& out) {
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return false;
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
  s.avail_in = static_cast<unsigned>(size);
  std::vector<char> block(1 << 16);
  int result = BZ_OK;
  while (result == BZ_OK && out.size() < OutputLimit) {
    s.next_out = block.data();
    s.avail_out = static_cast<unsigned>(block.size());
    result = BZ2_bzDecompress(&s);
    out.append(block.data(), block.size() - s.avail_out);
    if (result == BZ_OK && s.avail_in == 0 && s.avail_out > 0) break;
  }
  BZ2_bzDecompressEnd(&s);
  return result == BZ_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::SilentMessageBoxes boxes;
  static Bzip2::BlockWorkspace workspace;
  if (size < 14 || data[0] != 'B' || data[1] != 'Z' || data[2] != 'h') return 0;
  const int level = data[3] - '0';
  if (level < 1 || level > 9) return 0;
  std::vector<uint8_t> input(data, data + size);
  input.resize(size + Bzip2::InputPadding);

  std::vector<uint64_t> magics;
  std::vector<bool> ends;
  Bzip2::MagicScanner scanner;
  scanner.Scan(data, size, [&](uint64_t bit, bool end) {
    magics.push_back(bit);
    ends.push_back(end);
  });

  std::string mine;
  uint64_t at = 32;
  uint32_t combined = 0;
  Bzip2::DecodedBlock block;
  for (;;) {
    const auto here = std::lower_bound(magics.begin(), magics.end(), at);
    if (here == magics.end() || *here != at) return 0;  // no magic where the last block ended
    if (ends[static_cast<size_t>(here - magics.begin())]) break;
    Bzip2::BlockResult result = Bzip2::BlockResult::Truncated;
    for (auto next = here + 1; result == Bzip2::BlockResult::Truncated; ++next) {
      const uint64_t limit = next == magics.end() ? size * 8 : *next;
      result = Bzip2::DecodeBlock(input.data(), at, limit, level, workspace, block);
      if (next == magics.end()) break;
    }
    if (result != Bzip2::BlockResult::Complete) return 0;
    fuzz::Require(block.EndBit > at, "a block ends after its start");
    if (block.Deferred) {
      Bzip2::RunExpander expander(&block.Output);
      std::vector<uint8_t> piece(1 << 16);
      for (size_t m; (m = expander.Expand(piece.data(), piece.size())) > 0;)
        mine.append(reinterpret_cast<const char*>(piece.data()), m);
    } else {
      mine.append(block.Output.begin(), block.Output.end());
    }
    if (mine.size() > OutputLimit) return 0;
    combined = Bzip2::CombineCrc(combined, block.Crc);
    at = block.EndBit;
  }
  if (at + 80 > size * 8) return 0;
  uint32_t stored = 0;
  for (uint64_t bit = at + 48; bit < at + 80; ++bit)
    stored = stored << 1 | ((data[bit / 8] >> (7 - bit % 8)) & 1);
  if (stored != combined) return 0;

  std::string reference;
  fuzz::Require(Reference(data, size, reference), "libbzip2 takes what the own decoder takes");
  fuzz::Require(reference == mine, "both decoders give the same bytes");
  return 0;
}
