#include "Units/DownloaderThread/Bzip2Block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/Publish.h"

namespace {

using Bzip2::BlockResult;
using testsupport::Bzip2;

std::vector<uint8_t> Padded(const std::string& bytes) {
  std::vector<uint8_t> data(bytes.begin(), bytes.end());
  data.resize(data.size() + Bzip2::InputPadding);
  return data;
}

struct Candidate {
  uint64_t Bit;
  bool End;
  bool operator==(const Candidate&) const = default;
};

std::vector<Candidate> Scan(const std::string& bytes, size_t piece) {
  std::vector<Candidate> found;
  Bzip2::MagicScanner scanner;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    scanner.Scan(reinterpret_cast<const uint8_t*>(bytes.data()) + at, n,
                 [&found](uint64_t bit, bool end) {
                   found.push_back({bit, end});
                 });
  }
  return found;
}

std::string Expanded(const Bzip2::DecodedBlock& block) {
  if (!block.Deferred) return std::string(block.Output.begin(), block.Output.end());
  std::string out;
  Bzip2::RunExpander expander(&block.Output);
  std::vector<uint8_t> piece(4096);
  for (size_t m; (m = expander.Expand(piece.data(), piece.size())) > 0;)
    out.append(reinterpret_cast<const char*>(piece.data()), m);
  return out;
}

struct Decoded {
  std::string Content;
  std::vector<uint64_t> Boundaries;  // where each block starts, then where the end magic does
  size_t Deferred = 0;               // blocks kept before their last run-length step
};

// One stream decoded block by block, as the download stage chains them: each block from the
// magic where the last one ended up to the next magic found. Checks the stream's CRC too.
std::optional<Decoded> DecodeStream(const std::string& stream) {
  if (stream.size() < 14 || stream.compare(0, 3, "BZh") != 0) return std::nullopt;
  const int level = stream[3] - '0';
  const std::vector<uint8_t> data = Padded(stream);
  const std::vector<Candidate> candidates = Scan(stream, stream.size());
  Bzip2::BlockWorkspace workspace;
  Bzip2::DecodedBlock block;
  Decoded result;
  uint64_t at = 32;
  uint32_t combined = 0;
  for (;;) {
    result.Boundaries.push_back(at);
    auto next = candidates.begin();
    while (next != candidates.end() && next->Bit <= at) ++next;
    const auto here = std::find_if(candidates.begin(), candidates.end(),
                                   [at](const Candidate& c) { return c.Bit == at; });
    if (here == candidates.end()) return std::nullopt;
    if (here->End) break;
    const uint64_t limit = next == candidates.end() ? stream.size() * 8 : next->Bit;
    if (Bzip2::DecodeBlock(data.data(), at, limit, level, workspace, block) !=
        BlockResult::Complete)
      return std::nullopt;
    result.Content += Expanded(block);
    result.Deferred += block.Deferred ? 1 : 0;
    combined = Bzip2::CombineCrc(combined, block.Crc);
    at = block.EndBit;
  }
  uint32_t stored = 0;
  for (int i = 0; i < 32; ++i) {
    const uint64_t bit = at + 48 + static_cast<uint64_t>(i);
    stored = stored << 1 | ((data[bit / 8] >> (7 - bit % 8)) & 1);
  }
  if (stored != combined) return std::nullopt;
  return result;
}

std::string Text(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "gate " + std::to_string(i % 977) + " of varnholt opens at dawn\n";
  text.resize(size);
  return text;
}

TEST(Bzip2Block, CrcIsTheFormatsOwn) {
  const std::string check = "123456789";
  const uint32_t crc =
      Bzip2::UpdateCrc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(check.data()), check.size());
  EXPECT_EQ(~crc, 0xFC891918u);  // CRC-32/BZIP2 of "123456789"
}

// Every block of streams of all kinds decodes to what libbzip2 compressed, its boundaries are
// magics that the scanner finds, and libbzip2 itself takes each block as a stream of its own.
TEST(Bzip2Block, DecodesWhatLibbzip2Compressed) {
  std::string everyByte;
  for (int i = 0; i < 40000; ++i) everyByte += static_cast<char>(i * 7 % 256);
  const struct {
    const char* Name;
    std::string Content;
    int Level;
    bool Deferred;  // a block expands beyond the output limit
  } cases[] = {
      {"empty", "", 9, false},
      {"one byte", "a", 9, false},
      {"four equal bytes", "aaaa", 9, false},
      {"runs of every length", Text(1000) + std::string(300, 'x') + "y" + std::string(259, 'z'), 9,
       false},
      {"every byte value", everyByte, 1, false},
      {"random, several blocks", testsupport::RandomBytes(350000, 9), 1, false},
      {"text, several blocks", Text(3000000), 9, false},
      {"zeros beyond the output limit", std::string(3000000, '\0'), 9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string stream = Bzip2(c.Content, c.Level);
    const auto decoded = DecodeStream(stream);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->Content == c.Content);
    EXPECT_EQ(decoded->Deferred > 0, c.Deferred);

    // The scanner finds the same magics whatever the pieces it is fed in.
    const auto whole = Scan(stream, stream.size());
    EXPECT_EQ(Scan(stream, 1), whole);
    EXPECT_EQ(Scan(stream, 7), whole);
    for (const uint64_t boundary : decoded->Boundaries)
      EXPECT_TRUE(std::any_of(whole.begin(), whole.end(), [boundary](const Candidate& m) {
        return m.Bit == boundary;
      })) << boundary;

    const std::vector<uint8_t> data = Padded(stream);
    const int level = stream[3] - '0';
    std::string viaLibrary;
    for (size_t i = 0; i + 1 < decoded->Boundaries.size(); ++i) {
      Bzip2::DecodedBlock block;
      ASSERT_TRUE(Bzip2::DecodeBlockWithLibrary(data.data(), decoded->Boundaries[i],
                                                decoded->Boundaries[i + 1], level, block));
      viaLibrary.append(block.Output.begin(), block.Output.end());
    }
    EXPECT_TRUE(viaLibrary == c.Content);
  }
}

// A block given too little data says so (a chance magic cut it), and damage never gives a block
// that passes with other bytes than its own.
TEST(Bzip2Block, ShortOrDamagedBlocksAreNeverTakenForGoodOnes) {
  const std::string content = Text(150000) + testsupport::RandomBytes(60000, 5);
  const std::string stream = Bzip2(content, 1);
  const auto decoded = DecodeStream(stream);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_GE(decoded->Boundaries.size(), 3u);
  const uint64_t start = decoded->Boundaries[0];
  const uint64_t end = decoded->Boundaries[1];
  std::vector<uint8_t> data = Padded(stream);
  Bzip2::BlockWorkspace workspace;
  Bzip2::DecodedBlock block;

  ASSERT_EQ(Bzip2::DecodeBlock(data.data(), start, end, 1, workspace, block),
            BlockResult::Complete);
  const std::string good = Expanded(block);
  for (const uint64_t limit : {start + 40, start + 200, (start + end) / 2, end - 1})
    EXPECT_EQ(Bzip2::DecodeBlock(data.data(), start, limit, 1, workspace, block),
              BlockResult::Truncated)
        << limit;
  // More data than the block: it still ends where it ends.
  EXPECT_EQ(Bzip2::DecodeBlock(data.data(), start, stream.size() * 8, 1, workspace, block),
            BlockResult::Complete);
  EXPECT_EQ(block.EndBit, end);
  // Not a block at all.
  EXPECT_EQ(Bzip2::DecodeBlock(data.data(), start + 1, end, 1, workspace, block),
            BlockResult::Refused);
  EXPECT_FALSE(Bzip2::DecodeBlockWithLibrary(data.data(), start, end - 8, 1, block));

  // The randomised flag: left to libbzip2 (which then fails on this block's bytes).
  const uint64_t flag = start + 48 + 32;
  data[flag / 8] ^= static_cast<uint8_t>(0x80 >> (flag % 8));
  EXPECT_EQ(Bzip2::DecodeBlock(data.data(), start, end, 1, workspace, block), BlockResult::Refused);
  data[flag / 8] ^= static_cast<uint8_t>(0x80 >> (flag % 8));

  // Damage anywhere in the block: refused (or cut short), or by chance harmless.
  for (uint64_t byte = start / 8 + 6; byte < end / 8; byte += (end / 8 - start / 8) / 300 + 1) {
    for (const uint8_t flip : {0x01, 0x40, 0xFF}) {
      data[byte] ^= flip;
      const BlockResult result = Bzip2::DecodeBlock(data.data(), start, end, 1, workspace, block);
      if (result == BlockResult::Complete) {
        EXPECT_TRUE(Expanded(block) == good) << byte;
      }
      data[byte] ^= flip;
    }
  }
}

TEST(Bzip2Block, RunsEndWithTheirCount) {
  const struct {
    std::vector<uint8_t> Runs;
    std::string Expanded;
    bool Valid;
  } cases[] = {
      {{'a', 'a', 'a', 'a', 0}, "aaaa", true},
      {{'a', 'a', 'a', 'a', 3, 'a'}, "aaaaaaaa", true},
      {{'a', 'a', 'a', 'a', 255}, std::string(259, 'a'), true},
      {{'a', 'b', 'b', 'b', 'b', 1, 'c'}, "abbbbbc", true},
      // A block that ends right after 4 equal bytes lacks the count; libbzip2 refuses it.
      {{'x', 'a', 'a', 'a', 'a'}, "xaaaa", false},
  };
  for (const auto& c : cases) {
    Bzip2::DecodedBlock block;
    block.Output = c.Runs;
    block.Deferred = true;
    Bzip2::RunExpander expander(&block.Output);
    std::string out;
    std::vector<uint8_t> piece(3);  // small pieces: runs are cut across calls
    for (size_t m; (m = expander.Expand(piece.data(), piece.size())) > 0;)
      out.append(reinterpret_cast<const char*>(piece.data()), m);
    EXPECT_EQ(out, c.Expanded);
    EXPECT_EQ(expander.Valid(), c.Valid) << c.Expanded;
  }
}

}  // namespace
