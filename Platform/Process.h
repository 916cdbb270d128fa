#pragma once
// Processes: the launcher's own command line and detached child processes.

#include <sys/types.h>

#include <string>
#include <vector>

namespace Platform {

// The options this run was started with (without the program name), kept so that a
// replaced launcher can be started again the same way.
void SetLaunchArguments(std::vector<std::string> arguments);
std::vector<std::string> LaunchArguments();

// Starts `argv` (argv[0] a path) in a session of its own, in the current folder, with the
// same environment and standard streams, and does not wait for it. False when it cannot start.
bool StartDetached(const std::vector<std::string>& argv);

// The same, reporting why it failed: 0 when the program runs, else the errno value of the
// failure, exec failures of the child included (missing file, no execute permission, not a
// program). `pid`, when given, receives the started process's id.
[[nodiscard]] int SpawnDetached(const std::vector<std::string>& argv, pid_t* pid = nullptr);

}  // namespace Platform
