/*
 * Builds fixtures for transfer tests: bzip2 streams through libbzip2, MD5 digests through
 * OpenSSL's EVP interface, and repeatable random bytes. PublishCopy uses Bzip2 and Md5 together to
 * place one compressed file under a server folder and return its list entry. RunOffWindowThread
 * runs a stage on a worker thread while the caller serves the harness's event loop, then passes
 * any exception back to the caller.
 */
#include "support/Publish.h"

#include <bzlib.h>
#include <openssl/evp.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>

#include "Platform/Files.h"
#include "support/Recorders.h"
#include "support/TempDir.h"

namespace testsupport {

std::string Bzip2(std::string_view data, int level) {
  // libbzip2 documents 1% of the input plus 600 bytes as enough room for any compressed output, so
  // the call cannot run out of buffer.
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  auto length = static_cast<unsigned int>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), level, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2 failed");
  // The library sets `length` to the bytes it actually wrote, so the buffer is cut down to the
  // real stream.
  out.resize(length);
  return out;
}

Md5Digest Md5(std::string_view data) {
  Md5Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 failed");
  return digest;
}

std::string RandomBytes(size_t size, uint32_t seed) {
  // A fixed seed gives the same sequence each time, and keeping only the low byte of each draw
  // yields data that bzip2 cannot shrink.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

File PublishCopy(const std::filesystem::path& root, const std::u16string& listPath,
                 std::string_view content) {
  const std::string copy = Bzip2(content);
  WriteFile(root / (Platform::NativePath(listPath) + ".bz2"), copy);
  File entry;
  entry.Path = listPath;
  // The digest covers the uncompressed content, while Size is the compressed copy's length,
  // matching what a client downloads and then checks.
  entry.Hash = Md5(content);
  entry.Size = static_cast<int64_t>(copy.size());
  return entry;
}

void InstallBundleScript(const std::filesystem::path& root) {
  WriteFile(root / "download.php",
            ReadFile(std::filesystem::path(VARNHOLT_SOURCE_DIR) / "Server" / "download.php"));
}

void RunOffWindowThread(WorkerHarness& harness, const std::function<void()>& stage) {
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  // An exception from the stage is caught here and rethrown on the calling thread after join, so
  // an assertion failure or error surfaces in the test, not on a detached thread.
  std::thread thread([&] {
    try {
      stage();
    } catch (...) {
      failure = std::current_exception();
    }
    // `done` is set before Wake, so the loop's predicate already sees true when the wake arrives.
    done = true;
    harness.Loop.Wake();
  });
  // The calling thread handles window-thread work until the stage ends; join then cannot block for
  // long.
  harness.Loop.RunUntil([&] { return done.load(); });
  thread.join();
  if (failure) std::rethrow_exception(failure);
}

std::string Bunzip2(std::string_view data, size_t capacity) {
  // One byte beyond `capacity` is allotted; any decompression error, including output that does
  // not fit, gives "<not bzip2>".
  std::string out(capacity + 1, '\0');
  auto length = static_cast<unsigned int>(out.size());
  // The input is copied because the library takes a non-const pointer.
  std::string in(data);
  if (BZ2_bzBuffToBuffDecompress(out.data(), &length, in.data(),
                                 static_cast<unsigned int>(in.size()), 0, 0) != BZ_OK)
    return "<not bzip2>";
  out.resize(length);
  return out;
}

}  // namespace testsupport
