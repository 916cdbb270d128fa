// The download stage: fetches every entry of the download list, large files one by one with a
// GET of their copy, all others in bundles with a POST to "download.php". Every response goes
// through the stage's parallel unpacker (Pipeline.h), which writes the files while the data
// arrives.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "Platform/Clock.h"
#include "Platform/Files.h"
#include "Platform/MessageBox.h"
#include "Platform/Text.h"
#include "Units/DownloaderThread/DownloaderThread.h"
#include "Units/DownloaderThread/Pipeline.h"

namespace {

const std::u16string DownloadCaption = u"Unable to download...";

// `fetched`: the entry that the failed request asked for (the current entry may have moved past
// it when its stream ended before the answer did).
bool SingleFileFailure(TDownloaderThread& w, const File& fetched) {
  AbandonOutput(w);
  w.SetStatusIndex(3);
  Platform::ShowMessageBox(fetched.Path, DownloadCaption, Platform::BoxIcon::Error);
  w.SetStatusText(w.MessageText(3));
  w.Publish();
  return false;
}

bool BundleFailure(TDownloaderThread& w) {
  AbandonOutput(w);
  w.SetStatusIndex(3);
  // "Missing " + name + ".bz2" from the bundle script: show the name as the list has it.
  if (ServerText.compare(0, 7, "Missing") == 0)
    ServerText = ServerText.size() > 12 ? ServerText.substr(8, ServerText.size() - 12) : "";
  Platform::ShowMessageBox(NetworkText(ServerText) + u"\n" + w.MessageText(17), DownloadCaption,
                           Platform::BoxIcon::Error);
  w.SetStatusText(w.MessageText(3));
  w.Publish();
  return false;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// GET of the current entry's copy with a handle of its own. True when the entry's stream
// arrived whole and nothing else came with it.
bool SingleFileTransfer(TDownloaderThread& w) {
  const File& fetched = *w.CurrentEntry;
  CURL* handle = curl_easy_init();
  if (!handle) return SingleFileFailure(w, fetched);
  std::string url =
      Platform::Utf16ToUtf8(w.Settings.BaseUrl) + EscapedCopyPath(handle, fetched.Path) + ".bz2";
  ReplaceAll(url, "%2F", "/");
  w.RequestUrl = url;
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &w);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, PipelineWrite);
  curl_easy_setopt(handle, CURLOPT_URL, w.RequestUrl.c_str());
  SetStallLimits(handle);

  File* const end = NextEntry(w.CurrentEntry);
  w.TransferEnd = end;
  w.Pipeline->BeginAnswer(false);
  const CURLcode result = curl_easy_perform(handle);
  const bool unpacked = w.Pipeline->FinishAnswer();
  w.TransferEnd = nullptr;
  curl_easy_cleanup(handle);
  // A response that ended before its stream did (cut, or empty) fails like a broken one.
  if (result != CURLE_OK || !unpacked || w.CurrentEntry != end)
    return SingleFileFailure(w, fetched);
  return true;
}

// The bundles from CurrentEntry to the end of the list; true after message 6 (message 3 when
// files failed their digest).
bool BundlePhase(TDownloaderThread& w, std::vector<File>& list) {
  if (!CurlHandle) return BundleFailure(w);
  std::string request;
  w.RequestUrl = Platform::Utf16ToUtf8(w.Settings.BaseUrl) + "download.php";
  curl_easy_reset(CurlHandle);
  curl_easy_setopt(CurlHandle, CURLOPT_WRITEDATA, &w);
  curl_easy_setopt(CurlHandle, CURLOPT_WRITEFUNCTION, PipelineWrite);
  curl_easy_setopt(CurlHandle, CURLOPT_POST, 1L);
  curl_easy_setopt(CurlHandle, CURLOPT_URL, w.RequestUrl.c_str());
  SetStallLimits(CurlHandle);
  std::u16string retryMarker;
  const auto last = static_cast<ptrdiff_t>(list.size()) - 1;  // the terminating entry
  uint32_t running = 0;  // low 32 bits of the sizes named so far, as the server counts them

  for (ptrdiff_t i = w.CurrentEntry - list.data();; ++i) {
    if (i >= last) {
      // Files that failed their digest were not written: the stage ended, but not the update.
      w.ShowMessage(w.DigestMismatches ? 3 : 6);
      w.Publish();
      return true;
    }
    const File& entry = list[static_cast<size_t>(i)];
    running += static_cast<uint32_t>(static_cast<uint64_t>(entry.Size));
    request += PathToUtf8(entry.Path) + ".bz2*";
    if (running <= BundleLimit && i != last - 1) continue;

    request.pop_back();  // "*" separates the names
    const std::string packed = CompressList(request);
    char* escaped = curl_easy_escape(CurlHandle, packed.data(), static_cast<int>(packed.size()));
    if (!escaped) throw EngineError("Out of memory");
    const std::string body = std::string("files=") + escaped;
    curl_free(escaped);
    curl_easy_setopt(CurlHandle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(CurlHandle, CURLOPT_POSTFIELDS, body.c_str());

    File* const end = NextEntry(&list[static_cast<size_t>(i)]);
    w.TransferEnd = end;
    w.LastDecodeResult = BZ_OK;  // only this transfer's decoder results count below
    w.Pipeline->BeginAnswer(true);
    const CURLcode result = curl_easy_perform(CurlHandle);
    const bool unpacked = w.Pipeline->FinishAnswer();
    w.TransferEnd = nullptr;
    curl_easy_setopt(CurlHandle, CURLOPT_POSTFIELDS, nullptr);
    running = 0;
    request.clear();

    if (result != CURLE_OK || !unpacked) {
      // No stream where one was due: ask once more from that entry on.
      if (w.LastDecodeResult == BZ_DATA_ERROR_MAGIC && w.CurrentEntry->Path != retryMarker) {
        retryMarker = w.CurrentEntry->Path;
        i = (w.CurrentEntry - list.data()) - 1;
        continue;
      }
      return BundleFailure(w);
    }
    // A response that ended before the streams asked for did (cut, or empty).
    if (w.CurrentEntry != end) return BundleFailure(w);
  }
}

}  // namespace

std::string EscapedCopyPath(CURL* handle, const std::u16string& path) {
  std::u16string slashed = path;
  for (char16_t& c : slashed)
    if (c == u'\\') c = u'/';
  const std::string utf8 = PathToUtf8(slashed);
  char* escaped = curl_easy_escape(handle, utf8.data(), static_cast<int>(utf8.size()));
  if (!escaped) throw EngineError("Out of memory");
  std::string text = escaped;
  curl_free(escaped);
  return text;
}

std::string CompressList(std::string_view names) {
  const size_t n = names.size();
  std::string out(static_cast<size_t>(static_cast<double>(n) * 1.01 + 1) + 600, '\0');
  auto length = static_cast<unsigned int>(out.size());
  const int result = BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(names.data()),
                                              static_cast<unsigned int>(n), 9, 0, 0);
  if (result != BZ_OK) throw EngineError("BZ2_bzBuffToBuffCompress: " + std::to_string(result));
  out.resize(length);
  return out;
}

bool CreateDirectories(const std::vector<File>& list) {
  // Ordinal order puts every folder before its subfolders.
  std::set<std::u16string> folders;
  for (const File& entry : list) {
    const std::u16string folder = Platform::ExtractFilePath(entry.Path);
    for (size_t at = folder.find_first_of(u"\\/"); at != std::u16string::npos;
         at = folder.find_first_of(u"\\/", at + 1))
      folders.insert(folder.substr(0, at));
  }
  for (const std::u16string& folder : folders) {
    if (folder.empty()) continue;
    int error = 0;
    if (!Platform::IsSafeRelativePath(folder)) {
      error = EACCES;
    } else {
      const std::string native = Platform::NativePath(folder);
      if (Platform::DirectoryExists(native)) continue;
      if (::mkdir(native.c_str(), 0755) == 0) continue;
      error = errno;
    }
    Platform::ShowMessageBox(folder, Platform::Utf8ToUtf16(std::to_string(error)));
    return false;
  }
  return true;
}

bool DownloadFiles(TDownloaderThread& w, std::vector<File>& list) {
  // The list ends with its terminating entry; UnpackWrite relies on it.
  if (!list.empty() && !list.back().IsTerminator()) list.emplace_back();

  if (!CreateDirectories(list)) {
    w.ShowMessage(3);
    w.Publish();
    return false;
  }
  if (list.empty()) {
    w.ShowMessage(7);
    w.Publish();
    return true;
  }

  // The game program's folder holds the state file that a successful run writes.
  std::error_code ec;
  const std::filesystem::path gameFolder =
      Platform::ExeFolder() + Platform::NativePath(Platform::ExtractFilePath(w.Settings.GamePath));
  std::filesystem::create_directories(gameFolder, ec);
  if (ec) {
    Platform::ShowMessageBox(u"Nie utworzono dla run_custom", u"", Platform::BoxIcon::Error);
  }

  if (w.Settings.WindowThread) {
    w.Settings.WindowThread->Synchronize([&w] {
      if (w.Taskbar) w.Taskbar->SetProgressState(TaskbarState::Normal);
    });
  }

  // A stage starts with no output open, so that its first chunk starts the first stream.
  AbandonOutput(w);
  // The decoder threads live as long as the stage.
  w.Pipeline = std::make_unique<TUnpackPipeline>(w, DecoderThreads());
  struct EndOfStage {
    TDownloaderThread& W;
    ~EndOfStage() { W.Pipeline.reset(); }
  } endOfStage{w};
  w.CurrentEntry = list.data();
  w.Received = 0;
  w.SetTotalPosition(0);
  w.SetTotalMax(static_cast<int64_t>(w.RunTotal));
  w.Publish();
  w.SampleTime = Platform::PerformanceCounter();

  for (;;) {
    if (static_cast<uint64_t>(w.CurrentEntry->Size) > static_cast<uint64_t>(SingleFileThreshold)) {
      if (!SingleFileTransfer(w)) return false;
      continue;
    }
    return BundlePhase(w, list);
  }
}
