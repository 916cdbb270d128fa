// The unpacker on any bundle answer for a small list, cut into chunks as the first byte says.
// Whatever arrives, a file under an entry's name holds exactly that entry's content (or is
// absent), and no temporary file is left once the transfer has been abandoned.
//
// Input: byte 0 the chunk size (0: one chunk), byte 1 where the transfer's request ends (0:
// the end of the list, k: before entry k), then the answer.
//
// The target works in a temporary folder of its own, which becomes the working directory with
// the first input: give libFuzzer its corpus folders and artifact prefix as absolute paths.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Platform/Files.h"
#include "WorkerBench.h"

namespace {

struct Listed {
  std::u16string Path;
  std::string Content;
  int64_t Size;  // 0: needs no download
};

const std::vector<Listed> Entries = {
    {u"a.txt", "alpha\n", 40},
    {u"sub\\b.sh", "#!/bin/sh\necho b\n", 60},
    {u"skipped.dat", "current already", 0},
    {u"empty", "", 14},
    {u"c.dat", std::string(2000, 'c') + "end", 80},
};

struct Bench : fuzz::WorkerBench {
  Bench() {
    std::filesystem::create_directory("sub");
    for (const Listed& e : Entries) Add(e.Path, e.Content, e.Size);
    List.emplace_back();
  }
  fuzz::SilentMessageBoxes Boxes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench bench;
  if (size < 2) return 0;
  TDownloaderThread& w = *bench.Worker;
  for (const Listed& e : Entries) std::filesystem::remove(Platform::NativePath(e.Path));

  const size_t chunk = data[0] == 0 ? size : data[0];
  const size_t end = data[1] % (bench.List.size() + 1);
  std::string answer(reinterpret_cast<const char*>(data) + 2, size - 2);
  AbandonOutput(w);
  w.CurrentEntry = bench.List.data();
  w.TransferEnd = end == 0 ? nullptr : &bench.List[end - 1];
  w.Received = 0;
  w.RunTotal = answer.size();
  w.LastDecodeResult = 0;
  ServerText.clear();
  for (size_t at = 0; at < answer.size();) {
    const size_t n = std::min(chunk, answer.size() - at);
    if (UnpackWrite(answer.data() + at, 1, n, &w) != n) break;
    at += n;
  }
  AbandonOutput(w);

  for (const Listed& e : Entries) {
    const std::string path = Platform::NativePath(e.Path);
    if (!std::filesystem::exists(path)) continue;
    fuzz::Require(fuzz::ReadFile(path) == e.Content,
                  "a written file holds its own entry's content");
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
    fuzz::Require(entry.path().filename().string().find('\\') == std::string::npos,
                  "no temporary file is left behind");
  return 0;
}
