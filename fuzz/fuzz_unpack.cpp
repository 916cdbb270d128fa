// The unpacker on any bundle answer for a small list, cut into chunks as the first byte says.
// Whatever arrives, a file under an entry's name holds exactly that entry's content (or is
// absent), and no temporary file is left once the transfer has been abandoned.
//
// Input: byte 0 the chunk size (0: one chunk), byte 1 where the transfer's request ends (0:
// the end of the list, k: before entry k), then the answer.
//
// The target works in a temporary folder of its own, which becomes the working directory with
// the first input: give libFuzzer its corpus folders and artifact prefix as absolute paths.

#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Platform/Files.h"
#include "Platform/WindowThread.h"
#include "Units/DownloaderThread/DownloaderThread.h"

namespace {

class Label : public ILabel {
 public:
  void SetCaption(const std::u16string&) override {}
  void SetTag(int32_t) override {}
  void SetVisible(bool) override {}
};

class Bar : public IProgressBar {
 public:
  void SetPosition(int64_t p) override { Pos = p; }
  void SetMax(int64_t m) override { Maximum = m; }
  int64_t Position() const override { return Pos; }
  int64_t Max() const override { return Maximum; }
  int64_t Pos = 0;
  int64_t Maximum = 0;
};

class Button : public IButton {
 public:
  void SetEnabled(bool) override {}
};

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

Md5Digest Md5(const std::string& data) {
  Md5Digest digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

// The world the unpacker runs in: a folder of its own as working directory, a worker whose
// window thread is the fuzzing thread itself.
std::string Folder;  // the target's working directory, removed when the process exits

struct Bench {
  Bench() {
    char folder[] = "/tmp/varnholt-fuzz-XXXXXX";
    if (!::mkdtemp(folder) || ::chdir(folder) != 0) std::abort();
    Folder = folder;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder, ignored);
    });
    std::filesystem::create_directory("sub");
    Platform::SetExePath(std::string(folder) + "/launcher");
    Settings.BaseUrl = u"http://127.0.0.1:9/";
    Settings.StatusLabel = &Status;
    Settings.SizeLabel = &Size;
    Settings.SpeedLabel = &Speed;
    Settings.FileBar = &FileBar;
    Settings.TotalBar = &TotalBar;
    Settings.StartButton = &Start;
    Settings.CheckButton = &Check;
    Settings.Messages = &Messages;
    Settings.WindowThread = &Loop;
    Worker = std::make_unique<TDownloaderThread>(StoredTimestamp, Taskbar, Settings);
    for (const Listed& e : Entries) {
      File f;
      f.Path = e.Path;
      f.Hash = Md5(e.Content);
      f.Size = e.Size;
      List.push_back(f);
    }
    List.emplace_back();
  }

  fuzz::SilentMessageBoxes Boxes;
  Platform::EventLoop Loop;
  Label Status, Size, Speed;
  Bar FileBar, TotalBar;
  Button Start, Check;
  std::vector<std::u16string> Messages = std::vector<std::u16string>(18, u"message");
  double StoredTimestamp = 0.0;
  ITaskbarProgress* Taskbar = nullptr;
  DownloadSettings Settings;
  std::unique_ptr<TDownloaderThread> Worker;
  std::vector<File> List;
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
    std::string content;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) content.append(buffer, n);
      std::fclose(f);
    }
    fuzz::Require(content == e.Content, "a written file holds its own entry's content");
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
    fuzz::Require(entry.path().filename().string().find('\\') == std::string::npos,
                  "no temporary file is left behind");
  return 0;
}
