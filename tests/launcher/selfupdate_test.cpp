// The launcher replacing itself: the update list names a launcher that differs from the
// running one; the running one fetches it, hands over to its update script and ends, and the
// script puts the new file in place and starts it with the same options.

#include <algorithm>
#include <thread>

#include "LauncherFixture.h"
#include "support/Publish.h"

namespace launchertests {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

class SelfUpdateTest : public LauncherTest {
 protected:
  // The launcher of the next release: the same program with other settings (another news
  // page, the same update server), so that its digest differs from the installed one.
  const fs::path Release = Temp / "release" / LauncherName;

  void SetUp() override {
    WriteStandardGame();
    Serve();
    InstallLauncher();
    MakeLauncher(Release, BaseUrl(), "http://127.0.0.1/news-next.html");
    ASSERT_NE(ReadFile(Release), ReadFile(Install / LauncherName));
  }

  std::vector<std::string> OptionsWithSelf(const fs::path& launcher) const {
    std::vector<std::string> options = StandardOptions();
    options.insert(options.end(), {"--self", launcher.string()});
    return options;
  }

  // The update script removes itself as its last step, just after it has started the new
  // launcher, which may have ended already.
  bool ScriptGone() const {
    for (int i = 0; i < 250 && fs::exists(Install / "update.sh"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !fs::exists(Install / "update.sh");
  }
};

TEST_F(SelfUpdateTest, ReplacesItselfAndRunsAgainWithTheSameOptions) {
  // Installed and current.
  Publish(StandardOptions(), PublishTime());
  const ProcessResult first = RunLauncher();
  ASSERT_EQ(first.ExitCode, 0) << first.Describe();
  // A damaged ordinary file that only a full check finds: repaired only if the restarted
  // launcher got --full-check as well.
  WriteFile(Install / "data/textures/stone.dat", "damaged\n");
  Publish(OptionsWithSelf(Release), PublishTime(1));

  // The pipes stay open until the script and the restarted launcher have ended.
  const ProcessResult run = RunLauncher({"--full-check"});

  EXPECT_EQ(run.ExitCode, 4) << run.Describe();
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.Err, "");
  const std::vector<std::string> lines = run.OutLines();
  const auto fetched = std::find(lines.begin(), lines.end(), "Downloading " + LauncherName);
  ASSERT_NE(fetched, lines.end()) << run.Describe();
  // The restarted launcher's run follows, with the full check.
  EXPECT_NE(std::find(fetched, lines.end(), "Downloading updates list"), lines.end())
      << run.Describe();
  EXPECT_EQ(lines.back(), DownloadComplete) << run.Describe();
  EXPECT_EQ(ReadFile(Install / "data/textures/stone.dat"),
            ReadFile(Game / "data/textures/stone.dat"));

  EXPECT_TRUE(ScriptGone());
  EXPECT_TRUE(ReadFile(Install / LauncherName) == ReadFile(Release));
  EXPECT_NE(fs::status(Install / LauncherName).permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_FALSE(fs::exists(Install / (LauncherName + ".new")));
  ExpectInstallationEqualsGame();
}

TEST_F(SelfUpdateTest, LauncherThatCannotBeFetchedLeavesTheOldOneInPlace) {
  Publish(OptionsWithSelf(Release), PublishTime());
  fs::remove(Served / (LauncherName + ".bz2"));
  const std::string installed = ReadFile(Install / LauncherName);

  const ProcessResult run = RunLauncher();

  EXPECT_EQ(run.ExitCode, 2) << run.Describe();
  EXPECT_TRUE(HasLine(run.ErrLines(), "Unable to download...: " + LauncherName)) << run.Describe();
  EXPECT_EQ(run.LastOutLine(), CouldNotUpdate);
  EXPECT_TRUE(ReadFile(Install / LauncherName) == installed);
  EXPECT_FALSE(fs::exists(Install / "update.sh"));
  // The run went to its end steps without touching the game files.
  EXPECT_FALSE(fs::exists(Install / "bin"));
}

// A launcher copy that fails its digest is neither put in place nor run: the old launcher stays,
// no update script is written, and the run ends without touching the game files.
TEST_F(SelfUpdateTest, LauncherCopyFailingItsDigestIsRefused) {
  Publish(OptionsWithSelf(Release), PublishTime());
  WriteFile(Served / (LauncherName + ".bz2"),
            testsupport::Bzip2("#!/bin/sh\necho 'not the listed launcher'\n"));
  const std::string installed = ReadFile(Install / LauncherName);

  const ProcessResult run = RunLauncher();

  EXPECT_EQ(run.ExitCode, 2) << run.Describe();
  EXPECT_EQ(run.ErrLines(), (std::vector<std::string>{LauncherName + ": Hashes mismatch!",
                                                      "Unable to download...: " + LauncherName}));
  EXPECT_EQ(run.LastOutLine(), CouldNotUpdate);
  EXPECT_TRUE(ReadFile(Install / LauncherName) == installed);
  EXPECT_FALSE(fs::exists(Install / (LauncherName + ".new")));
  EXPECT_FALSE(fs::exists(Install / "update.sh"));
  EXPECT_FALSE(fs::exists(Install / "bin"));
  EXPECT_EQ(InstalledNames(), std::vector<std::string>{LauncherName});
}

}  // namespace
}  // namespace launchertests
