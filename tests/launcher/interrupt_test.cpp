// The launcher killed with SIGKILL at random moments of an install and of a repair: whatever the
// moment (list, verification, a large file, a bundle, the state file), the next normal quick run
// must end with an installation byte-identical to the game, with nothing left over.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <thread>

#include "LauncherFixture.h"
#include "support/Publish.h"

extern char** environ;

namespace launchertests {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;
using Clock = std::chrono::steady_clock;

constexpr int Rounds = 8;  // killed runs of each kind

class InterruptTest : public LauncherTest {
 protected:
  // The standard game, a file whose copy is above 9 MiB (fetched alone) and many small files
  // (fetched in bundles). Version 2 changes a third of the small ones and adds some.
  void WriteGame(int version) {
    WriteStandardGame();
    WriteFile(Game / "data/maps/world.pak", testsupport::RandomBytes(9 * 1024 * 1024 + 4096, 1));
    const int count = version == 1 ? 120 : 130;
    for (int i = 0; i < count; ++i) {
      const bool changed = version == 2 && i % 3 == 0;
      std::string content = "file " + std::to_string(i) + (changed ? " v2\n" : "\n");
      for (int row = 0; row < 50 * (i % 7); ++row) content += "row " + std::to_string(row) + "\n";
      content += testsupport::RandomBytes(static_cast<size_t>(1000 * (i % 13)),
                                          static_cast<uint32_t>(100 + i + (changed ? 1000 : 0)));
      WriteFile(Game / ("data/small/" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".dat"),
                content);
    }
  }

  // Starts the launcher in console mode in the installation folder, its output thrown away.
  pid_t StartLauncher() const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, Install.c_str());
    std::string exe = (Install / LauncherName).string();
    std::string console = "--console";
    char* argv[] = {exe.data(), console.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // A run killed `delay` after its start (or one that ended before that).
  void RunKilledAfter(Clock::duration delay) const {
    const pid_t pid = StartLauncher();
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  // How long an uninterrupted run takes; it must succeed.
  Clock::duration TimedRun() const {
    const auto start = Clock::now();
    const ProcessResult run = RunLauncher();
    const auto taken = Clock::now() - start;
    EXPECT_EQ(run.ExitCode, 0) << run.Describe();
    EXPECT_EQ(run.LastOutLine(), DownloadComplete);
    return taken;
  }

  // The quick run after a killed one: it succeeds, and the installation holds the game's files
  // with their bytes, the launcher, at most the state file, and nothing else.
  void ExpectQuickRunCompletes() const {
    const ProcessResult run = RunLauncher();
    ASSERT_EQ(run.ExitCode, 0) << run.Describe();
    EXPECT_EQ(run.Err, "");
    EXPECT_TRUE(run.LastOutLine() == DownloadComplete || run.LastOutLine() == AllUpToDate)
        << run.Describe();
    std::set<std::string> game;
    for (const auto& entry : fs::recursive_directory_iterator(Game)) {
      if (!entry.is_regular_file()) continue;
      const fs::path rel = entry.path().lexically_relative(Game);
      game.insert(rel.string());
      EXPECT_TRUE(ReadFile(Install / rel) == ReadFile(entry.path())) << rel << " differs";
    }
    std::set<std::string> installed;
    for (const auto& entry : fs::recursive_directory_iterator(Install)) {
      if (entry.is_directory()) continue;
      const std::string rel = entry.path().lexically_relative(Install).string();
      if (rel != LauncherName && rel != "bin/data.dat") installed.insert(rel);
    }
    EXPECT_EQ(installed, game);
  }

  // Empties the installation but for the launcher.
  void ClearInstallation() const {
    for (const auto& entry : fs::directory_iterator(Install))
      if (entry.path().filename() != LauncherName) fs::remove_all(entry.path());
  }

  std::mt19937 Random;
};

TEST_F(InterruptTest, KilledInstallsAndRepairsAreCompletedByTheNextQuickRun) {
  const unsigned seed = std::random_device{}();
  Random.seed(seed);
  SCOPED_TRACE("random seed " + std::to_string(seed));

  WriteGame(1);
  Serve();
  InstallLauncher();
  Publish(StandardOptions(), PublishTime());
  const Clock::duration install = TimedRun();

  // Rounds of: `prepare`, a run killed at a random moment of one that takes `whole`, then a
  // quick run that must complete the installation.
  const auto killedRounds = [&](const char* what, Clock::duration whole, const auto& prepare) {
    for (int round = 0; round < Rounds; ++round) {
      prepare();
      std::uniform_int_distribution<Clock::rep> moment(0, whole.count());
      const Clock::duration delay(moment(Random));
      SCOPED_TRACE(std::string(what) + " killed after " + std::to_string(delay.count() / 1000000) +
                   " ms");
      ASSERT_NO_FATAL_FAILURE(RunKilledAfter(delay));
      ASSERT_NO_FATAL_FAILURE(ExpectQuickRunCompletes());
    }
  };
  ASSERT_NO_FATAL_FAILURE(killedRounds("install", install, [&] { ClearInstallation(); }));

  // A complete installation of version 1 with its state file, kept to start each repair from.
  ClearInstallation();
  TimedRun();
  const fs::path snapshot = Temp / "snapshot";
  fs::copy(Install, snapshot, fs::copy_options::recursive);
  const auto restore = [&] {
    fs::remove_all(Install);
    fs::copy(snapshot, Install, fs::copy_options::recursive);
    // The player's machine lost two files and damaged a critical one. The lost ones are not
    // newer than the stored timestamp: a quick check after an interrupted repair trusts what it
    // finds under their names.
    fs::remove(Install / "data/maps/world.pak");
    fs::remove(Install / "data/textures/stone.dat");
    WriteFile(Install / "bin/varnholt", "damaged\n");
  };
  fs::remove_all(Game);
  fs::create_directories(Game);
  WriteGame(2);
  Publish(StandardOptions(), PublishTime(1));
  restore();
  const Clock::duration repair = TimedRun();
  killedRounds("repair", repair, restore);
}

}  // namespace
}  // namespace launchertests
