// The download stage's parallel unpacker against the sequential one (UnpackWrite) on any answer
// for a small list: the same chunks must leave the same files, show the same boxes in the same
// order and stop at the same entry. The listed sizes come with the input, so that answers whose
// streams match them take the parallel way and others the sequential one.
//
// Input: byte 0 the chunk size (0: one chunk), byte 1 where the transfer's request ends (0: the
// end of the list, k: before entry k), bytes 2 to 11 the listed size of each of the 5 entries
// (16 bits, little-endian; 0 marks an entry that needs no download), then the answer.
//
// The target works in a temporary folder of its own, which becomes the working directory with
// the first input: give libFuzzer its corpus folders and artifact prefix as absolute paths.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Platform/Files.h"
#include "Units/DownloaderThread/Pipeline.h"
#include "WorkerBench.h"

namespace {

// Keeps every box, in order.
class Boxes : public Platform::IMessageBoxService {
 public:
  Boxes() { Platform::SetMessageBoxService(this); }
  void Show(const std::u16string& text, const std::u16string& caption, Platform::BoxIcon) override {
    Shown.push_back(caption + u": " + text);
  }
  std::vector<std::u16string> Shown;
};

struct Listed {
  std::u16string Path;
  std::string Content;
};

const std::vector<Listed> Entries = {
    {u"a.txt", "alpha\n"},
    {u"sub\\b.sh", "#!/bin/sh\necho b\n"},
    {u"skipped.dat", "current already"},
    {u"empty", ""},
    {u"c.dat", std::string(2000, 'c') + "end"},
};

struct Bench : fuzz::WorkerBench {
  Bench() {
    Worker->Pipeline = std::make_unique<TUnpackPipeline>(*Worker, 2);
    for (const Listed& e : Entries) Add(e.Path, e.Content, 0);  // sizes come with each input
    List.emplace_back();
  }
  Boxes Shown;
};

struct Outcome {
  bool Succeeded;
  ptrdiff_t Current;
  std::vector<std::u16string> Shown;
  std::map<std::string, std::string> Files;
  std::string Server;
  bool Retry;  // no stream where one was due
};

Outcome Run(Bench& bench, bool parallel, const std::string& answer, size_t chunk, size_t end) {
  std::error_code ignored;
  std::filesystem::remove_all("sub", ignored);
  for (const Listed& e : Entries) std::filesystem::remove(Platform::NativePath(e.Path), ignored);
  std::filesystem::create_directory("sub");
  TDownloaderThread& w = *bench.Worker;
  bench.Shown.Shown.clear();
  AbandonOutput(w);
  w.CurrentEntry = bench.List.data();
  w.TransferEnd = &bench.List[end];
  w.Received = 0;
  w.RunTotal = answer.size();
  w.LastDecodeResult = 0;
  ServerText.clear();
  bool taken = true;
  if (parallel) w.Pipeline->BeginAnswer(true);
  for (size_t at = 0; at < answer.size();) {
    const size_t n = std::min(chunk, answer.size() - at);
    std::string piece = answer.substr(at, n);
    const size_t took =
        parallel ? PipelineWrite(piece.data(), 1, n, &w) : UnpackWrite(piece.data(), 1, n, &w);
    if (took != n) {
      taken = false;
      break;
    }
    at += n;
  }
  const bool unpacked = parallel ? w.Pipeline->FinishAnswer() : true;
  Outcome o{taken && unpacked && w.CurrentEntry == &bench.List[end],
            w.CurrentEntry - bench.List.data(),
            bench.Shown.Shown,
            {},
            ServerText,
            w.LastDecodeResult == -5};
  AbandonOutput(w);
  w.TransferEnd = nullptr;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
    if (!entry.is_regular_file()) continue;
    o.Files[entry.path().string()] = fuzz::ReadFile(entry.path().string());
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench bench;
  constexpr size_t Header = 2 + 2 * 5;
  if (size < Header) return 0;
  const size_t chunk = data[0] == 0 ? size : data[0];
  const size_t end = data[1] % (bench.List.size() + 1);
  for (size_t i = 0; i < Entries.size(); ++i)
    bench.List[i].Size = data[2 + 2 * i] | data[3 + 2 * i] << 8;
  const std::string answer(reinterpret_cast<const char*>(data) + Header, size - Header);
  const size_t stop = end == 0 ? bench.List.size() - 1 : end - 1;
  // The download stage never asks from an entry that needs no download.
  if (bench.List[0].Size == 0) return 0;

  const Outcome sequential = Run(bench, false, answer, chunk, stop);
  const Outcome parallel = Run(bench, true, answer, chunk, stop);
  fuzz::Require(parallel.Succeeded == sequential.Succeeded, "the same success");
  fuzz::Require(parallel.Current == sequential.Current, "the same current entry");
  fuzz::Require(parallel.Shown == sequential.Shown, "the same boxes in the same order");
  fuzz::Require(parallel.Files == sequential.Files, "the same files");
  fuzz::Require(parallel.Server == sequential.Server, "the same server text");
  fuzz::Require(parallel.Retry == sequential.Retry, "the same reason to ask again");
  for (const auto& [path, content] : parallel.Files)
    fuzz::Require(path.find('\\') == std::string::npos, "no temporary file is left behind");
  return 0;
}
