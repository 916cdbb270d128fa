/*
 * Tests reading the launcher's settings record and its update timestamp. The record holds six
 * fields, each a 16-bit little-endian count followed by that many UTF-16LE units. It is XORed with
 * a 512-byte mask that restarts every 512 bytes and stored as an RT_RCDATA resource under
 * SettingsResourceId. The Settings constructor decodes the record and takes the timestamp as an
 * argument. ReadSettings fills the global AppSettings and reads the timestamp from data.dat in the
 * game program's folder. A missing or short record shows one error box and raises EngineError.
 */
#include "Units/MainWnd/Settings.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "Platform/Files.h"
#include "Platform/Resources.h"
#include "Units/file_utils.h"
#include "support/Recorders.h"
#include "support/TempDir.h"

using Platform::ResourceName;
using Platform::RT_RCDATA;

namespace {

// The plain (restored) bytes of a record made of `fields`, each a count and UTF-16LE units.
std::string PlainRecord(const std::vector<std::u16string>& fields) {
  // The count is written low byte first, then each unit low byte first. A field longer than 65535
  // units would lose the high bits of its count.
  std::string plain;
  for (const std::u16string& field : fields) {
    plain.push_back(static_cast<char>(field.size() & 0xFF));
    plain.push_back(static_cast<char>(field.size() >> 8));
    for (char16_t unit : field) {
      plain.push_back(static_cast<char>(unit & 0xFF));
      plain.push_back(static_cast<char>(unit >> 8));
    }
  }
  return plain;
}

// ScrambleSettings works in place, so the copy taken by value is scrambled and returned.
std::string Scrambled(std::string plain) {
  ScrambleSettings(plain);
  return plain;
}

// Produces the little-endian bytes of the double's bit pattern, which is how the state file holds
// the timestamp.
std::string DoubleBytes(double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(bits >> (8 * i));
  return bytes;
}

// A launcher folder in a temporary folder: "launcher" is the running program as far as the
// settings, the state file and the resources are concerned.
class SettingsTest : public ::testing::Test {
 protected:
  // SetExePath makes the temporary launcher the running program for the settings and state-file
  // lookups. AppSettings is reset because it is global and would otherwise carry values between
  // tests.
  void SetUp() override {
    Launcher = (Dir / "launcher").string();
    Platform::SetExePath(Launcher);
    AppSettings = Settings();
  }
  // Restores the real paths so later tests in this program read their own resources.
  void TearDown() override {
    Platform::SetExePath("");
    Platform::SetExecutableResourceFile("");
    AppSettings = Settings();
  }

  // Writes the launcher with `stored` as its settings resource (none when absent).
  void WriteLauncher(const std::optional<std::string>& stored) {
    // Pack 1 is always added, so the archive is never empty and a missing settings entry is the
    // only reason a lookup fails.
    Platform::ResourceArchive archive;
    archive.Put({RT_RCDATA, ResourceName(1), "pack"});
    if (stored) archive.Put({RT_RCDATA, ResourceName(SettingsResourceId), *stored});
    testsupport::WriteFile(Launcher, "program bytes" + archive.Serialize());
    Platform::SetExecutableResourceFile(Launcher);
  }

  void ExpectMissingResourcePath() {
    // Boxes are recorded rather than shown, and exactly one must appear along with the exception.
    testsupport::RecordingMessageBoxes boxes;
    try {
      Settings settings(SettingsResourceId, 0.0);
      ADD_FAILURE() << "no error raised";
    } catch (const EngineError& error) {
      EXPECT_STREQ(error.what(), "No resource!");
    }
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, u"No settings. Please use Skinwright.exe");
    EXPECT_EQ(shown[0].Caption, u"Error");
    EXPECT_EQ(shown[0].Icon, Platform::BoxIcon::Error);
  }

  testsupport::TempDir Dir;
  std::string Launcher;
};

TEST_F(SettingsTest, ReadsTheSixFieldsInOrder) {
  WriteLauncher(Scrambled(PlainRecord({u"https://news.example/", u"https://update.example/game/",
                                       u"Varnholt Ω", u"0", u"1", u"bin\\game.exe"})));
  // When the constructor is used directly, the timestamp comes from the argument, not from any
  // file.
  const Settings settings(SettingsResourceId, 42.5);
  EXPECT_EQ(settings.NewsUrl, u"https://news.example/");
  EXPECT_EQ(settings.UpdateUrl, u"https://update.example/game/");
  EXPECT_EQ(settings.ShortcutName, u"Varnholt Ω");
  EXPECT_FALSE(settings.SkipDesktopIcon);
  EXPECT_TRUE(settings.SecondFlag);
  EXPECT_EQ(settings.GameExe, u"bin\\game.exe");
  EXPECT_EQ(settings.UpdateTimestamp, 42.5);
}

// A flag is false only for the exact text "0". Anything else reads as true, including empty text,
// padded zeros and "false".
TEST_F(SettingsTest, OnlyTheTextZeroGivesFalse) {
  const struct {
    std::u16string Text;
    bool Flag;
  } cases[] = {{u"0", false}, {u"1", true},  {u"true", true}, {u"00", true},
               {u"", true},   {u" 0", true}, {u"0 ", true},   {u"false", true}};
  for (const auto& c : cases) {
    // Narrowing the UTF-16 text for the trace works because every case is ASCII.
    SCOPED_TRACE(std::string(c.Text.begin(), c.Text.end()));
    WriteLauncher(Scrambled(PlainRecord({u"n", u"u/", u"s", c.Text, c.Text, u"g"})));
    const Settings settings(SettingsResourceId, 0.0);
    EXPECT_EQ(settings.SkipDesktopIcon, c.Flag);
    EXPECT_EQ(settings.SecondFlag, c.Flag);
    EXPECT_EQ(settings.GameExe, u"g");
  }
}

TEST_F(SettingsTest, EmptyFieldsTakeTwoBytesAndLaterBytesAreIgnored) {
  // Field 1 of count 0: field 2 starts 2 bytes later. A seventh field and stray bytes follow
  // the sixth.
  std::string plain =
      PlainRecord({u"", u"https://u.example/", u"", u"", u"0", u"game", u"seventh field"}) +
      "\x01\x02\x03";
  WriteLauncher(Scrambled(plain));
  const Settings settings(SettingsResourceId, 0.0);
  EXPECT_EQ(settings.NewsUrl, u"");
  EXPECT_EQ(settings.UpdateUrl, u"https://u.example/");
  EXPECT_EQ(settings.ShortcutName, u"");
  EXPECT_TRUE(settings.SkipDesktopIcon);
  EXPECT_FALSE(settings.SecondFlag);
  EXPECT_EQ(settings.GameExe, u"game");

  // Six empty fields make 12 bytes, the shortest complete record. Both flags are empty, so both
  // read as true.
  WriteLauncher(Scrambled(PlainRecord({u"", u"", u"", u"", u"", u""})));  // 12 bytes
  const Settings empty(SettingsResourceId, 0.0);
  EXPECT_EQ(empty.UpdateUrl, u"");
  EXPECT_TRUE(empty.SkipDesktopIcon);
}

// The long first field pushes the record past 512 bytes, so bytes 512 and 513 show the mask
// wrapping: stored[512] is plain[512] XOR SettingsMask[0].
TEST_F(SettingsTest, ScramblingRestartsTheMaskEvery512Bytes) {
  const std::u16string longUrl = u"https://news.example/" + std::u16string(300, u'x');
  const std::string plain = PlainRecord({longUrl, u"https://u.example/", u"s", u"1", u"1", u"g"});
  ASSERT_GT(plain.size(), SettingsMaskBytes + 2);
  const std::string stored = Scrambled(plain);
  for (size_t i : {size_t{0}, size_t{511}, size_t{512}, size_t{513}, plain.size() - 1})
    EXPECT_EQ(static_cast<uint8_t>(stored[i] ^ plain[i]), SettingsMask[i % 512]) << i;
  // XORing with the same mask twice restores the input.
  EXPECT_EQ(Scrambled(stored), plain);  // its own inverse

  // The writer's encoding is the same scrambled record.
  SettingsFields fields{longUrl, u"https://u.example/", u"s", u"1", u"1", u"g"};
  // EncodeSettings must produce the same bytes as PlainRecord followed by ScrambleSettings.
  EXPECT_EQ(EncodeSettings(fields), stored);

  WriteLauncher(stored);
  const Settings settings(SettingsResourceId, 0.0);
  EXPECT_EQ(settings.NewsUrl, longUrl);
  EXPECT_EQ(settings.GameExe, u"g");
}

TEST_F(SettingsTest, ARecordCutShortTakesTheMissingResourcePath) {
  const std::string plain = PlainRecord({u"n", u"u/", u"s", u"0", u"1", u"game.exe"});
  // Every proper prefix, the empty resource included, ends before the sixth field is whole.
  for (size_t length = 0; length < plain.size(); ++length) {
    SCOPED_TRACE(length);
    WriteLauncher(Scrambled(plain.substr(0, length)));
    ExpectMissingResourcePath();
  }
  // A count that claims more units than there are bytes.
  WriteLauncher(Scrambled(PlainRecord({u"n", u"u/", u"s", u"0", u"1"}) + "\xFF\xFF" + "abcd"));
  ExpectMissingResourcePath();
}

TEST_F(SettingsTest, NoResourceShowsTheBoxAndRaises) {
  WriteLauncher(std::nullopt);
  ExpectMissingResourcePath();

  // A file with no archive at all takes the same path as an archive that lacks the settings entry.
  testsupport::WriteFile(Launcher, "a program without any resources");
  Platform::SetExecutableResourceFile(Launcher);
  ExpectMissingResourcePath();

  // ReadSettings leaves AppSettings empty when the resource is missing.
  testsupport::RecordingMessageBoxes boxes;
  // ReadSettings throws, and AppSettings keeps the empty values set in SetUp.
  EXPECT_THROW(ReadSettings(), EngineError);
  EXPECT_EQ(AppSettings.UpdateUrl, u"");
  EXPECT_EQ(AppSettings.UpdateTimestamp, 0.0);
}

// The state file is data.dat in the folder of GameExe, relative to the launcher, and both
// backslash and slash separate folders. For example, "bin/x64\game.exe" gives bin/x64/data.dat.
TEST_F(SettingsTest, TheStateFileLivesInTheGameProgramsFolder) {
  const struct {
    std::u16string GameExe;
    std::string StateFile;  // relative to the launcher's folder
  } cases[] = {
      {u"bin\\game.exe", "bin/data.dat"},
      {u"bin/x64\\game.exe", "bin/x64/data.dat"},
      {u"game.exe", "data.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.StateFile);
    WriteLauncher(Scrambled(PlainRecord({u"n", u"u/", u"s", u"1", u"1", c.GameExe})));
    std::error_code ec;
    // Removes any data.dat left beside the launcher so it cannot be read by mistake. The
    // error-code form does not throw when the file is already absent.
    std::filesystem::remove(Dir / "data.dat", ec);
    testsupport::WriteFile(Dir / c.StateFile, DoubleBytes(1700000000.25));
    EXPECT_TRUE(ReadSettings());
    EXPECT_EQ(AppSettings.GameExe, c.GameExe);
    EXPECT_EQ(AppSettings.UpdateTimestamp, 1700000000.25);
    std::filesystem::remove(Dir / c.StateFile);
    ASSERT_TRUE(ReadSettings());
    // Without the file, ReadSettings still succeeds and the timestamp is 0.
    EXPECT_EQ(AppSettings.UpdateTimestamp, 0.0) << "without the file";
  }

  // A state file beside the launcher is not the one of a game in a subfolder.
  WriteLauncher(Scrambled(PlainRecord({u"n", u"u/", u"s", u"1", u"1", u"bin\\game.exe"})));
  testsupport::WriteFile(Dir / "data.dat", DoubleBytes(5.0));
  ASSERT_TRUE(ReadSettings());
  // A data.dat beside the launcher is not read when the game program sits in a subfolder.
  EXPECT_EQ(AppSettings.UpdateTimestamp, 0.0);
}

// The file's bytes fill the double from its lowest byte. The three bytes 01 02 03 give the bit
// pattern 0x030201 with the upper bytes zero, and any bytes past the eighth are ignored.
TEST_F(SettingsTest, AShortStateFileFillsTheLowBytesAndALongOneIsCut) {
  WriteLauncher(Scrambled(PlainRecord({u"n", u"u/", u"s", u"1", u"1", u"game.exe"})));
  testsupport::WriteFile(Dir / "data.dat", std::string("\x01\x02\x03", 3));
  ASSERT_TRUE(ReadSettings());
  EXPECT_EQ(std::bit_cast<uint64_t>(AppSettings.UpdateTimestamp), 0x030201u);

  testsupport::WriteFile(Dir / "data.dat", DoubleBytes(123.5) + "trailing");
  ASSERT_TRUE(ReadSettings());
  EXPECT_EQ(AppSettings.UpdateTimestamp, 123.5);
}

}  // namespace
