// Decoding images from packs, and the skin that the build embeds (this program embeds
// Resources/ like the launcher).

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>

#include "Platform/Resources.h"
#include "Units/Pngpack.h"
#include "Units/file_utils.h"

using Platform::ResourceName;

namespace {

// Encodes a filled image of the given size and colour as PNG bytes through an in-memory QBuffer,
// so packs can be built without files. ARGB32 keeps the alpha of half-transparent colours like the
// one used below.
std::string Png(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// The ids are stored out of ascending order and include -1, so a lookup that relied on sorted or
// non-negative ids would fail. The half-transparent pixel checks that decoding keeps alpha.
TEST(PngPackImage, DecodesTheImageAtTheEntrysOffset) {
  TPngPack pack;
  pack.LoadBytes(BuildPack({{7, Png(3, 2, Qt::red)},
                            {-1, Png(5, 4, QColor(0, 0, 255, 128))},
                            {3, Png(1, 1, Qt::green)}}));
  QImage image;
  pack.GetImage(-1, image);
  EXPECT_EQ(image.size(), QSize(5, 4));
  EXPECT_TRUE(image.hasAlphaChannel());
  EXPECT_EQ(image.pixelColor(2, 2), QColor(0, 0, 255, 128));
  pack.GetImage(7, image);
  EXPECT_EQ(image.size(), QSize(3, 2));
  pack.GetImage(3, image);
  EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::green));
}

// Two of the three entries have id 5. The 4x4 image is written last, so its entry lies nearer the
// end of the body and is the one GetImage decodes.
TEST(PngPackImage, TheEntryNearerTheEndWins) {
  TPngPack pack;
  pack.LoadBytes(
      BuildPack({{1, Png(2, 2, Qt::red)}, {5, Png(3, 3, Qt::red)}, {5, Png(4, 4, Qt::red)}}));
  QImage image;
  pack.GetImage(5, image);
  EXPECT_EQ(image.size(), QSize(4, 4));
}

// Entry 2 holds bytes that are not a PNG, so a found entry that fails to decode is tested
// separately from an absent id. Both failures must leave the caller's yellow 6x6 image untouched.
TEST(PngPackImage, AnAbsentIdRaisesAndLeavesTheImageAsItWas) {
  TPngPack pack;
  pack.LoadBytes(BuildPack({{1, Png(2, 2, Qt::red)}, {2, "not a PNG at all"}}));
  QImage image(6, 6, QImage::Format_ARGB32);
  image.fill(Qt::yellow);
  const QImage before = image;
  try {
    pack.GetImage(9, image);
    ADD_FAILURE() << "no error raised";
  } catch (const EngineError& error) {
    EXPECT_STREQ(error.what(), "No such image!");
  }
  // QImage compares pixel contents, so this catches any partial write from the failed lookup.
  EXPECT_EQ(image, before);
  EXPECT_THROW(pack.GetImage(2, image), EngineError);  // bytes that are no PNG
  EXPECT_EQ(image, before);
  // A default-constructed pack has no entries, so every id is absent.
  EXPECT_THROW(TPngPack().GetImage(1, image), EngineError);  // an empty pack
}

// Pure white is the foreground window's transparent colour; the skin must not use it.
bool HasPureWhite(const QImage& image) {
  // Converts first so that pixel() returns ARGB values whatever format the PNG decoded to.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb p = argb.pixel(x, y);
      // Fully transparent pixels are skipped because their colour never shows. The mask keeps only
      // the RGB bits, so white at any nonzero alpha counts.
      if (qAlpha(p) > 0 && (p & 0xFFFFFF) == 0xFFFFFF) return true;
    }
  return false;
}

// Reads pack 1 from this test program's own embedded resources, so it checks the skin that was
// actually built rather than a synthetic pack.
TEST(ShippedSkin, PackHoldsTheWindowsPicturesInTheirSizes) {
  TPngPack pack(ResourceName(1));
  QImage image;
  pack.GetImage(-1, image);
  EXPECT_EQ(image.size(), QSize(1044, 660));
  EXPECT_TRUE(image.hasAlphaChannel());
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "rounded corner";
  EXPECT_EQ(qAlpha(image.pixel(500, 300)), 255);
  EXPECT_FALSE(HasPureWhite(image));
  // The loops cover ids 50 to 55 and 150 to 155. Within each group, ids ending 50 to 52 are 113x64
  // and those ending 53 to 55 are 215x87; for example, id 152 gives 152-100 = 52 < 53, so 113x64.
  for (int base : {0, 100}) {
    for (int id = base + 50; id <= base + 55; ++id) {
      SCOPED_TRACE(id);
      pack.GetImage(id, image);
      EXPECT_EQ(image.size(), id - base < 53 ? QSize(113, 64) : QSize(215, 87));
      EXPECT_TRUE(image.hasAlphaChannel());
      EXPECT_FALSE(HasPureWhite(image));
    }
  }
}

// Form pictures are separate RT_RCDATA resources looked up by name, not pack entries, so each one
// is loaded as raw bytes and decoded as PNG here.
TEST(ShippedSkin, FormPicturesDecodeInTheirSizes) {
  const struct {
    const char16_t* Name;
    QSize Size;
  } cases[] = {
      {u"CloseBtn.Picture", {22, 22}},         {u"CloseBtn.OverPict", {22, 22}},
      {u"CloseBtn.DownPict", {22, 22}},        {u"CloseBtn.UpPict", {22, 22}},
      {u"MinBtn.Picture", {22, 22}},           {u"MinBtn.OverPict", {22, 22}},
      {u"MinBtn.DownPict", {22, 22}},          {u"MinBtn.UpPict", {22, 22}},
      {u"WebsiteBtn.Picture", {99, 30}},       {u"WebsiteBtn.OverPict", {99, 30}},
      {u"WebsiteBtn.DownPict", {99, 30}},      {u"WebsiteBtn.UpPict", {99, 30}},
      {u"AccountBtn.Picture", {124, 30}},      {u"AccountBtn.OverPict", {124, 30}},
      {u"AccountBtn.DownPict", {124, 30}},     {u"AccountBtn.UpPict", {124, 30}},
      {u"file_progress.Background", {553, 7}}, {u"file_progress.Bar", {553, 7}},
      {u"file_progress.Peak", {62, 9}},        {u"total_progress.Background", {553, 7}},
      {u"total_progress.Bar", {553, 7}},       {u"total_progress.Peak", {62, 9}},
      {u"engBtn.DisPict", {19, 12}},           {u"secondlangBtn.UpPict", {19, 12}},
  };
  for (const auto& c : cases) {
    const ResourceName name(c.Name);
    SCOPED_TRACE(name.Describe());
    const auto bytes = Platform::LoadResource(Platform::RT_RCDATA, name);
    // ASSERT ends the whole test at the first missing resource, before the empty result would be
    // dereferenced.
    ASSERT_TRUE(bytes);
    QImage image;
    ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()),
                                   static_cast<int>(bytes->size()), "PNG"));
    EXPECT_EQ(image.size(), c.Size);
    EXPECT_FALSE(HasPureWhite(image));
  }
}

TEST(ShippedSkin, FontInstallsUnderTheLabelsFaceName) {
  // The name is in lower case, and lookups ignore letter case, so it still finds the embedded
  // font.
  const auto font = Platform::LoadResource(Platform::RT_RCDATA, ResourceName(u"vovivuzezer"));
  ASSERT_TRUE(font);
  const int id = QFontDatabase::addApplicationFontFromData(
      QByteArray(font->data(), static_cast<qsizetype>(font->size())));
  // Qt returns -1 when it cannot load the data as a font, so the family check below would
  // otherwise be meaningless.
  ASSERT_NE(id, -1);
  EXPECT_TRUE(QFontDatabase::applicationFontFamilies(id).contains("Purple Purse"));
}

}  // namespace

int main(int argc, char** argv) {
  // No display needed, also when test discovery runs the program without the test's
  // environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QFontDatabase and the image code need a QGuiApplication, so one exists for the whole run of
  // the tests.
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
