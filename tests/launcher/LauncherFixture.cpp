/*
 * Provides the process runner and fixture helpers behind the launcher tests. RunProgram starts a
 * program in a process group of its own, reads its standard output and error through two pipes
 * while polling for its exit, and kills the group at the time limit; RunTool and RunLauncher both
 * go through it. The fixture creates a game folder, publishes it into the served folder, writes a
 * configured launcher copy into the installation folder, and then inspects that installation. The
 * served list's timestamp attributes and the 8-byte state file both hold the raw bit pattern of a
 * double, which NewestListedTimestamp and StoredTimestamp turn back into numbers.
 */
#include "LauncherFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <set>
#include <stdexcept>

#include "support/Publish.h"

// Environment copies entries from this array before adding the caller's extras.
extern char** environ;

namespace launchertests {

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// A final newline adds no empty last line, empty text gives no lines, and "a\n\nb" gives "a", "",
// "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The process's environment with `extra` added; an extra entry replaces one of the same name.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so an extra "PATH=..." replaces PATH but leaves an entry such as
    // PATHX alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || x.rfind(name, 0) == 0;
    if (!replaced) result.push_back(entry);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

// The pointers point into the strings' own buffers, so `strings` must outlive them and stay
// unchanged; the trailing null ends the array as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs a companion tool of the build and throws with its output when it fails.
void RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  // An empty folder runs the tool in the current one, with RunProgram's default limit.
  const ProcessResult run = RunProgram(args, {}, env);
  if (run.ExitCode != 0) throw std::runtime_error(args[0] + " failed: " + run.Describe());
}

}  // namespace

std::vector<std::string> ProcessResult::OutLines() const {
  return SplitLines(Out);
}

std::vector<std::string> ProcessResult::ErrLines() const {
  return SplitLines(Err);
}

std::string ProcessResult::LastOutLine() const {
  const std::vector<std::string> lines = OutLines();
  return lines.empty() ? std::string() : lines.back();
}

std::string ProcessResult::Describe() const {
  return "exit code " + std::to_string(ExitCode) + (TimedOut ? " (timed out)" : "") +
         "\n--- stdout ---\n" + Out + "--- stderr ---\n" + Err;
}

ProcessResult RunProgram(const std::vector<std::string>& args, const fs::path& cwd,
                         const std::vector<std::string>& env, std::chrono::seconds limit) {
  ProcessResult result;
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the pipe ends out of the child, except the copies that dup2 places on
  // descriptors 1 and 2.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  // This call is a glibc extension; without it the child inherits the test's working folder.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // A process group of its own, so that the time limit can end the program with its children.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid its group id, which is what kill(-pid) below relies on.
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<std::string> argStrings = args;
  std::vector<std::string> envStrings = Environment(env);
  std::vector<char*> argv = Pointers(argStrings);
  std::vector<char*> envp = Pointers(envStrings);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // posix_spawnp returns an error number instead of setting errno; on failure ExitCode stays -1
  // and Err gives the reason.
  if (spawned != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    result.Err = "cannot start " + args[0] + ": " + std::strerror(spawned);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int fds[2] = {outPipe[0], errPipe[0]};
  std::string* sinks[2] = {&result.Out, &result.Err};
  bool exited = false;
  int status = 0;
  // Each round reaps the child if it has ended, waits up to 20 ms for output, then drains whatever
  // pipes are ready.
  for (;;) {
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    // Both conditions are needed: output can still be buffered after the exit, and descendants may
    // keep the pipes open.
    if (exited && fds[0] < 0 && fds[1] < 0) break;
    const auto now = std::chrono::steady_clock::now();
    // At the deadline the group is killed only if the child itself is still running; once it has
    // ended, reading just stops and any open pipes are closed after the loop.
    if (now >= deadline) {
      result.TimedOut = true;
      if (!exited) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        exited = true;
      }
      break;
    }
    pollfd polled[2];
    nfds_t count = 0;
    for (int fd : fds)
      if (fd >= 0) polled[count++] = pollfd{fd, POLLIN, 0};
    // Short waits: the program's end is noticed by waitpid, not by the pipes.
    ::poll(polled, count, 20);
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      pollfd* p = nullptr;
      // The pollfd is looked up by descriptor because a closed pipe shifts the positions in
      // `polled`.
      for (nfds_t j = 0; j < count; ++j)
        if (polled[j].fd == fds[i]) p = &polled[j];
      // POLLHUP and POLLERR are included so that a closed writer leads to a read of 0 and the pipe
      // is closed.
      if (!p || !(p->revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  // Only a normal exit sets the code, so exit(3) gives 3, while a signal or the time limit leaves
  // -1.
  if (!result.TimedOut && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  return result;
}

// For example, "Downloading data\maps\region1.pak" yields "data\maps\region1.pak".
std::vector<std::string> DownloadedPaths(const ProcessResult& run) {
  static const std::string Prefix = "Downloading ";
  std::vector<std::string> paths;
  for (const std::string& line : run.OutLines())
    if (line.rfind(Prefix, 0) == 0 && line != "Downloading updates list")
      paths.push_back(line.substr(Prefix.size()));
  return paths;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

void MakeLauncher(const fs::path& target, const std::string& updateUrl,
                  const std::string& newsUrl) {
  fs::create_directories(target.parent_path());
  fs::copy_file(VARNHOLT_LAUNCHER_EXE, target, fs::copy_options::overwrite_existing);
  RunTool({VARNHOLT_SKINWRIGHT_EXE, "set", target.string(), "--update-url", updateUrl, "--news-url",
           newsUrl, "--shortcut-name", "Varnholt", "--skip-desktop-icon", "1", "--second-flag", "0",
           "--game-exe", "bin\\varnholt"});
}

// The installation folder must exist because RunLauncher uses it as the working folder.
LauncherTest::LauncherTest() {
  fs::create_directories(Game);
  fs::create_directories(Served);
  fs::create_directories(Install);
}

void LauncherTest::Serve() {
  Http = std::make_unique<testsupport::LocalServer>(Served);
}

// The reference is taken before ownership moves into Http, and it stays valid while Http holds
// this server.
testsupport::MisbehavingServer& LauncherTest::ServeMisbehaving() {
  auto server = std::make_unique<testsupport::MisbehavingServer>(Served);
  testsupport::MisbehavingServer& hostile = *server;
  Http = std::move(server);
  return hostile;
}

void LauncherTest::WriteStandardGame() {
  WriteFile(Game / "bin/varnholt", "#!/bin/sh\necho 'Varnholt would start here.'\n");
  WriteFile(Game / "config/options.ini", "resolution=1920x1080\nvolume=80\n");
  WriteFile(Game / "data/maps/region1.pak", testsupport::RandomBytes(6000, 1));
  std::string textures;
  for (int i = 0; i < 400; ++i) textures += "stone texture row " + std::to_string(i) + "\n";
  WriteFile(Game / "data/textures/stone.dat", textures);
  WriteFile(Game / "data/sounds/Ärger & Co.ogg", testsupport::RandomBytes(3000, 2));
  WriteFile(Game / "data/empty.txt", "");
}

std::vector<std::string> LauncherTest::StandardOptions() {
  return {"--critical", "bin/*", "--once", "config/*"};
}

// SOURCE_DATE_EPOCH fixes the publisher's clock, so PublishTime(1) publishes at 1700086400.
void LauncherTest::Publish(const std::vector<std::string>& options, int64_t unixSeconds) {
  std::vector<std::string> args = {VARNHOLT_PUBLISH_EXE, Game.string(), Served.string()};
  args.insert(args.end(), options.begin(), options.end());
  RunTool(args, {"SOURCE_DATE_EPOCH=" + std::to_string(unixSeconds)});
}

void LauncherTest::InstallLauncher() {
  MakeLauncher(Install / LauncherName, BaseUrl());
}

ProcessResult LauncherTest::RunLauncher(const std::vector<std::string>& options) const {
  std::vector<std::string> args = {(Install / LauncherName).string(), "--console"};
  args.insert(args.end(), options.begin(), options.end());
  return RunProgram(args, Install);
}

double LauncherTest::NewestListedTimestamp() const {
  const std::string list = ReadFile(Served / "files.xml");
  // Each attribute's 16 hex digits are a double's 64 bits, and memcpy reads them back as a double.
  // A list without stamps gives 0.0.
  static const std::regex Stamp("timestamp=\"([0-9A-Fa-f]{16})\"");
  double newest = 0.0;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), Stamp);
       it != std::sregex_iterator(); ++it) {
    const uint64_t bits = std::stoull((*it)[1].str(), nullptr, 16);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    if (value > newest) newest = value;
  }
  return newest;
}

std::optional<double> LauncherTest::StoredTimestamp() const {
  const fs::path path = Install / "bin/data.dat";
  if (!fs::exists(path)) return std::nullopt;
  const std::string bytes = ReadFile(path);
  if (bytes.size() != sizeof(double)) return std::nullopt;
  uint64_t bits = 0;
  // The loop runs from byte 7 down to byte 0, so byte 0 ends up least significant (little-endian
  // order).
  for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(bytes[i]);
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

namespace {
// It is computed once, so every aged file gets exactly this value and RewrittenFiles can compare
// for equality.
const auto AgedTime = [] { return fs::file_time_type::clock::now() - std::chrono::hours(48); }();
}  // namespace

void LauncherTest::AgeInstallation() const {
  for (const auto& entry : fs::recursive_directory_iterator(Install))
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), AgedTime);
}

std::vector<std::string> LauncherTest::RewrittenFiles() const {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(Install))
    if (entry.is_regular_file() && entry.last_write_time() != AgedTime)
      files.push_back(fs::relative(entry.path(), Install).string());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> LauncherTest::InstalledNames() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(Install))
    names.push_back(entry.path().lexically_relative(Install).string());
  std::sort(names.begin(), names.end());
  return names;
}

void LauncherTest::ExpectInstallationEqualsGame() const {
  // The launcher and the state file are expected besides the game's files.
  std::set<std::string> expected = {LauncherName, "bin/data.dat"};
  for (const auto& entry : fs::recursive_directory_iterator(Game)) {
    if (!entry.is_regular_file()) continue;
    const std::string rel = fs::relative(entry.path(), Game).string();
    expected.insert(rel);
    const fs::path installed = Install / rel;
    if (!fs::is_regular_file(installed)) {
      ADD_FAILURE() << rel << " is not installed";
      continue;
    }
    // EXPECT_TRUE on == rather than EXPECT_EQ keeps binary file contents out of the failure
    // message.
    EXPECT_TRUE(ReadFile(installed) == ReadFile(entry.path())) << rel << " differs";
  }
  std::set<std::string> present;
  for (const auto& entry : fs::recursive_directory_iterator(Install))
    if (!entry.is_directory()) present.insert(fs::relative(entry.path(), Install).string());
  EXPECT_EQ(present, expected);
}

}  // namespace launchertests
