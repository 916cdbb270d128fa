#pragma once
// What the window hands to the desktop: web addresses for the default browser, and the game
// program that Start runs.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace Platform {

// True only for an absolute http or https address with a host ("http://host...",
// "HTTPS://host..."; the scheme in any letter case). Everything else, such as "file:",
// "javascript:", "data:", other schemes, relative or empty texts, is not to be opened.
bool IsOpenableUrl(std::string_view url);

// The game program's native path: `launcherFolder` (a "/" is added when it lacks one) followed
// by `gameExe`, in which "\" and "/" both separate folders. Empty when `gameExe` is empty,
// absolute (leading separator or drive letter) or has a ".." component: the game program
// lies inside the launcher's folder.
std::string GameProgramPath(std::string_view launcherFolder, std::u16string_view gameExe);

struct StartResult {
  int Error = 0;     // errno value of the failure; 0 when the program runs
  std::string Text;  // the system's text for Error; empty when the program runs
  pid_t Pid = 0;     // the started process, when it runs
  bool Ok() const { return Error == 0; }
};

// Starts the program `path` directly: no shell, no arguments (argv[0] is `path`), in the
// current folder, with the same environment, in a session of its own so that it outlives the
// launcher, which does not wait for it. A regular file without the user's execute permission
// gets it first. Failures to start, exec failures included, are returned.
[[nodiscard]] StartResult StartGame(const std::string& path);

}  // namespace Platform
