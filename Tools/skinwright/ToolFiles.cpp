/*
 * Handles POSIX file input and output for skinwright. It reads whole regular files, splits a
 * launcher or program into its program bytes and appended resource archive, and writes outputs
 * safely. ReadLauncher requires an intact archive; ReadProgram accepts a missing archive, rejects
 * a damaged one, and discards whatever archive it finds. Both writers go through WriteWithMode: a
 * temporary file beside the target is written, given its mode, synced, closed and then renamed
 * over the target, so the target ends up either old or new, never partly written. Failures are
 * thrown as ToolError carrying the strerror text.
 */
#include "ToolFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

std::string SystemText(int error) {
  return std::strerror(error);
}

// write may write fewer bytes than asked, so the loop continues from the offset reached; an EINTR
// interruption is simply retried.
void WriteAll(int fd, const std::string& bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ToolError("cannot write " + path + ": " + SystemText(errno));
    done += static_cast<size_t>(n);
  }
}

void WriteWithMode(const std::string& out, const std::string& bytes, mode_t mode) {
  // Follow a link at the output path, so that the file it names is replaced, not the link.
  std::filesystem::path target = out;
  struct stat st {};
  // lstat inspects the link itself; canonical then resolves the whole chain of links, so the
  // rename replaces the file the link names and leaves the link intact.
  if (::lstat(out.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    target = std::filesystem::canonical(target, ec);
    if (ec) throw ToolError("cannot resolve the link " + out + ": " + ec.message());
  }

  // The temporary file sits in the target's own directory, so the rename stays on one filesystem;
  // mkstemp replaces the XXXXXX with unique characters.
  std::string temp = target.string() + ".skinwright-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw ToolError("cannot create a file beside " + out + ": " + SystemText(errno));
  try {
    WriteAll(fd, bytes, temp);
    // mkstemp creates the file with mode 0600, so the wanted mode is set explicitly.
    if (::fchmod(fd, mode) != 0) throw ToolError("cannot set the mode of " + temp);
    // The data is synced before the rename, so the new name never points at contents that have not
    // reached the disk.
    if (::fsync(fd) != 0) throw ToolError("cannot write " + temp + ": " + SystemText(errno));
    if (::close(fd) != 0) throw ToolError("cannot write " + temp + ": " + SystemText(errno));
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    // By this point the temporary file has been removed and the target has not been touched.
    throw;
  }
  // The rename replaces the target in one step.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // errno is saved because unlink may overwrite it.
    const int error = errno;
    ::unlink(temp.c_str());
    throw ToolError("cannot replace " + out + ": " + SystemText(error));
  }
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ToolError("cannot open " + path + ": " + SystemText(errno));
  struct stat st {};
  // Directories, devices and other non-regular files are rejected, and the descriptor is closed
  // first.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw ToolError(path + " is not a regular file");
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; n == 0 marks the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw ToolError("cannot read " + path + ": " + SystemText(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Executable ReadLauncher(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  size_t programBytes = 0;
  Executable result;
  // FromBytes sets programBytes to the length of the bytes that come before the archive.
  result.Archive = Platform::ResourceArchive::FromBytes(bytes, &programBytes);
  switch (result.Archive.State()) {
    case Platform::ArchiveState::Missing:
      throw ToolError(path + " is not a launcher: it carries no resource archive");
    case Platform::ArchiveState::Damaged:
      throw ToolError(path + " is not a usable launcher: its resource archive is damaged");
    case Platform::ArchiveState::Present:
      break;
  }
  // Only the program part is kept in Program; the archive is held separately so that callers can
  // Put entries into it and serialize it again.
  bytes.resize(programBytes);
  result.Program = std::move(bytes);
  return result;
}

Executable ReadProgram(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  size_t programBytes = 0;
  const auto previous = Platform::ResourceArchive::FromBytes(bytes, &programBytes);
  // A missing archive is accepted, as for a freshly linked program; only a damaged one is an
  // error.
  if (previous.State() == Platform::ArchiveState::Damaged)
    throw ToolError(path + " carries a damaged resource archive");
  bytes.resize(programBytes);
  return Executable{std::move(bytes), Platform::ResourceArchive()};
}

// Copying the mode of modeFrom (stat follows links) lets the output keep, for example, the
// executable bits; 07777 keeps the permission, setuid, setgid and sticky bits and drops the
// file-type bits.
void WriteReplacing(const std::string& out, const std::string& bytes, const std::string& modeFrom) {
  struct stat st {};
  if (::stat(modeFrom.c_str(), &st) != 0)
    throw ToolError("cannot read the mode of " + modeFrom + ": " + SystemText(errno));
  WriteWithMode(out, bytes, st.st_mode & 07777);
}

void WriteDataFile(const std::string& out, const std::string& bytes) {
  // Data files such as image packs always get mode 0644.
  WriteWithMode(out, bytes, 0644);
}
