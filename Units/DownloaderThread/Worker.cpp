// The update worker's life, its status publishing and the list stage of a run.

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "Platform/Application.h"
#include "Platform/Clock.h"
#include "Platform/Files.h"
#include "Platform/MessageBox.h"
#include "Platform/Text.h"
#include "Units/DownloaderThread/DownloaderThread.h"
#include "Units/DownloaderThread/Pipeline.h"

// The one libcurl handle of the worker, shared by the list stage, SelfUpdate and the unpacker. Run
// creates it, and EndSteps or SelfUpdate cleans it up and sets it back to null.
CURL* CurlHandle = nullptr;
// Holds a whole response chunk when the decoder found no bzip2 stream where one was due, so the
// server's text is kept.
std::string ServerText;

namespace {

// Transfers that stall fail like a broken connection instead of hanging the run: a line that
// brings less than StallFloor for a whole minute is not going to finish a game's update.
constexpr long ConnectTimeoutSeconds = 30;
// Atomic so that SetStallSeconds can change it while transfers are set up. It is read once per
// SetStallLimits call, so a new value reaches only transfers configured afterwards.
std::atomic<long> StallSeconds{60};

// An HTTP answer whose status is not a success (200 to 299); other protocols have none.
bool FailedHttpStatus(CURL* handle, long& status) {
  // An unreadable scheme, or one other than http or https, counts as no failure.
  const char* scheme = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_SCHEME, &scheme) != CURLE_OK || !scheme) return false;
  if (strcasecmp(scheme, "http") != 0 && strcasecmp(scheme, "https") != 0) return false;
  // If no response code can be read, status stays 0, which is below 200 and counts as a failure. A
  // 404 gives true and a 204 gives false.
  status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status < 200 || status > 299;
}

}  // namespace

void SetStallLimits(CURL* handle) {
  // Keeps libcurl from using signals for its timeouts, which matters because transfers run on the
  // worker thread rather than the main one.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
  // libcurl aborts a transfer that stays below StallFloor bytes per second for StallSeconds
  // seconds, so a stall fails like a broken connection.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, StallFloor);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, StallSeconds.load());
}

void SetStallSeconds(long seconds) {
  StallSeconds = seconds;
}

TDownloaderThread::TDownloaderThread(double& storedTimestamp, ITaskbarProgress*& taskbar,
                                     const DownloadSettings& settings)
    : Settings(settings), Taskbar(taskbar), StoredTimestamp(storedTimestamp) {
  // Run appends "files.xml" and SelfUpdate appends entry paths directly to BaseUrl, so a missing
  // trailing slash would produce wrong URLs. The process exits before any thread starts.
  if (Settings.BaseUrl.empty() || Settings.BaseUrl.back() != u'/') {
    Platform::ShowMessageBox(u"Address is not ending with \"/\"! (Did you use Skinwright?)",
                             u"Error", Platform::BoxIcon::Error);
    Platform::ExitProcess(1);
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  Frequency = Platform::CounterFrequency;
  Decoder = bz_stream{};  // the library's default allocator, no opaque pointer
  CreationMask = Platform::FileCreationMask();
}

// Joining first ensures the worker no longer touches the decoder, digest or output. A temporary
// file left by an interrupted stream is then removed.
TDownloaderThread::~TDownloaderThread() {
  WaitFor();
  curl_global_cleanup();
  if (DecoderActive) BZ2_bzDecompressEnd(&Decoder);
  if (Digest) EVP_MD_CTX_free(Digest);
  if (OutputHandle >= 0) ::close(OutputHandle);
  if (!OutputTemporary.empty()) ::unlink(OutputTemporary.c_str());
}

void TDownloaderThread::Start() {
  Thread = std::thread([this] {
    Execute();
    // Done is set only after Execute has returned, so anyone who sees it can rely on the run
    // having ended.
    Done = true;
    // Wake a window thread that waits for the end of the run.
    if (Settings.WindowThread) Settings.WindowThread->Queue(nullptr, [] {});
  });
}

void TDownloaderThread::WaitFor() {
  if (Thread.joinable()) Thread.join();
}

void TDownloaderThread::Execute() {
  try {
    // EndSteps runs only when Run returns true. After a started self-update it is skipped, the
    // buttons stay disabled, and the script ends the launcher.
    if (Run()) EndSteps();
  } catch (const std::exception& e) {
    Result = RunOutcome::RaisedError;
    Platform::ShowException(e.what());
  } catch (...) {
    Result = RunOutcome::RaisedError;
  }
}

// Returns true when the run ended, successfully or after a failure box, so that EndSteps restores
// the window. It returns false only when SelfUpdate has handed over to its script.
bool TDownloaderThread::Run() {
  CurlHandle = curl_easy_init();
  if (!CurlHandle) {
    TransferFailure({});
    return true;
  }

  ShowTransferLabels(true);
  ButtonsEnabled = 0;
  Settings.WindowThread->Synchronize([this] { ApplyButtons(); });

  ShowMessage(8);
  Publish();

  RequestUrl = Platform::Utf16ToUtf8(Settings.BaseUrl) + "files.xml";
  // These are reset before each list transfer, so no body, length or failure text of an earlier
  // run carries over.
  ListBody = std::make_unique<std::string>();
  ListExpected = -1;
  ListFailureText.clear();

  curl_easy_setopt(CurlHandle, CURLOPT_URL, RequestUrl.c_str());
  curl_easy_setopt(CurlHandle, CURLOPT_WRITEFUNCTION, ListWrite);
  curl_easy_setopt(CurlHandle, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(CurlHandle, CURLOPT_HEADERFUNCTION, ListHeader);
  curl_easy_setopt(CurlHandle, CURLOPT_HEADERDATA, this);
  SetStallLimits(CurlHandle);
  SetSpeedText(u"");
  Publish();

  SampleTime = Platform::PerformanceCounter();
  const CURLcode result = curl_easy_perform(CurlHandle);
  // An error page is no list, whatever its body looks like.
  long status = 0;
  if (result == CURLE_OK && FailedHttpStatus(CurlHandle, status))
    ListFailureText = u"The update server answered with HTTP status " +
                      Platform::Utf8ToUtf16(std::to_string(status)) + u".";
  // Clears the list's write and header callbacks, so later transfers on this handle start from
  // libcurl's defaults and set their own.
  curl_easy_reset(CurlHandle);

  if (result != CURLE_OK || !ListFailureText.empty()) {
    // The list transfer has no current entry: the box names the cause when it is known.
    TransferFailure(ListFailureText);
    return true;
  }
  SetStatusText(u"");
  SetSpeedText(u"");
  ShowTransferLabels(false);
  Publish();

  EntrySet entries;
  File launcher;
  if (!ParseUpdateList(*ListBody, entries, launcher)) return true;
  return RunStages(entries, launcher);
}

void TDownloaderThread::TransferFailure(const std::u16string& text) {
  SetStatusIndex(3);
  Platform::ShowMessageBox(text, u"Unable to download...", Platform::BoxIcon::Error);
  ShowMessage(3);
  Publish();
}

void TDownloaderThread::EndSteps() {
  if (CurlHandle) curl_easy_cleanup(CurlHandle);
  CurlHandle = nullptr;
  ShowTransferLabels(false);
  // A full bar of 1 out of 1 marks the run as ended.
  SetFileMax(1).SetFilePosition(1).SetTotalMax(1).SetTotalPosition(1);
  SetSizeText(u"").SetSpeedText(u"");
  Publish();
  Settings.WindowThread->Synchronize([this] {
    if (Taskbar) Taskbar->SetProgressState(TaskbarState::NoProgress);
  });
  ButtonsEnabled = 1;
  Settings.WindowThread->Synchronize([this] { ApplyButtons(); });
  // Only an outcome still at Running becomes NotUpdated. An outcome that the stages already set,
  // such as Updated or DigestMismatch, is kept.
  RunOutcome running = RunOutcome::Running;
  Result.compare_exchange_strong(running, RunOutcome::NotUpdated);
}

void TDownloaderThread::Publish() {
  Settings.WindowThread->Synchronize([this] { ApplyStatus(); });
}

// Applies only the fields marked as set since the last publish and clears each mark, so a change
// reaches its control exactly once.
void TDownloaderThread::ApplyStatus() {
  WorkerStatus& s = Status;
  if (s.StatusIndexSet) {
    Settings.StatusLabel->SetTag(s.StatusIndex);
    s.StatusIndexSet = false;
  }
  if (s.LabelsVisibleSet) {
    Settings.SizeLabel->SetVisible(s.LabelsVisible);
    Settings.SpeedLabel->SetVisible(s.LabelsVisible);
    s.LabelsVisibleSet = false;
  }
  if (s.FilePositionSet) {
    Settings.FileBar->SetPosition(s.FilePosition);
    s.FilePositionSet = false;
  }
  if (s.FileMaxSet) {
    Settings.FileBar->SetMax(s.FileMax);
    s.FileMaxSet = false;
  }
  if (s.TotalPositionSet) {
    Settings.TotalBar->SetPosition(s.TotalPosition);
    // The taskbar takes the bar as it stands now: a maximum set in this same publish reaches
    // it only with the next position.
    if (Taskbar) Taskbar->SetProgressValue(Settings.TotalBar->Position(), Settings.TotalBar->Max());
    s.TotalPositionSet = false;
  }
  if (s.TotalMaxSet) {
    Settings.TotalBar->SetMax(s.TotalMax);
    s.TotalMaxSet = false;
  }
  if (s.StatusTextSet) {
    Settings.StatusLabel->SetCaption(s.StatusText);
    s.StatusTextSet = false;
  }
  if (s.SizeTextSet) {
    Settings.SizeLabel->SetCaption(s.SizeText);
    s.SizeTextSet = false;
  }
  if (s.SpeedTextSet) {
    Settings.SpeedLabel->SetCaption(s.SpeedText);
    s.SpeedTextSet = false;
  }
}

void TDownloaderThread::ApplyButtons() {
  Settings.StartButton->SetEnabled(ButtonsEnabled != 0);
  Settings.CheckButton->SetEnabled(ButtonsEnabled != 0);
}

std::u16string TDownloaderThread::MessageText(int n) const {
  std::unique_lock<std::mutex> guard;
  if (Settings.MessagesLock) guard = std::unique_lock<std::mutex>(*Settings.MessagesLock);
  // A missing message list or an index outside it gives an empty text. For example, index 16 with
  // ten messages returns "".
  if (!Settings.Messages || n < 0 || static_cast<size_t>(n) >= Settings.Messages->size()) return {};
  return (*Settings.Messages)[static_cast<size_t>(n)];
}

// Sets both the status index and its text from the same message.
void TDownloaderThread::ShowMessage(int n) {
  SetStatusIndex(n);
  SetStatusText(MessageText(n));
}
