#pragma once
// Fixtures for transfer tests: real bzip2 copies and MD5 digests, hand-made update server
// folders (copies beside the real bundle script), and helpers to run engine stages with the
// test's thread serving as the window thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "Units/file_utils.h"

namespace testsupport {

struct WorkerHarness;

// One bzip2 stream of `data` (block size `level`, 1 to 9: blocks of level x 100 kB).
std::string Bzip2(std::string_view data, int level = 9);
// The content of one bzip2 stream of at most `capacity` bytes, or "<not bzip2>".
std::string Bunzip2(std::string_view data, size_t capacity = 1 << 20);
Md5Digest Md5(std::string_view data);
// `size` bytes that bzip2 cannot shrink, the same for the same seed.
std::string RandomBytes(size_t size, uint32_t seed);

// Writes the bzip2 copy of `content` for the list path `listPath` below `root` (backslashes
// become folders, ".bz2" is appended) and returns its entry: the content's digest and the
// copy's size.
File PublishCopy(const std::filesystem::path& root, const std::u16string& listPath,
                 std::string_view content);
// Copies the repository's Server/download.php into `root`.
void InstallBundleScript(const std::filesystem::path& root);

// Runs `stage` on a thread of its own while the calling thread serves `harness.Loop` as the
// window thread, and returns when the stage has returned.
void RunOffWindowThread(WorkerHarness& harness, const std::function<void()>& stage);

}  // namespace testsupport
