/*
 * Turns update-list paths into native ones, checks that they stay inside their folder and splits
 * them at either separator. It also answers questions about the process itself: its umask, its
 * executable path and its folder. ExePath can be overridden under a mutex, and ExeFolder builds on
 * ExePath, so an override moves the folder too. ExitProcess flushes the C streams and ends without
 * running destructors.
 */
#include "Platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "Platform/Text.h"

namespace Platform {

std::string NativePath(std::u16string_view listPath) {
  std::string path = Utf16ToUtf8(listPath);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool IsSafeRelativePath(std::u16string_view listPath) {
  if (listPath.empty()) return true;
  if (listPath.front() == u'/' || listPath.front() == u'\\') return false;
  // A drive letter ("C:") would be absolute on the system the lists are also made for.
  if (listPath.size() >= 2 && listPath[1] == u':') return false;
  size_t start = 0;
  // The `<=` lets the part after the last separator be checked too; for "a\..", "a" passes and
  // ".." from index 2 returns false, while a trailing separator leaves an empty last part, which
  // passes.
  while (start <= listPath.size()) {
    size_t end = listPath.find_first_of(u"/\\", start);
    if (end == std::u16string_view::npos) end = listPath.size();
    if (listPath.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return true;
}

std::u16string ExtractFilePath(std::u16string_view path) {
  const size_t cut = path.find_last_of(u"/\\");
  // The separator is kept, so "Data\x.pak" gives "Data\".
  return cut == std::u16string_view::npos ? std::u16string()
                                          : std::u16string(path.substr(0, cut + 1));
}

std::u16string ExtractFileName(std::u16string_view path) {
  const size_t cut = path.find_last_of(u"/\\");
  return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

bool FileExists(const std::string& nativePath) {
  struct stat st {};
  return ::stat(nativePath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& nativePath) {
  struct stat st {};
  return ::stat(nativePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

mode_t FileCreationMask() {
  // Linux shows the umask in /proc/self/status ("Umask:\t0022").
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    // Stops at the first line that parses as "Umask:" with an octal number; the value is cut to
    // the nine permission bits.
    while (!found && std::fgets(line, sizeof line, status))
      found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  // Older kernels: the only other way to read it is to set it for a moment.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

namespace {
std::mutex ExeLock;
std::string ExeOverride;
}  // namespace

std::string ExePath() {
  {
    std::lock_guard<std::mutex> guard(ExeLock);
    if (!ExeOverride.empty()) return ExeOverride;
  }
  std::string buffer(4096, '\0');
  // readlink adds no terminating null, so its count trims the buffer; a failure gives an empty
  // path, and ExeFolder then gives an empty folder.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return {};
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

void SetExePath(std::string path) {
  std::lock_guard<std::mutex> guard(ExeLock);
  ExeOverride = std::move(path);
}

std::string ExeFolder() {
  const std::string exe = ExePath();
  const size_t cut = exe.rfind('/');
  return cut == std::string::npos ? std::string() : exe.substr(0, cut + 1);
}

void ExitProcess(int code) {
  std::fflush(stdout);
  // _exit skips the handlers that would flush the C stdio buffers, so pending output is written
  // here first.
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace Platform
