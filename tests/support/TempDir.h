#pragma once
// A fresh temporary folder per test, removed afterwards; optionally the working directory.

#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return Root; }
  std::string Str() const { return Root.string(); }
  std::filesystem::path operator/(const std::string& rel) const { return Root / rel; }

 private:
  std::filesystem::path Root;
};

// Makes `dir` the working directory for the life of the object.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& dir);
  ~ScopedChdir();

 private:
  std::filesystem::path Previous;
};

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace testsupport
