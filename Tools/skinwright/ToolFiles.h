#pragma once
// File handling shared by skinwright's commands. Every failure raises ToolError with a text
// for the user; main() prints it and exits with status 1.

#include <stdexcept>
#include <string>

#include "Platform/Resources.h"

struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole content of a file.
std::string ReadWholeFile(const std::string& path);

// A built program split into the program's own bytes and its resource archive.
struct Executable {
  std::string Program;
  Platform::ResourceArchive Archive;
};

// Reads a launcher. Raises ToolError when the file cannot be read, carries no resource
// archive (not a launcher), or its archive is damaged.
Executable ReadLauncher(const std::string& path);
// Reads a freshly linked program: any archive already appended is dropped.
Executable ReadProgram(const std::string& path);

// Writes `bytes` to `out` through a temporary file in the same folder and a rename, so that a
// failure leaves the old file whole. The new file takes the permission bits of `modeFrom`
// (the launcher it was made from), which keeps it executable.
void WriteReplacing(const std::string& out, const std::string& bytes, const std::string& modeFrom);
// Writes a plain data file the same way, with mode 0644.
void WriteDataFile(const std::string& out, const std::string& bytes);
