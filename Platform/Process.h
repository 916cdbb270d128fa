#pragma once
// Processes: the launcher's own command line and detached child processes.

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

}  // namespace Platform
