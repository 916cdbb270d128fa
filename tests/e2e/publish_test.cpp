/*
 * Tests the publisher end to end and checks its output by reading it back. The fixture's Publish
 * helper fills publish::Options with the game folder, a server folder beside it, the file patterns
 * and a clock value, then calls publish::Publish. That call writes files.xml, a .bz2 copy of each
 * file and the bundle script into the server folder. ParseUpdateList then reads the list back, so
 * the publisher's and the engine's views of the format are checked together. Further tests cover
 * republishing, refused folders and names, and the command-line parser and executable.
 */
#include <bzlib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "Publisher.h"
#include "Units/DownloaderThread/DownloaderThread.h"
#include "support/Publish.h"
#include "support/Recorders.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bunzip2;
using testsupport::Md5;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Splits only at '\n' and drops any text after the last newline. A list ending in a newline
// therefore gives no empty last element, and "a\nb" gives just {"a"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

class PublishTest : public ::testing::Test {
 protected:
  TempDir Game;
  TempDir Root;  // holds the server folder, beside the game folder
  // The server folder lies under Root and not under Game, because the publisher refuses folders
  // nested in each other (see RefusesWhatTheLauncherCouldNotUse).
  fs::path Served = Root / "srv";

  // `now` is the clock value that the publisher writes as the timestamp of new or changed files.
  // `self`, when given, becomes the list's self entry.
  publish::Summary Publish(double now, std::vector<std::string> critical = {},
                           std::vector<std::string> once = {},
                           std::optional<fs::path> self = std::nullopt) {
    publish::Options options;
    options.GameDir = Game.Path();
    options.ServerDir = Served;
    options.Critical = std::move(critical);
    options.Once = std::move(once);
    options.Self = std::move(self);
    options.Now = now;
    return publish::Publish(options);
  }
};

TEST_F(PublishTest, WritesTheCanonicalListCopiesAndScript) {
  WriteFile(Game / "game.bin", "the client");
  WriteFile(Game / "data" / "a & b <\"'>.txt", "special");
  WriteFile(Game / "data" / "empty.dat", "");
  WriteFile(Game / "cfg" / "user.ini", "volume=3");
  WriteFile(Root / "Launcher.exe", "launcher bytes");
  // Five files are counted: the four game files plus the launcher passed as self. That is why both
  // Files and Compressed are 5.
  const auto summary = Publish(44963.25, {"*.bin"}, {"cfg/*"}, Root / "Launcher.exe");
  EXPECT_EQ(summary.Files, 5u);
  EXPECT_EQ(summary.Compressed, 5u);

  const std::string list = ReadFile(Served / "files.xml");
  const auto lines = Lines(list);
  // Eight lines: the XML declaration, <files>, the self entry, the four game entries and </files>.
  ASSERT_EQ(lines.size(), 8u) << list;
  EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  EXPECT_EQ(lines[1], "<files>");
  // Digests are 32 lowercase hex characters, which the read-back compares with Md5 of the content.
  const std::string hash = "([0-9a-f]{32})";
  const std::regex self("<self path=\"Launcher\\.exe\" size=\"(\\d+)\" hash=\"" + hash + "\" />");
  const std::string stamp = " timestamp=\"" + publish::TimestampHex(44963.25) + "\"";
  EXPECT_TRUE(std::regex_match(lines[2], self)) << lines[2];
  // Byte order of the relative paths; backslashes; every special character escaped.
  const std::vector<std::string> expected = {
      "<normal path=\"cfg\\\\user\\.ini\" size=\"\\d+\" hash=\"" + hash + "\"" + stamp +
          " once=\"once\" />",
      "<normal path=\"data\\\\a &amp; b &lt;&quot;&apos;&gt;\\.txt\" size=\"\\d+\" hash=\"" + hash +
          "\"" + stamp + " />",
      "<normal path=\"data\\\\empty\\.dat\" size=\"\\d+\" hash=\"" + hash + "\"" + stamp + " />",
      "<critical path=\"game\\.bin\" size=\"\\d+\" hash=\"" + hash + "\"" + stamp + " />",
  };
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[3 + i], std::regex(expected[i]))) << lines[3 + i];
  EXPECT_EQ(lines[7], "</files>");

  // The engine reads it back: flags, digests, the sizes of the copies, the timestamp.
  EntrySet entries;
  File launcher;
  testsupport::RecordingMessageBoxes boxes;
  ASSERT_TRUE(ParseUpdateList(list, entries, launcher));
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_EQ(launcher.Path, u"Launcher.exe");
  EXPECT_EQ(launcher.Hash, Md5("launcher bytes"));
  // The listed size is that of the compressed copy on the server, not of the original file.
  EXPECT_EQ(launcher.Size, static_cast<int64_t>(fs::file_size(Served / "Launcher.exe.bz2")));
  ASSERT_EQ(entries.size(), 4u);
  for (const File& e : entries) {
    const std::string rel = testsupport::Utf8(e.Path);
    // List paths use backslashes; they are turned into slashes only to find the file on disk.
    std::string native = rel;
    std::replace(native.begin(), native.end(), '\\', '/');
    const std::string content = ReadFile(Game / native);
    const std::string copy = ReadFile(Served / (native + ".bz2"));
    EXPECT_EQ(e.Hash, Md5(content)) << rel;
    EXPECT_EQ(e.Size, static_cast<int64_t>(copy.size())) << rel;
    EXPECT_EQ(Bunzip2(copy, content.size()), content) << rel;
    // Every entry was new, so each carries the clock value given to Publish.
    EXPECT_EQ(e.Timestamp, 44963.25) << rel;
    EXPECT_EQ(e.Critical, rel == "game.bin") << rel;
    EXPECT_EQ(e.Once, rel == "cfg\\user.ini") << rel;
  }
  // The bundle script is copied byte for byte from the source tree.
  EXPECT_EQ(ReadFile(Served / "download.php"),
            ReadFile(fs::path(VARNHOLT_SOURCE_DIR) / "Server" / "download.php"));
}

TEST_F(PublishTest, RepublishingKeepsWhatDidNotChange) {
  WriteFile(Game / "same.dat", "same");
  WriteFile(Game / "changed.dat", "before");
  WriteFile(Game / "old" / "gone.dat", "gone");
  // The first run lists all three files with 44963.0. The copy's write time is saved to show later
  // that it was not rewritten.
  Publish(44963.0);
  const auto copyTime = fs::last_write_time(Served / "same.dat.bz2");

  WriteFile(Game / "changed.dat", "after");
  WriteFile(Game / "new.dat", "new");
  fs::remove_all(Game / "old");
  // Changed and new files are compressed (2), the unchanged one is reused (1), and the deleted
  // one's copy is removed (1).
  const auto summary = Publish(44964.5);
  EXPECT_EQ(summary.Compressed, 2u);
  EXPECT_EQ(summary.Reused, 1u);
  EXPECT_EQ(summary.Removed, 1u);

  EntrySet entries;
  File launcher;
  ASSERT_TRUE(ParseUpdateList(ReadFile(Served / "files.xml"), entries, launcher));
  std::map<std::u16string, double> stamps;
  for (const File& e : entries) stamps[e.Path] = e.Timestamp;
  // Only changed and new files take the new clock value; same.dat keeps its first timestamp.
  EXPECT_EQ(stamps, (std::map<std::u16string, double>{
                        {u"changed.dat", 44964.5}, {u"new.dat", 44964.5}, {u"same.dat", 44963.0}}));
  EXPECT_EQ(fs::last_write_time(Served / "same.dat.bz2"), copyTime);
  EXPECT_EQ(Bunzip2(ReadFile(Served / "changed.dat.bz2"), 10), "after");
  // Removing the last copy in a folder also removes the emptied folder.
  EXPECT_FALSE(fs::exists(Served / "old"));  // the copy and its emptied folder

  // A clock behind the list still gives changed files a newer timestamp than any listed.
  WriteFile(Game / "changed.dat", "again");
  // The clock (40000.0) is behind the newest listed timestamp (44964.5). The changed file gets
  // std::nextafter(44964.5, 1e9), the smallest double above it, so the engine still sees it as
  // newer.
  Publish(40000.0);
  ASSERT_TRUE(ParseUpdateList(ReadFile(Served / "files.xml"), entries, launcher));
  for (const File& e : entries) {
    if (e.Path == u"changed.dat") {
      EXPECT_GT(e.Timestamp, 44964.5);
      EXPECT_EQ(e.Timestamp, std::nextafter(44964.5, 1e9));
    }
  }
}

TEST_F(PublishTest, RefusesWhatTheLauncherCouldNotUse) {
  WriteFile(Game / "a.dat", "a");
  // Folders inside each other.
  for (const fs::path& server : {Game / "srv", Game.Path(), Game.Path().parent_path()}) {
    publish::Options options;
    options.GameDir = Game.Path();
    options.ServerDir = server;
    EXPECT_THROW(publish::Publish(options), publish::PublishError) << server;
  }
  EXPECT_FALSE(fs::exists(Game / "srv"));
  // Names that the list or the bundle requests cannot carry.
  for (const std::string name : {"a*b.dat", "back\\slash.dat", "bad\xff.dat", "c:x.dat"}) {
    // Each name gets its own fresh game folder, so only that one name can cause the refusal: an
    // asterisk, a backslash, an invalid UTF-8 byte, or a colon.
    TempDir game;
    WriteFile(game / name, "x");
    publish::Options options;
    options.GameDir = game.Path();
    options.ServerDir = Served;
    EXPECT_THROW(publish::Publish(options), publish::PublishError) << name;
  }
}

TEST(PublishCommandLine, ParsesOptionsAndRuns) {
  std::string error;
  // There are two positional folders. --critical and --once repeat, accept both "--opt value" and
  // "--opt=value", and keep their order.
  auto options = publish::ParseArguments(
      {"game", "srv", "--critical", "*.exe", "--once=cfg/*", "--critical=bin/*", "--self", "L"},
      error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->GameDir, "game");
  EXPECT_EQ(options->ServerDir, "srv");
  EXPECT_EQ(options->Critical, (std::vector<std::string>{"*.exe", "bin/*"}));
  EXPECT_EQ(options->Once, std::vector<std::string>{"cfg/*"});
  EXPECT_EQ(options->Self, fs::path("L"));
  // Too few positionals, an extra positional, an option without its value, and an unknown option
  // each fail with a non-empty error text.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"game"},
                                             {"game", "srv", "extra"},
                                             {"game", "srv", "--critical"},
                                             {"--bogus", "a", "b"}}) {
    EXPECT_FALSE(publish::ParseArguments(bad, error));
    EXPECT_FALSE(error.empty());
  }

  TempDir game;
  TempDir root;
  WriteFile(game / "x.dat", "x");
  // Runs the built executable through the shell, with the pattern quoted against globbing. A zero
  // exit status and a critical entry for x.dat show that the options reached Publish.
  const std::string command = std::string(VARNHOLT_PUBLISH_EXE) + " " + game.Str() + " " +
                              (root / "srv").string() + " --critical '*.dat' >/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(ReadFile(root / "srv" / "files.xml").find("<critical path=\"x.dat\""),
            std::string::npos);
  // A server folder nested in the game folder makes the executable exit with status 1.
  const std::string nested = std::string(VARNHOLT_PUBLISH_EXE) + " " + game.Str() + " " +
                             (game / "srv").string() + " 2>/dev/null";
  const int refused = std::system(nested.c_str());
  ASSERT_TRUE(WIFEXITED(refused));
  EXPECT_EQ(WEXITSTATUS(refused), 1);
}

}  // namespace
