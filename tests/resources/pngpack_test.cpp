/*
 * Tests the reading and writing of image packs. A pack is a body of image bytes followed by
 * 12-byte index records, XORed with the SHA-1 digest of the plain body, and that digest is
 * appended as a 20-byte trailer. SealPack and BuildPack produce packs. LoadBytes, Load and
 * ReadPack read them, walking the index from the end of the body, and Index and FindEntry expose
 * the result. A damaged or malformed pack ends the process with exit code 1 when loaded, which the
 * death tests check, while ReadPack rejects the same input and fills an error text instead of
 * exiting.
 */
#include "Units/Pngpack.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "Platform/Resources.h"

using Platform::ResourceName;

namespace {

// Load never decodes, so any bytes stand for the images here.
const std::string ImageA = "\x89PNG-image-A";
const std::string ImageB = "\x89PNG-image-BB";
// The three images differ in length, so every entry's offset and size are distinct and an entry
// that points at the wrong image shows up.
const std::string ImageC = "\x89PNG-image-CCC";

// Little-endian: byte i holds bits 8i to 8i+7. The value is cast to unsigned before shifting, so a
// negative id such as -1 gives four 0xFF bytes.
std::string Le32(int32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>(static_cast<uint32_t>(value) >> (8 * i)));
  return out;
}

// Each index record is 12 bytes in the order id, spare, offset. For example, Entry(2, 6) gives the
// bytes 02 00 00 00, then 00 00 00 00, then 06 00 00 00.
std::string Entry(int32_t id, int32_t offset, int32_t spare = 0) {
  return Le32(id) + Le32(spare) + Le32(offset);
}

// Uses OpenSSL's one-shot digest. For SHA-1 the returned length is 20, and the raw digest bytes
// are returned so they can be compared with the trailer.
std::string Sha1(std::string_view bytes) {
  unsigned char digest[20];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

TEST(PngPack, WriterScramblesWithTheDigestOfThePlainBodyAndAppendsIt) {
  // Our writer stores each image's size in the spare field.
  const std::string plain = ImageA + ImageB + Entry(5, 0, int32_t(ImageA.size())) +
                            Entry(6, int32_t(ImageA.size()), int32_t(ImageB.size()));
  const std::string sealed = SealPack(plain);
  ASSERT_EQ(sealed.size(), plain.size() + 20);
  const std::string trailer = sealed.substr(plain.size());
  EXPECT_EQ(trailer, Sha1(plain));
  // Byte i of the body is XORed with digest byte i mod 20, so the digest repeats across the body;
  // for example, byte 25 uses digest byte 5. XORing again restores the plain byte, which is what
  // this loop checks.
  for (size_t i = 0; i < plain.size(); ++i)
    ASSERT_EQ(static_cast<char>(sealed[i] ^ trailer[i % 20]), plain[i]) << i;

  // BuildPack lays out the same body from the images.
  EXPECT_EQ(BuildPack({{5, ImageA}, {6, ImageB}}), sealed);
}

// One image gives a body of the image followed by a single record. Body() is the unscrambled body
// without the trailer, so its size is the image size plus one record.
TEST(PngPack, OneImageGivesOneEntryAtOffsetZero) {
  TPngPack pack;
  pack.LoadBytes(BuildPack({{-1, ImageA}}));
  ASSERT_EQ(pack.Index().size(), 1u);
  EXPECT_EQ(pack.Index()[0].Id, -1);
  EXPECT_EQ(pack.Index()[0].Offset, 0);
  EXPECT_EQ(pack.Body().substr(0, ImageA.size()), ImageA);
  EXPECT_EQ(pack.Body().size(), ImageA.size() + PackEntryBytes);
}

TEST(PngPack, IndexIsWalkedFromTheEndOfTheBody) {
  // Ids 7, -1, 3 from the lowest record upward, 7 at position 0.
  TPngPack pack;
  pack.LoadBytes(BuildPack({{7, ImageA}, {-1, ImageB}, {3, ImageC}}));
  const int32_t offsetB = int32_t(ImageA.size());
  const int32_t offsetC = int32_t(ImageA.size() + ImageB.size());
  // Index lists records from the highest position downward, so the last image written (id 3) comes
  // first and id 7 at offset 0 comes last. The middle value is the size that the writer keeps in
  // the spare field.
  const std::vector<TEntry> expected = {{3, uint32_t(ImageC.size()), offsetC},
                                        {-1, uint32_t(ImageB.size()), offsetB},
                                        {7, uint32_t(ImageA.size()), 0}};
  EXPECT_EQ(pack.Index(), expected);
  ASSERT_NE(pack.FindEntry(-1), nullptr);
  EXPECT_EQ(pack.Body().substr(pack.FindEntry(-1)->Offset, ImageB.size()), ImageB);
  // Id 4 is not stored, so FindEntry returns null rather than some neighbouring entry.
  EXPECT_EQ(pack.FindEntry(4), nullptr);
}

TEST(PngPack, OfTwoEntriesWithOneIdTheOneNearerTheEndWins) {
  TPngPack pack;
  pack.LoadBytes(BuildPack({{9, ImageA}, {5, ImageB}, {5, ImageC}}));
  ASSERT_NE(pack.FindEntry(5), nullptr);
  // The expected offset is where ImageC begins. That is the later of the two id 5 records, and it
  // is met first when the index is walked from the end.
  EXPECT_EQ(pack.FindEntry(5)->Offset, int32_t(ImageA.size() + ImageB.size()));
}

// The walk stops at the record with offset 0, so record 99 below it is never read, even though its
// offset 3 lies inside the body. The index therefore has 2 entries, not 3.
TEST(PngPack, RecordsBelowTheEntryOfOffsetZeroAreNeverSeen) {
  const std::string body =
      ImageA + ImageB + Entry(99, 3) + Entry(1, 0) + Entry(2, int32_t(ImageA.size()));
  TPngPack pack;
  pack.LoadBytes(SealPack(body));
  ASSERT_EQ(pack.Index().size(), 2u);
  EXPECT_EQ(pack.FindEntry(99), nullptr);
}

// Loading the same resource twice gives the same index with no duplicates. Loading a smaller pack
// discards the earlier contents, so id 7 is gone.
TEST(PngPack, ASecondLoadReplacesTheContents) {
  TPngPack pack;
  const std::string resource = BuildPack({{7, ImageA}, {-1, ImageB}, {3, ImageC}});
  pack.LoadBytes(resource);
  const std::vector<TEntry> first = pack.Index();
  pack.LoadBytes(resource);
  EXPECT_EQ(pack.Index(), first);
  pack.LoadBytes(BuildPack({{1, ImageA}}));
  EXPECT_EQ(pack.Index().size(), 1u);
  EXPECT_EQ(pack.FindEntry(7), nullptr);
}

using PngPackDeathTest = ::testing::Test;

TEST_F(PngPackDeathTest, EveryFlippedByteEndsTheProcessWithCode1) {
  const std::string resource = BuildPack({{7, "\x89PNG-a"}, {-1, "\x89PNG-b"}});
  // The sizes are two 6-byte images, two 12-byte records and the 20-byte digest.
  ASSERT_EQ(resource.size(), 6u + 6u + 24u + 20u);
  {
    // Loading the intact pack first shows that each exit below comes only from the flipped byte.
    TPngPack intact;
    intact.LoadBytes(resource);
    ASSERT_EQ(intact.Index().size(), 2u);
  }
  for (size_t i = 0; i < resource.size(); ++i) {
    std::string damaged = resource;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    // EXPECT_EXIT runs each load in a child process, so the process ending does not stop the loop.
    // Flipping any byte, whether in an image, a record or the trailer, must be caught.
    EXPECT_EXIT(TPngPack().LoadBytes(damaged), ::testing::ExitedWithCode(1), "") << "byte " << i;
  }
}

// Some cases are too short to hold a digest and one record. The others have a correct digest over
// a body whose index is invalid: no record at offset 0, an offset past the end, an offset exactly
// at the end (ImageA plus 24 bytes, the body's length), or a negative offset.
TEST_F(PngPackDeathTest, PacksThatBreakTheFormatEndTheProcessWithCode1) {
  const struct {
    const char* Name;
    std::string Resource;
  } cases[] = {
      {"empty", ""},
      {"shorter than the digest", std::string(19, 'x')},
      {"digest alone", SealPack("")},
      {"body shorter than one entry", SealPack(std::string(11, '\0'))},
      {"no entry at offset 0", SealPack(ImageA + Entry(1, 2) + Entry(2, 3))},
      {"offset beyond the body", SealPack(ImageA + Entry(1, 0) + Entry(2, 4096))},
      {"offset at the end of the body",
       SealPack(ImageA + Entry(1, 0) + Entry(2, int32_t(ImageA.size() + 24)))},
      {"negative offset", SealPack(ImageA + Entry(1, 0) + Entry(2, -12))},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(TPngPack().LoadBytes(c.Resource), ::testing::ExitedWithCode(1), "") << c.Name;
    std::string error;
    EXPECT_FALSE(ReadPack(c.Resource, &error)) << c.Name;
    EXPECT_FALSE(error.empty()) << c.Name;
  }
}

// The pack resources of this program's own file (it embeds Resources/).
TEST_F(PngPackDeathTest, LoadReadsTheExecutablesPackAndEndsWhenItIsMissing) {
  Platform::SetExecutableResourceFile("");
  TPngPack pack(ResourceName(1));
  const std::vector<TEntry> first = pack.Index();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back().Offset, 0);
  EXPECT_EQ(first.back().Id, -1);  // the background lies at position 0

  // A null name is ignored, and reloading the same pack leaves the same index.
  pack.Load(ResourceName());  // null: nothing changes
  EXPECT_EQ(pack.Index(), first);
  pack.Load(ResourceName(1));
  EXPECT_EQ(pack.Index(), first);

  // A pack that cannot be found, whether by id or by name, ends the process with code 1 just like
  // a damaged one.
  EXPECT_EXIT(pack.Load(ResourceName(999)), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(pack.Load(ResourceName(u"NoSuchPack")), ::testing::ExitedWithCode(1), "");
}

}  // namespace
