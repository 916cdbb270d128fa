#pragma once
// What the download stage's fuzz targets share: a worker whose controls go nowhere and whose
// window thread is the fuzzing thread itself, in a temporary folder of its own that becomes the
// working directory (removed when the process exits). Give libFuzzer its corpus folders and
// artifact prefix as absolute paths.

#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Files.h"
#include "Platform/WindowThread.h"
#include "Units/DownloaderThread/DownloaderThread.h"

namespace fuzz {

class QuietLabel : public ILabel {
 public:
  void SetCaption(const std::u16string&) override {}
  void SetTag(int32_t) override {}
  void SetVisible(bool) override {}
};

class QuietBar : public IProgressBar {
 public:
  void SetPosition(int64_t p) override { Pos = p; }
  void SetMax(int64_t m) override { Maximum = m; }
  int64_t Position() const override { return Pos; }
  int64_t Max() const override { return Maximum; }
  int64_t Pos = 0;
  int64_t Maximum = 0;
};

class QuietButton : public IButton {
 public:
  void SetEnabled(bool) override {}
};

inline Md5Digest Md5(const std::string& data) {
  Md5Digest digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

inline std::string ReadFile(const std::string& path) {
  std::string content;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) content.append(buffer, n);
    std::fclose(f);
  }
  return content;
}

class WorkerBench {
 public:
  WorkerBench() {
    char folder[] = "/tmp/varnholt-fuzz-XXXXXX";
    if (!::mkdtemp(folder) || ::chdir(folder) != 0) std::abort();
    Folder() = folder;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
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
  }

  // Appends an entry whose copy decodes to `content`; `size` is its listed compressed size.
  void Add(const std::u16string& path, const std::string& content, int64_t size) {
    File f;
    f.Path = path;
    f.Hash = Md5(content);
    f.Size = size;
    List.push_back(f);
  }

  Platform::EventLoop Loop;
  QuietLabel Status, Size, Speed;
  QuietBar FileBar, TotalBar;
  QuietButton Start, Check;
  std::vector<std::u16string> Messages = std::vector<std::u16string>(18, u"message");
  double StoredTimestamp = 0.0;
  ITaskbarProgress* Taskbar = nullptr;
  DownloadSettings Settings;
  std::unique_ptr<TDownloaderThread> Worker;
  std::vector<File> List;  // closed with a terminator by the target once its entries are added

 private:
  static std::string& Folder() {
    static std::string folder;
    return folder;
  }
};

}  // namespace fuzz
