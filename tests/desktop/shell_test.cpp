// Addresses for the browser and the start of the game: real programs in temporary folders.

#include "Platform/Shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

TEST(Shell, OpensOnlyAbsoluteWebAddresses) {
  const struct {
    const char* Url;
    bool Openable;
  } cases[] = {
      {"https://example.org/", true},
      {"http://example.org", true},
      {"HTTPS://Example.org/news?a=1#top", true},
      {"hTtP://user:pw@example.org:8080/x", true},
      {"https://[::1]:8443/", true},
      {"https://", false},
      {"https:///etc/passwd", false},
      {"https://:443/", false},
      {"https://user@/", false},
      {"https://[/", false},
      {"http:/example.org", false},
      {"http:example.org", false},
      {"httpx://example.org", false},
      {" https://example.org/", false},
      {"//example.org/", false},
      {"/news/", false},
      {"news.html", false},
      {"", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"steam://run/1", false},
      {"mailto:a@example.org", false},
  };
  // Only http or https, matched regardless of case, followed by "//" and a non-empty host is
  // accepted. An empty host, missing slashes, a leading space, relative forms and every other
  // scheme are refused.
  for (const auto& c : cases) EXPECT_EQ(Platform::IsOpenableUrl(c.Url), c.Openable) << c.Url;
}

// Backslashes in the game name become slashes, and a slash is added after the folder when it lacks
// one. An empty name, an absolute or drive-letter name, a leading backslash, or any ".." step
// gives "". "..game" is an ordinary name.
TEST(Shell, GameProgramLiesInsideTheLauncherFolder) {
  const struct {
    const char* Folder;
    std::u16string GameExe;
    std::string Path;  // empty: refused
  } cases[] = {
      {"/opt/varnholt/", u"game.x86_64", "/opt/varnholt/game.x86_64"},
      {"/opt/varnholt", u"game", "/opt/varnholt/game"},
      {"/opt/varnholt/", u"bin\\linux/game", "/opt/varnholt/bin/linux/game"},
      {"/opt/my games/", u"bin\\..game", "/opt/my games/bin/..game"},
      {"/opt/varnholt/", u"", ""},
      {"/opt/varnholt/", u"/usr/bin/game", ""},
      {"/opt/varnholt/", u"\\game", ""},
      {"/opt/varnholt/", u"C:\\game.exe", ""},
      {"/opt/varnholt/", u"..\\game", ""},
      {"/opt/varnholt/", u"bin/../../game", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Platform::GameProgramPath(c.Folder, c.GameExe), c.Path) << c.Folder;
}

class StartGame : public ::testing::Test {
 protected:
  testsupport::TempDir Dir;
};

// The script records its argument count, $0 and an inherited variable. It then compares field 6 of
// its /proc stat line, the session id, with its own pid. It writes `marker` relative to its
// current folder, so finding the marker in `current` shows the start keeps the caller's folder.
TEST_F(StartGame, RunsTheProgramAloneInTheCurrentFolderInItsOwnSession) {
  // The game lies in a subfolder of the installation; the current folder is another one.
  const fs::path game = Dir / "install/bin/game";
  WriteFile(game,
            "#!/bin/sh\n"
            "printf '%s|%s|%s|' \"$#\" \"$0\" \"$VARNHOLT_TEST_VALUE\" > marker\n"
            "set -- $(cat /proc/$$/stat)\n"
            "[ \"$6\" = \"$$\" ] && echo session-leader >> marker\n");
  // The file starts with only owner read and write, so StartGame itself must add the execute bit.
  fs::permissions(game, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(Dir / "current");
  testsupport::ScopedChdir chdir(Dir / "current");
  ::setenv("VARNHOLT_TEST_VALUE", "inherited", 1);

  const Platform::StartResult result = Platform::StartGame(game.string());
  ::unsetenv("VARNHOLT_TEST_VALUE");
  ASSERT_TRUE(result.Ok()) << result.Error << " " << result.Text;
  EXPECT_EQ(result.Text, "");
  int status = 0;
  // waitpid succeeds only because the started program is a child of this process; its exit status
  // must be 0.
  ASSERT_EQ(::waitpid(result.Pid, &status, 0), result.Pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(ReadFile(Dir / "current/marker"), "0|" + game.string() + "|inherited|session-leader\n");
  // The user's execute permission was added, nothing else.
  EXPECT_EQ(fs::status(game).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
}

TEST_F(StartGame, ReportsWhyTheProgramCouldNotStart) {
  fs::create_directories(Dir / "folder");
  // Executable, but no program: no shell is asked to run it.
  WriteFile(Dir / "no-program", "touch ran\n");
  fs::permissions(Dir / "no-program", fs::perms::owner_all);
  const struct {
    fs::path Path;
    int Error;
  } cases[] = {
      {Dir / "missing", ENOENT},
      {Dir / "folder", EACCES},
      {Dir / "no-program", ENOEXEC},
  };
  testsupport::ScopedChdir chdir(Dir.Path());
  for (const auto& c : cases) {
    const Platform::StartResult result = Platform::StartGame(c.Path.string());
    EXPECT_FALSE(result.Ok()) << c.Path;
    EXPECT_EQ(result.Error, c.Error) << c.Path;
    EXPECT_EQ(result.Text, std::strerror(c.Error)) << c.Path;
    EXPECT_EQ(result.Pid, 0);
  }
  EXPECT_FALSE(fs::exists(Dir / "ran"));
  // The folder that failed with EACCES keeps its owner execute bit.
  EXPECT_EQ(fs::status(Dir / "folder").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
}

}  // namespace
