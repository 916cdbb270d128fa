#pragma once
// Drives the built programs as an operator and a player would: a game folder published with
// varnholt-publish, served by PHP's built-in server on 127.0.0.1 with the real bundle script,
// and a launcher copy whose settings skinwright wrote, run in console mode in an installation
// folder of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/LocalServer.h"
#include "support/MisbehavingServer.h"
#include "support/TempDir.h"

namespace launchertests {

namespace fs = std::filesystem;

struct ProcessResult {
  int ExitCode = -1;  // -1: ended by a signal, or killed at the time limit
  bool TimedOut = false;
  std::string Out;
  std::string Err;

  std::vector<std::string> OutLines() const;
  std::vector<std::string> ErrLines() const;
  // The last line of standard output ("" when there is none).
  std::string LastOutLine() const;
  // For failure messages: exit code, standard output and standard error.
  std::string Describe() const;
};

// Runs `args` (args[0] a path, or a name looked up in PATH) in `cwd` (the current folder when
// empty), with standard input from /dev/null and `env` ("NAME=VALUE") added to the
// environment. Collects standard output and error until both are closed, which is after the
// program has ended or later when it leaves processes that hold them (a self-update's script
// and the restarted launcher). A run still going after `limit` has its process group killed
// and is reported as timed out, so that a hang fails the test instead of blocking it.
ProcessResult RunProgram(const std::vector<std::string>& args, const fs::path& cwd = {},
                         const std::vector<std::string>& env = {},
                         std::chrono::seconds limit = std::chrono::seconds(60));

// The paths of the "Downloading ..." status lines (the update list's line left out), in order.
std::vector<std::string> DownloadedPaths(const ProcessResult& run);
bool HasLine(const std::vector<std::string>& lines, const std::string& line);

// The launcher's status texts and captions used by the tests.
inline const std::string DownloadComplete = "Download complete, You may start the game";
inline const std::string AllUpToDate = "All files are up to date, You may start the game";
inline const std::string CouldNotUpdate = "Could not update files";

// The file name under which installations hold the launcher.
inline const std::string LauncherName = "varnholt-launcher";

// Writes the built launcher to `target` with settings written by skinwright; the game program
// is bin\varnholt, so the state file is bin/data.dat.
void MakeLauncher(const fs::path& target, const std::string& updateUrl,
                  const std::string& newsUrl = "http://127.0.0.1/news.html");

class LauncherTest : public ::testing::Test {
 protected:
  testsupport::TempDir Temp;
  const fs::path Game = Temp / "game";
  const fs::path Served = Temp / "server";
  const fs::path Install = Temp / "install";
  std::unique_ptr<testsupport::LocalServer> Http;

  LauncherTest();

  // Starts the update server on the server folder (which may still be empty).
  void Serve();
  // The same, behind the misbehaving router: rules make it answer wrongly on purpose.
  testsupport::MisbehavingServer& ServeMisbehaving();
  std::string BaseUrl() const { return Http->BaseUrl(); }

  // A small game: a critical program (bin/), a once-file (config/), ordinary data with a name
  // that needs escaping, and an empty file.
  void WriteStandardGame();
  // The options that publish the standard game: bin/* critical, config/* once.
  static std::vector<std::string> StandardOptions();
  // varnholt-publish of the game folder into the server folder with its clock at
  // `unixSeconds`; throws with the tool's output when it fails.
  void Publish(const std::vector<std::string>& options, int64_t unixSeconds);
  // The installed launcher, configured for this test's server.
  void InstallLauncher();
  // Runs the installed launcher with --console and `options` in the installation folder.
  ProcessResult RunLauncher(const std::vector<std::string>& options = {}) const;

  // The greatest timestamp of the served update list.
  double NewestListedTimestamp() const;
  // The value that bin/data.dat holds, if it exists with its 8 bytes.
  std::optional<double> StoredTimestamp() const;
  // Dates every file of the installation two days back, so that RewrittenFiles() tells which
  // files a later run wrote. (The status lines name a sample only: a bundle's small files can
  // arrive between two updates of the status text.)
  void AgeInstallation() const;
  // The installation's files ("/" separators, sorted) written since AgeInstallation().
  std::vector<std::string> RewrittenFiles() const;
  // Every name in the installation ("/" separators, sorted), links and folders not followed.
  std::vector<std::string> InstalledNames() const;
  // Every file of the game folder is in the installation with the same bytes, and the
  // installation holds nothing else but the launcher and the state file.
  void ExpectInstallationEqualsGame() const;
};

// A publication time for the tests: 14 November 2023, plus `days`.
inline int64_t PublishTime(int days = 0) {
  return 1700000000 + int64_t{days} * 86400;
}

}  // namespace launchertests
