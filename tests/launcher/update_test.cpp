// Update runs of the launcher binary in console mode against a real publication: a fresh
// installation, a republication fetched by the quick check, damaged and removed files under
// the quick and the full check, once-files, and a run with nothing to fetch.

#include <algorithm>

#include "LauncherFixture.h"
#include "Platform/Files.h"
#include "support/Publish.h"

namespace launchertests {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// A path as the update list and the status lines spell it.
std::string ListPath(std::string rel) {
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return rel;
}

class UpdateTest : public LauncherTest {
 protected:
  void SetUp() override {
    WriteStandardGame();
    Serve();
    InstallLauncher();
  }

  // Publishes the standard game and installs it with a first run.
  void InstallGame() {
    Publish(StandardOptions(), PublishTime());
    const ProcessResult run = RunLauncher();
    ASSERT_EQ(run.ExitCode, 0) << run.Describe();
    ASSERT_EQ(StoredTimestamp(), NewestListedTimestamp());
  }
};

// The operator's setup as shipped: the list names the installed launcher itself, so the run
// goes straight to the game files. A copy above 9 MiB is fetched alone and first.
TEST_F(UpdateTest, FreshInstallEqualsTheGameFolder) {
  WriteFile(Game / "data/maps/world.pak", testsupport::RandomBytes(9 * 1024 * 1024 + 4096, 3));
  std::vector<std::string> options = StandardOptions();
  options.insert(options.end(), {"--self", (Install / LauncherName).string()});
  Publish(options, PublishTime());

  const ProcessResult run = RunLauncher();

  ASSERT_EQ(run.ExitCode, 0) << run.Describe();
  EXPECT_EQ(run.Err, "");
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Downloading updates list");
  EXPECT_TRUE(HasLine(lines, "Checking files, please wait..."));
  EXPECT_EQ(lines.back(), DownloadComplete);
  const std::vector<std::string> named = DownloadedPaths(run);
  ASSERT_FALSE(named.empty());
  EXPECT_EQ(named.front(), "data\\maps\\world.pak");
  for (const std::string& path : named) {
    std::string rel = path;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    EXPECT_TRUE(fs::exists(Game / rel)) << path;
  }
  ExpectInstallationEqualsGame();
  EXPECT_EQ(StoredTimestamp(), NewestListedTimestamp());
}

// Programs and scripts run after an install: a file that starts with "#!" or the ELF magic gets
// the execute bits, every other file none (both less the umask).
TEST_F(UpdateTest, ProgramsAndScriptsCanRunAfterAnInstall) {
  ASSERT_NO_FATAL_FAILURE(InstallGame());
  const fs::perms mask = static_cast<fs::perms>(Platform::FileCreationMask());
  const fs::perms program = fs::perms(0755) & ~mask;
  const fs::perms data = fs::perms(0644) & ~mask;
  EXPECT_EQ(fs::status(Install / "bin/varnholt").permissions(), program);
  EXPECT_EQ(fs::status(Install / "data/textures/stone.dat").permissions(), data);
  EXPECT_EQ(fs::status(Install / "config/options.ini").permissions(), data);
  const ProcessResult game = RunProgram({(Install / "bin/varnholt").string()}, Install);
  EXPECT_EQ(game.ExitCode, 0) << game.Describe();
  EXPECT_EQ(game.Out, "Varnholt would start here.\n");
}

TEST_F(UpdateTest, QuickCheckFetchesOnlyWhatARepublicationChanged) {
  ASSERT_NO_FATAL_FAILURE(InstallGame());
  const double before = *StoredTimestamp();

  WriteFile(Game / "data/textures/stone.dat", "a stone texture, redrawn\n");
  WriteFile(Game / "data/maps/region2.pak", testsupport::RandomBytes(5000, 4));
  fs::remove(Game / "data/sounds/Ärger & Co.ogg");
  Publish(StandardOptions(), PublishTime(1));
  AgeInstallation();

  const ProcessResult run = RunLauncher();

  ASSERT_EQ(run.ExitCode, 0) << run.Describe();
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.LastOutLine(), DownloadComplete);
  EXPECT_EQ(RewrittenFiles(), (std::vector<std::string>{"bin/data.dat", "data/maps/region2.pak",
                                                        "data/textures/stone.dat"}));
  for (const std::string& path : DownloadedPaths(run))
    EXPECT_TRUE(path == "data\\maps\\region2.pak" || path == "data\\textures\\stone.dat") << path;
  EXPECT_GT(NewestListedTimestamp(), before);
  EXPECT_EQ(StoredTimestamp(), NewestListedTimestamp());
  // The list cannot tell a file that left the game from a player's own file: it stays.
  EXPECT_TRUE(fs::exists(Install / "data/sounds/Ärger & Co.ogg"));
  fs::remove(Install / "data/sounds/Ärger & Co.ogg");
  ExpectInstallationEqualsGame();
}

TEST_F(UpdateTest, NothingToFetchLeavesTheStateFileAlone) {
  ASSERT_NO_FATAL_FAILURE(InstallGame());
  const fs::path state = Install / "bin/data.dat";
  const std::string bytes = ReadFile(state);
  AgeInstallation();

  const ProcessResult run = RunLauncher();

  ASSERT_EQ(run.ExitCode, 0) << run.Describe();
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.LastOutLine(), AllUpToDate);
  EXPECT_EQ(DownloadedPaths(run), std::vector<std::string>{});
  EXPECT_EQ(RewrittenFiles(), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(state), bytes);
}

// What a run does with one installed file that the player's machine changed or lost.
struct LocalChange {
  const char* Name;
  const char* File;  // relative to the installation, "/" separators
  bool Remove;       // removed, or else overwritten
  bool FullCheck;
  bool Fetched;  // repaired from the server, or else left as it is
};

// Names the case in test listings.
void PrintTo(const LocalChange& c, std::ostream* out) {
  *out << c.Name;
}

class LocalChangeTest : public UpdateTest, public ::testing::WithParamInterface<LocalChange> {};

TEST_P(LocalChangeTest, RunRepairsOnlyWhatItsCheckCovers) {
  const LocalChange& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(InstallGame());
  const double stored = *StoredTimestamp();
  const fs::path file = Install / c.File;
  const std::string changed = "changed on the player's machine\n";
  if (c.Remove)
    fs::remove(file);
  else
    WriteFile(file, changed);
  AgeInstallation();

  const ProcessResult run = RunLauncher(c.FullCheck ? std::vector<std::string>{"--full-check"}
                                                    : std::vector<std::string>{});

  ASSERT_EQ(run.ExitCode, 0) << run.Describe();
  EXPECT_EQ(run.Err, "");
  if (c.Fetched) {
    EXPECT_EQ(RewrittenFiles(), std::vector<std::string>{c.File});
    EXPECT_EQ(DownloadedPaths(run), std::vector<std::string>{ListPath(c.File)});
    EXPECT_EQ(run.LastOutLine(), DownloadComplete);
    EXPECT_TRUE(ReadFile(file) == ReadFile(Game / c.File));
  } else {
    EXPECT_EQ(RewrittenFiles(), std::vector<std::string>{});
    EXPECT_EQ(DownloadedPaths(run), std::vector<std::string>{});
    EXPECT_EQ(run.LastOutLine(), AllUpToDate);
    EXPECT_EQ(ReadFile(file), changed);
  }
  // Nothing newer than the stored timestamp was fetched.
  EXPECT_EQ(StoredTimestamp(), stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalChangeTest,
    ::testing::Values(
        // The quick check judges ordinary files by their timestamps only.
        LocalChange{"DamagedOrdinaryFileQuickCheck", "data/textures/stone.dat", false, false,
                    false},
        LocalChange{"DamagedOrdinaryFileFullCheck", "data/textures/stone.dat", false, true, true},
        LocalChange{"RemovedOrdinaryFileQuickCheck", "data/maps/region1.pak", true, false, true},
        // Critical files are verified by their digest in every run.
        LocalChange{"DamagedCriticalFileQuickCheck", "bin/varnholt", false, false, true},
        // A once-file belongs to the player once installed, even under the full check.
        LocalChange{"EditedOnceFileFullCheck", "config/options.ini", false, true, false},
        LocalChange{"RemovedOnceFileQuickCheck", "config/options.ini", true, false, true}),
    [](const ::testing::TestParamInfo<LocalChange>& info) { return info.param.Name; });

}  // namespace
}  // namespace launchertests
