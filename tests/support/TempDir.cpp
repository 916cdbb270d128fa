/*
 * Provides a private scratch folder per test and small file helpers. TempDir makes a uniquely
 * named folder under the system temp directory and deletes it recursively on destruction, first
 * restoring owner rights so that removal can succeed. ScopedChdir switches the working directory
 * and switches back on destruction. WriteFile and ReadFile move whole files as raw bytes and throw
 * when they cannot.
 */
#include "support/TempDir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "varnholt-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's writable
  // buffer, and it creates the folder with owner-only rights.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  Root = pattern;
}

TempDir::~TempDir() {
  // Every filesystem call here takes an error_code, so the destructor never throws, even during
  // unwinding.
  std::error_code ec;
  // Make every folder writable again so that tests that remove rights leave nothing behind.
  for (auto it = std::filesystem::recursive_directory_iterator(Root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // Removal errors are ignored; a folder that cannot be deleted is left behind rather than failing
  // the test.
  std::filesystem::remove_all(Root, ec);
}

// The current directory is saved before the change, so the destructor can return to it.
ScopedChdir::ScopedChdir(const std::filesystem::path& dir)
    : Previous(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  // A failed return is ignored so that the destructor cannot throw.
  std::filesystem::current_path(Previous, ec);
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  // Missing parent folders are created, so a path like Dir/bin/data.dat works in a fresh folder.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check after the write catches both a failed open and a failed write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file throws, so a test never compares against empty text by mistake.
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
