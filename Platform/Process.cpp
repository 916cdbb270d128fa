/*
 * Keeps the launch options under a mutex so that any thread can read a copy, and starts programs
 * with posix_spawn in a new session without waiting for them. StartDetached is SpawnDetached
 * reduced to success or failure.
 */
#include "Platform/Process.h"

#include <errno.h>
#include <spawn.h>
#include <sys/types.h>

#include <mutex>

extern char** environ;

namespace Platform {
namespace {
std::mutex ArgumentsLock;
std::vector<std::string> Arguments;
}  // namespace

void SetLaunchArguments(std::vector<std::string> arguments) {
  std::lock_guard<std::mutex> guard(ArgumentsLock);
  Arguments = std::move(arguments);
}

std::vector<std::string> LaunchArguments() {
  std::lock_guard<std::mutex> guard(ArgumentsLock);
  return Arguments;
}

bool StartDetached(const std::vector<std::string>& argv) {
  return SpawnDetached(argv) == 0;
}

int SpawnDetached(const std::vector<std::string>& argv, pid_t* pid) {
  if (argv.empty()) return EINVAL;
  // posix_spawn takes non-const char* arguments, so the strings are copied and the copies' buffers
  // passed; the copies live until the call returns.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // POSIX_SPAWN_SETSID gives the child a session of its own instead of the launcher's.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  // glibc's posix_spawn waits until the child has called exec and returns exec's error.
  const int result = posix_spawn(&child, args[0], nullptr, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (result == 0 && pid) *pid = child;
  return result;
}

}  // namespace Platform
