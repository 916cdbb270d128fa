#pragma once
// Runs a program of the build and collects its exit status and output (test helper).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

extern char** environ;

namespace resourcetests {

struct ProcessResult {
  int ExitCode = -1;  // -1: the program did not end normally
  std::string Out;
  std::string Err;
};

// Runs `args` (args[0] is the program's path) with standard output and error in files of
// `scratch`, in the working directory `cwd` when it is not empty.
inline ProcessResult RunProcess(const std::vector<std::string>& args,
                                const std::filesystem::path& scratch,
                                const std::filesystem::path& cwd = {}) {
  const std::string outPath = (scratch / "stdout.txt").string();
  const std::string errPath = (scratch / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ProcessResult result;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.Err = "cannot start " + args[0];
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  result.Out = testsupport::ReadFile(outPath);
  result.Err = testsupport::ReadFile(errPath);
  return result;
}

}  // namespace resourcetests
