#pragma once
// Files and folders for the engine. Paths from the update list and the settings use
// backslashes as separators; they are turned into native paths here, before the file
// system sees them. Relative paths resolve against the working directory.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace Platform {

// A list path (UTF-16, backslashes or slashes) as a native UTF-8 path with "/" separators.
std::string NativePath(std::u16string_view listPath);

// True when `listPath` stays inside the folder it is relative to: not empty-rooted (no
// leading separator, no drive letter) and no ".." component. Backslashes count as separators.
bool IsSafeRelativePath(std::u16string_view listPath);

// Everything up to and including the last "/" or "\" (empty when there is none).
std::u16string ExtractFilePath(std::u16string_view path);
// Everything after the last "/" or "\".
std::u16string ExtractFileName(std::u16string_view path);

// True for an existing file that is not a directory; links are followed.
bool FileExists(const std::string& nativePath);
// True for an existing directory; links are followed.
bool DirectoryExists(const std::string& nativePath);

// The process's umask: the permission bits taken away from the files it creates. Read without
// changing it, so other threads never see a different one.
mode_t FileCreationMask();

// The full path of the running executable (from /proc/self/exe), unless tests have set
// another one with SetExePath.
std::string ExePath();
void SetExePath(std::string path);
// The folder of ExePath with its trailing "/".
std::string ExeFolder();

// Ends the process at once with `code`: no destructors, no flushing of C++ streams.
[[noreturn]] void ExitProcess(int code);

}  // namespace Platform
