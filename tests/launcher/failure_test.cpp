// Runs of the launcher binary that cannot update: refused settings, an unreachable server and
// a copy missing on the server. Each ends with its own exit code and tells the player why.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LauncherFixture.h"
#include "support/Publish.h"

namespace launchertests {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

struct RefusedSettings {
  const char* Name;
  const char* UpdateUrl;  // nullptr: the launcher as built, without settings
  const char* Box;        // the line on standard error
};

// Names the case in test listings.
void PrintTo(const RefusedSettings& c, std::ostream* out) {
  *out << c.Name;
}

class RefusedSettingsTest : public LauncherTest,
                            public ::testing::WithParamInterface<RefusedSettings> {};

TEST_P(RefusedSettingsTest, EndsWithExitCode1BeforeAnyTransfer) {
  const RefusedSettings& c = GetParam();
  if (c.UpdateUrl) {
    MakeLauncher(Install / LauncherName, c.UpdateUrl);
  } else {
    fs::copy_file(VARNHOLT_LAUNCHER_EXE, Install / LauncherName);
  }

  const ProcessResult run = RunLauncher();

  EXPECT_EQ(run.ExitCode, 1) << run.Describe();
  EXPECT_TRUE(HasLine(run.ErrLines(), c.Box)) << run.Describe();
  EXPECT_EQ(run.Out, "");
  EXPECT_FALSE(fs::exists(Install / "bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSettingsTest,
    ::testing::Values(
        RefusedSettings{"NoSettings", nullptr, "Error: No settings. Please use Skinwright.exe"},
        // Port 9 (discard): the address is refused before anything would connect to it.
        RefusedSettings{"NoTrailingSlash", "http://127.0.0.1:9/varnholt",
                        "Error: Address is not ending with \"/\"! (Did you use Skinwright?)"}),
    [](const ::testing::TestParamInfo<RefusedSettings>& info) { return info.param.Name; });

using FailedRunTest = LauncherTest;

TEST_F(FailedRunTest, ServerDownEndsTheRunWithoutUpdating) {
  // A port that is bound but does not listen refuses every connection while the test holds it.
  const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length);
  MakeLauncher(Install / LauncherName,
               "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");

  const ProcessResult run = RunLauncher();

  EXPECT_EQ(run.ExitCode, 2) << run.Describe();
  // The list transfer has no current entry: the box names no path.
  EXPECT_EQ(run.ErrLines(), std::vector<std::string>{"Unable to download...: "});
  const std::vector<std::string> lines = run.OutLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Downloading updates list");
  EXPECT_EQ(lines.back(), CouldNotUpdate);
  EXPECT_FALSE(fs::exists(Install / "bin"));
  ::close(closed);
}

TEST_F(FailedRunTest, CopyMissingOnServerFailsTheDownloadStage) {
  WriteStandardGame();
  Serve();
  InstallLauncher();
  Publish(StandardOptions(), PublishTime());
  fs::remove(Served / "data/maps/region1.pak.bz2");

  const ProcessResult run = RunLauncher();

  EXPECT_EQ(run.ExitCode, 3) << run.Describe();
  // The bundle script answers "Missing data\maps\region1.pak.bz2"; the box shows the name
  // without "Missing " and ".bz2", then the hint on letter case.
  EXPECT_EQ(run.ErrLines(), std::vector<std::string>{"Unable to download...: "
                                                     "data\\maps\\region1.pak | Path is "
                                                     "case-sensitive - try to correct it."});
  EXPECT_EQ(run.LastOutLine(), CouldNotUpdate);
  // A failed download stage records nothing: the next run checks everything again.
  EXPECT_FALSE(fs::exists(Install / "bin/data.dat"));
}

// A copy that does not match its listed digest is not written: the run goes on with the other
// files, then fails (exit code 3, message 3) without recording the update, so the next run
// looks at the file again and repairs it once the server has the right copy.
TEST_F(FailedRunTest, DigestMismatchFailsTheRunAndKeepsTheOldFile) {
  WriteStandardGame();
  Serve();
  InstallLauncher();
  Publish(StandardOptions(), PublishTime());
  ASSERT_EQ(RunLauncher().ExitCode, 0);
  const std::string state = ReadFile(Install / "bin/data.dat");
  const std::string oldStone = ReadFile(Install / "data/textures/stone.dat");

  WriteFile(Game / "data/textures/stone.dat", "a stone texture, redrawn\n");
  WriteFile(Game / "data/maps/region1.pak", testsupport::RandomBytes(6000, 7));
  Publish(StandardOptions(), PublishTime(1));
  const fs::path copy = Served / "data/textures/stone.dat.bz2";
  const std::string goodCopy = ReadFile(copy);
  WriteFile(copy, testsupport::Bzip2("not what the list says\n"));

  const ProcessResult run = RunLauncher();

  EXPECT_EQ(run.ExitCode, 3) << run.Describe();
  EXPECT_EQ(run.ErrLines(),
            std::vector<std::string>{"data\\textures\\stone.dat: Hashes mismatch!"});
  EXPECT_EQ(run.LastOutLine(), CouldNotUpdate);
  EXPECT_FALSE(HasLine(run.OutLines(), DownloadComplete));
  EXPECT_EQ(ReadFile(Install / "bin/data.dat"), state);
  EXPECT_EQ(ReadFile(Install / "data/textures/stone.dat"), oldStone);
  EXPECT_TRUE(ReadFile(Install / "data/maps/region1.pak") ==
              ReadFile(Game / "data/maps/region1.pak"));

  WriteFile(copy, goodCopy);
  const ProcessResult repair = RunLauncher();
  EXPECT_EQ(repair.ExitCode, 0) << repair.Describe();
  EXPECT_EQ(repair.LastOutLine(), DownloadComplete);
  ExpectInstallationEqualsGame();
  EXPECT_EQ(StoredTimestamp(), NewestListedTimestamp());
}

// An error page is no list, even when it is well-formed XML that would read as an empty one.
TEST_F(FailedRunTest, ErrorStatusOfTheListEndsTheRunWithoutUpdating) {
  WriteStandardGame();
  testsupport::MisbehavingServer& server = ServeMisbehaving();
  InstallLauncher();
  Publish(StandardOptions(), PublishTime());
  server.Rule("GET /files.xml", R"({"status": 503, "body": "<error code=\"503\"/>"})");

  const ProcessResult run = RunLauncher();

  EXPECT_EQ(run.ExitCode, 2) << run.Describe();
  EXPECT_EQ(run.ErrLines(), std::vector<std::string>{"Unable to download...: The update server "
                                                     "answered with HTTP status 503."});
  EXPECT_EQ(run.LastOutLine(), CouldNotUpdate);
  EXPECT_FALSE(fs::exists(Install / "bin"));
}

// A copy cut off mid-file leaves the installed file as it was and nothing beside it; the next
// quick run, with the server answering again, brings everything up to date.
TEST_F(FailedRunTest, CutCopyLeavesTheOldFileAndTheNextRunRepairs) {
  WriteStandardGame();
  // Random data does not shrink: its copy stays above 9 MiB and is fetched with its own GET.
  WriteFile(Game / "data/maps/world.pak", testsupport::RandomBytes(9 * 1024 * 1024 + 4096, 3));
  testsupport::MisbehavingServer& server = ServeMisbehaving();
  InstallLauncher();
  Publish(StandardOptions(), PublishTime());
  ASSERT_EQ(RunLauncher().ExitCode, 0);
  const std::string state = ReadFile(Install / "bin/data.dat");
  const std::string oldWorld = ReadFile(Install / "data/maps/world.pak");
  const std::vector<std::string> names = InstalledNames();

  WriteFile(Game / "data/maps/world.pak", testsupport::RandomBytes(9 * 1024 * 1024 + 4096, 4));
  WriteFile(Game / "data/textures/stone.dat", "a stone texture, redrawn\n");
  Publish(StandardOptions(), PublishTime(1));
  server.Rule("GET /data/maps/world.pak.bz2", R"({"send": 5000000})");

  const ProcessResult run = RunLauncher();

  EXPECT_EQ(run.ExitCode, 3) << run.Describe();
  EXPECT_EQ(run.ErrLines(),
            std::vector<std::string>{"Unable to download...: data\\maps\\world.pak"});
  EXPECT_EQ(run.LastOutLine(), CouldNotUpdate);
  EXPECT_TRUE(ReadFile(Install / "data/maps/world.pak") == oldWorld);
  EXPECT_EQ(ReadFile(Install / "bin/data.dat"), state);
  EXPECT_EQ(InstalledNames(), names);

  server.ClearRules();
  const ProcessResult repair = RunLauncher();
  EXPECT_EQ(repair.ExitCode, 0) << repair.Describe();
  EXPECT_EQ(repair.LastOutLine(), DownloadComplete);
  ExpectInstallationEqualsGame();
  EXPECT_EQ(StoredTimestamp(), NewestListedTimestamp());
}

}  // namespace
}  // namespace launchertests
