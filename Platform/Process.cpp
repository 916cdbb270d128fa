#include "Platform/Process.h"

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
  if (argv.empty()) return false;
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int result = posix_spawn(&pid, args[0], nullptr, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  return result == 0;
}

}  // namespace Platform
