/*
 * Decides which web addresses may go to the browser, builds the game program's path under the
 * launcher's folder, and starts that program as a detached process; the three functions share no
 * state.
 */
#include "Platform/Shell.h"

#include <sys/stat.h>

#include <cstring>

#include "Platform/Files.h"
#include "Platform/Process.h"

namespace Platform {
namespace {

// Folds only ASCII capitals in `text` to lower case, so `prefix` has to be written in lower case,
// as both calls in IsOpenableUrl are.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsOpenableUrl(std::string_view url) {
  std::string_view rest;
  if (StartsWithNoCase(url, "http://"))
    rest = url.substr(7);
  else if (StartsWithNoCase(url, "https://"))
    rest = url.substr(8);
  else
    return false;
  // The authority runs up to the path, query or fragment; the host follows any user
  // information and precedes any port.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(1, close - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return !host.empty();
}

std::string GameProgramPath(std::string_view launcherFolder, std::u16string_view gameExe) {
  // Any name that IsSafeRelativePath refuses gives an empty result rather than a path.
  if (gameExe.empty() || !IsSafeRelativePath(gameExe)) return {};
  std::string path(launcherFolder);
  if (path.empty() || path.back() != '/') path += '/';
  return path + NativePath(gameExe);
}

StartResult StartGame(const std::string& path) {
  struct stat st {};
  // Masking with 07777 keeps the file's permission bits and drops its type bits before the owner's
  // execute bit is added; the chmod result is ignored.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IXUSR)) {
    // When this fails, exec reports the missing permission below.
    (void)::chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR);
  }
  StartResult result;
  result.Error = SpawnDetached({path}, &result.Pid);
  // Pid is reset so that a failed start never reports a process.
  if (result.Error != 0) {
    result.Text = std::strerror(result.Error);
    result.Pid = 0;
  }
  return result;
}

}  // namespace Platform
