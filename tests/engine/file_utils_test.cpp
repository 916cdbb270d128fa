/*
 * Checks the file-list record and the helpers around it. It covers how a File is built from a hex
 * digest text and raw timestamp bits, and how LessByPath orders paths without regard to letter
 * case. It also covers how the UTF-8 and UTF-16 path conversions cap length with a warning box,
 * how network text is escaped for display, and where and how the eight-byte state file is read and
 * written. Boxes are read back through a RecordingMessageBoxes made at each test's start.
 */
#include "Units/file_utils.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>

#include "Platform/Files.h"
#include "Platform/Text.h"
#include "support/Recorders.h"
#include "support/TempDir.h"

using testsupport::RecordingMessageBoxes;

namespace {

// Fills a digest from index 0 upward with the given values, each narrowed to uint8_t, and leaves
// the remaining bytes zero. Callers pass no more values than the digest holds.
Md5Digest Digest(std::initializer_list<int> bytes) {
  Md5Digest d{};
  size_t i = 0;
  for (int b : bytes) d[i++] = static_cast<uint8_t>(b);
  return d;
}

TEST(FileRecord, DefaultIsTheTerminatingEntry) {
  const File f;
  EXPECT_EQ(f.Critical, 0);
  EXPECT_EQ(f.Once, 0);
  EXPECT_TRUE(f.Path.empty());
  EXPECT_EQ(f.Hash, Md5Digest{});
  EXPECT_EQ(f.Size, 0);
  // Timestamp is a double, so its bit pattern is compared: -0.0 would pass a comparison with 0.0
  // but is not an all-zero record.
  EXPECT_EQ(std::bit_cast<uint64_t>(f.Timestamp), 0u);
  EXPECT_TRUE(f.IsTerminator());
}

// One digest text, and whether the constructor and ParseHash each accept it. In these cases the
// two differ only on the 33-character text.
struct HashCase {
  std::string Text;
  bool ConstructorAccepts;
  bool ParseHashAccepts;
};

TEST(FileRecord, HashDecodingOfConstructorAndParseHash) {
  const std::string good = "00112233445566778899aabbccddeeff";
  const HashCase cases[] = {
      {good, true, true},
      {"00112233445566778899AABBCCDDEEFF", true, true},
      {good + "0", true, false},  // 33 characters: the constructor ignores the last
      {good.substr(0, 31), false, false},
      {"", false, false},
      {"0011223344556677889gaabbccddeeff", false, false},
      {"0011223344556677889 aabbccddeeff", false, false},
  };
  for (const HashCase& c : cases) {
    SCOPED_TRACE(c.Text);
    if (c.ConstructorAccepts) {
      // Every accepted text decodes to the same sixteen bytes, since each accepted case is the
      // good text in some letter case, possibly with one extra character.
      const File f(false, false, u"a", c.Text, 1, 0);
      EXPECT_EQ(f.Hash, Digest({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                                0xbb, 0xcc, 0xdd, 0xee, 0xff}));
    } else {
      try {
        File f(false, false, u"a", c.Text, 1, 0);
        ADD_FAILURE() << "accepted";
      } catch (const EngineError& e) {
        // A refusal throws EngineError, and its message quotes the whole text as it was given.
        EXPECT_EQ(std::string(e.what()), "Invalid hash: " + c.Text);
      }
    }
    File g;
    if (c.ParseHashAccepts) {
      ParseHash(g, c.Text);
      // Byte 15 being 0xff shows that the last two hex digits were decoded.
      EXPECT_EQ(g.Hash[15], 0xff);
    } else {
      try {
        ParseHash(g, c.Text);
        ADD_FAILURE() << "accepted";
      } catch (const EngineError& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid hash: " + c.Text);
      }
    }
  }
}

// The constructor's last argument is the double's 64-bit pattern: 0x3FF0000000000000 gives 1.0. A
// pattern of 1 is the smallest positive subnormal, about 4.9e-324, which is above zero yet below
// 1e-300.
TEST(FileRecord, TimestampIsTheBitsOfADouble) {
  const std::string hash(32, '0');
  EXPECT_EQ(File(false, false, u"a", hash, 1, 0x3FF0000000000000ull).Timestamp, 1.0);
  EXPECT_EQ(File(false, false, u"a", hash, 1, 0x40E5F48000000000ull).Timestamp, 44964.0);
  const double tiny = File(false, false, u"a", hash, 1, 1).Timestamp;
  EXPECT_GT(tiny, 0.0);
  EXPECT_LT(tiny, 1e-300);
}

// An otherwise default record with only Path set, which is all the ordering tests need.
File Named(std::u16string path) {
  File f;
  f.Path = std::move(path);
  return f;
}

// Greek and accented capitals fold to their lower-case forms, so the comparison goes beyond ASCII.
// The empty path sorts before any other and is not less than itself.
TEST(LessByPath, IgnoresLetterCaseAcrossUnicode) {
  EXPECT_FALSE(LessByPath(Named(u"Data\\A.dat"), Named(u"data\\a.dat")));
  EXPECT_FALSE(LessByPath(Named(u"data\\a.dat"), Named(u"Data\\A.dat")));
  EXPECT_FALSE(LessByPath(Named(u"ÄÖÜ.txt"), Named(u"äöü.txt")));
  EXPECT_FALSE(LessByPath(Named(u"ΣΑΣ"), Named(u"σασ")));
  EXPECT_TRUE(LessByPath(Named(u"a.dat"), Named(u"B.dat")));
  EXPECT_TRUE(LessByPath(Named(u""), Named(u"a")));
  EXPECT_FALSE(LessByPath(Named(u"a"), Named(u"")));
  EXPECT_FALSE(LessByPath(Named(u""), Named(u"")));
}

// The two paths are equivalent under LessByPath, so the second insert leaves the stored element as
// it was; Size shows which of the two survived.
TEST(LessByPath, FirstOfTwoEqualPathsStaysInTheSet) {
  EntrySet set;
  File first = Named(u"Data\\A.dat");
  first.Size = 1;
  File second = Named(u"data\\a.dat");
  second.Size = 2;
  set.insert(first);
  set.insert(second);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set.begin()->Path, u"Data\\A.dat");
  EXPECT_EQ(set.begin()->Size, 1);
}

TEST(PathConversions, ShortPathsPassUnchanged) {
  RecordingMessageBoxes boxes;
  EXPECT_EQ(PathFromUtf8("système\\données.dat"), u"système\\données.dat");
  EXPECT_EQ(PathToUtf8(u"système\\données.dat"), "système\\données.dat");
  // 4,094 units pass without a box, so the limit lies above that.
  EXPECT_EQ(PathFromUtf8(std::string(4094, 'a')).size(), 4094u);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(PathConversions, TooLongPathsWarnAndAreCutAtACharacterBoundary) {
  RecordingMessageBoxes boxes;
  // 4,094 units and then a character of two units: the cut may not split the pair.
  const std::string bytes = std::string(4094, 'a') + "\xF0\x9F\x98\x80";
  // 4,094 letters plus a four-byte UTF-8 character make 4,096 UTF-16 units. A cut at 4,095 would
  // split the surrogate pair, so the whole pair goes.
  const std::u16string cut = PathFromUtf8(bytes);
  EXPECT_EQ(cut, std::u16string(4094, u'a'));
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].Caption, u"Warning");
  EXPECT_EQ(boxes.Boxes()[0].Icon, Platform::BoxIcon::Warning);
  // The warning quotes the whole uncut input.
  EXPECT_EQ(boxes.Boxes()[0].Text, u"Too long: \"" + Platform::Utf8ToUtf16(bytes) + u"\"");

  // 4,094 bytes and a two-byte character: cut back to 4,094 bytes.
  const std::u16string text = std::u16string(4094, u'b') + u"é";
  // In this direction the limit counts UTF-8 bytes: 4,094 plus the two bytes of é is 4,096, and
  // the cut falls back to the boundary at 4,094.
  EXPECT_EQ(PathToUtf8(text), std::string(4094, 'b'));
  // Exactly 4,095 units: warned, nothing to cut.
  EXPECT_EQ(PathFromUtf8(std::string(4095, 'c')).size(), 4095u);
  // One box for each of the three over-long conversions, including the one at exactly 4,095 that
  // needed no cut.
  EXPECT_EQ(boxes.Boxes().size(), 3u);
}

// Texts from the network as boxes show them: control characters and malformed bytes escaped,
// everything else (backslashes, letters beyond ASCII, U+FFFD itself) as it is, cut with "...".
TEST(PrintableText, EscapesControlsAndMalformedBytesAndCuts) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"Missing data\\maps\\a.pak", u"Missing data\\maps\\a.pak"},
      {"a\nb\r\tc", u"a\\nb\\r\\tc"},
      {"\x1B[31mred\x7F", u"\\x1B[31mred\\x7F"},
      {std::string("nul\0", 4), u"nul\\x00"},
      {"\xC2\x85next line", u"\\u0085next line"},
      {"bad \xFF\xC3", u"bad \\xFF\\xC3"},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD", u"\u00e4\u20ac\U0001F600\uFFFD"},
  };
  // A limit of 100 exceeds every case, so these cases test escaping only.
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(Platform::PrintableText(bytes, 100), shown);
  EXPECT_EQ(Platform::PrintableText("abcdef", 3), u"abc...");
  EXPECT_EQ(Platform::PrintableText("abc", 3), u"abc");
  // The limit counts input characters, not shown ones: two newlines are kept, each becomes two
  // shown characters, and then the ellipsis follows.
  EXPECT_EQ(Platform::PrintableText("\n\n\n\n", 2), u"\\n\\n...");
}

TEST(StateFile, PlaceFollowsTheGameFolder) {
  Platform::SetExePath("/opt/varnholt/launcher");
  // The state file goes in the folder of the given program path, resolved against the launcher's
  // folder. Backslash and slash both separate folders, and a bare name puts the file beside the
  // launcher.
  EXPECT_EQ(StateFilePath(u"bin\\client.exe"), "/opt/varnholt/bin/data.dat");
  EXPECT_EQ(StateFilePath(u"client"), "/opt/varnholt/data.dat");
  EXPECT_EQ(StateFilePath(u"bin/linux/client"), "/opt/varnholt/bin/linux/data.dat");
  // Resets the process-wide launcher path so that later tests see an empty one.
  Platform::SetExePath("");
}

TEST(StateFile, ReadsUpToEightLittleEndianBytes) {
  testsupport::TempDir dir;
  const std::string path = (dir / "data.dat").string();
  EXPECT_EQ(ReadStateFile(path), 0.0);  // no file

  testsupport::WriteFile(path, std::string("\x01\x02\x03\x04", 4));
  // Bytes fill the double's pattern low byte first: 01 02 03 04 become 0x04030201, with zeros
  // above. Bytes past the eighth are ignored, and a missing or empty file reads as 0.0.
  EXPECT_EQ(std::bit_cast<uint64_t>(ReadStateFile(path)), 0x04030201ull);

  testsupport::WriteFile(path, std::string("\0\0\0\0\0\0\xF0\x3F\xAA\xBB\xCC\xDD", 12));
  EXPECT_EQ(ReadStateFile(path), 1.0);

  testsupport::WriteFile(path, "");
  EXPECT_EQ(ReadStateFile(path), 0.0);
}

TEST(StateFile, WritesExactlyEightBytes) {
  testsupport::TempDir dir;
  const std::string path = (dir / "data.dat").string();
  testsupport::WriteFile(path, std::string(20, 'x'));
  WriteStateFile(path, 1.0);
  // The old 20 bytes are replaced by exactly the eight bytes of 1.0, not overwritten in place.
  EXPECT_EQ(testsupport::ReadFile(path), std::string("\0\0\0\0\0\0\xF0\x3F", 8));
  EXPECT_THROW(WriteStateFile((dir / "missing" / "data.dat").string(), 1.0), EngineError);
}

}  // namespace
