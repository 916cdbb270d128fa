#pragma once
// The update worker: one update run on a thread of its own, from the update list to the end
// steps. The stages live in the other files of this folder.

#include <bzlib.h>
#include <curl/curl.h>
#include <openssl/evp.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/WindowThread.h"
#include "Units/DownloaderThread/Controls.h"
#include "Units/file_utils.h"

// What the window hands a new worker. The pointers are not owned; the window and its
// controls outlive every worker.
struct DownloadSettings {
  std::u16string BaseUrl;   // must end with "/"
  std::u16string GamePath;  // relative to the launcher's folder; its folder holds "data.dat"
  uint8_t FullCheck = 0;
  ILabel* StatusLabel = nullptr;
  ILabel* SizeLabel = nullptr;
  ILabel* SpeedLabel = nullptr;
  IProgressBar* FileBar = nullptr;
  IProgressBar* TotalBar = nullptr;
  IButton* StartButton = nullptr;
  IButton* CheckButton = nullptr;
  const std::vector<std::u16string>* Messages = nullptr;  // messages 0 to 17
  // Held while the worker reads Messages (a language switch rewrites them); may be null.
  std::mutex* MessagesLock = nullptr;
  Platform::IWindowThread* WindowThread = nullptr;  // where the controls live
};

// What the worker wants the window to show, with one set-flag per value. Written by the worker
// and read by ApplyStatus only while the worker waits for it, so it needs no lock.
class WorkerStatus {
 public:
  WorkerStatus& SetFilePosition(int64_t v) { return Set(FilePosition, v, FilePositionSet); }
  WorkerStatus& SetFileMax(int64_t v) { return Set(FileMax, v, FileMaxSet); }
  WorkerStatus& SetTotalPosition(int64_t v) { return Set(TotalPosition, v, TotalPositionSet); }
  WorkerStatus& SetTotalMax(int64_t v) { return Set(TotalMax, v, TotalMaxSet); }
  WorkerStatus& SetStatusText(std::u16string v) {
    return Set(StatusText, std::move(v), StatusTextSet);
  }
  WorkerStatus& SetSizeText(std::u16string v) { return Set(SizeText, std::move(v), SizeTextSet); }
  WorkerStatus& SetSpeedText(std::u16string v) {
    return Set(SpeedText, std::move(v), SpeedTextSet);
  }
  WorkerStatus& SetStatusIndex(int32_t v) { return Set(StatusIndex, v, StatusIndexSet); }
  WorkerStatus& ShowTransferLabels(bool v) { return Set(LabelsVisible, v, LabelsVisibleSet); }

  int64_t FilePosition = 0;
  int64_t FileMax = 0;
  int64_t TotalPosition = 0;
  int64_t TotalMax = 0;
  std::u16string StatusText;
  std::u16string SizeText;
  std::u16string SpeedText;
  bool FilePositionSet = false;
  bool FileMaxSet = false;
  bool TotalPositionSet = false;
  bool TotalMaxSet = false;
  bool StatusTextSet = false;
  bool SizeTextSet = false;
  bool SpeedTextSet = false;
  int32_t StatusIndex = 0;
  bool StatusIndexSet = false;
  bool LabelsVisible = false;
  bool LabelsVisibleSet = false;

 private:
  template <typename T, typename V>
  WorkerStatus& Set(T& field, V&& value, bool& flag) {
    field = std::forward<V>(value);
    flag = true;
    return *this;
  }
};

// How a run ended, for front ends that report it (the console's exit code).
enum class RunOutcome {
  Running,
  Updated,            // message 6 or 7: the installation is current
  NotUpdated,         // the end steps ran without a successful update
  DownloadFailed,     // the download stage failed; the process ends
  DigestMismatch,     // every transfer ended, but files failed their digest and were not written
  SelfUpdateStarted,  // the update script runs; the launcher is ending
  RaisedError,        // a raised error ended the run without the end steps
};

class TUnpackPipeline;

class TDownloaderThread {
 public:
  // Created suspended. A BaseUrl that does not end with "/" shows its box and ends the
  // process with exit code 1. `storedTimestamp` and `taskbar` belong to the window.
  TDownloaderThread(double& storedTimestamp, ITaskbarProgress*& taskbar,
                    const DownloadSettings& settings);
  // Waits for a running run to end (the window thread keeps serving its calls meanwhile
  // only if the caller does so; see WaitFor).
  ~TDownloaderThread();
  TDownloaderThread(const TDownloaderThread&) = delete;
  TDownloaderThread& operator=(const TDownloaderThread&) = delete;

  void Start();
  // Blocks until Execute has returned. Must not be called on the window thread of an
  // EventLoop unless that loop is served elsewhere.
  void WaitFor();
  void Terminate() { TerminateRequested = true; }
  bool Terminated() const { return TerminateRequested; }
  bool Finished() const { return Done; }
  RunOutcome Outcome() const { return Result; }

  // The run; called on the worker's thread by Start (tests may call it directly).
  void Execute();

  // Status setters (worker thread only); they return the record for chaining.
  WorkerStatus& SetFilePosition(int64_t v) { return Status.SetFilePosition(v); }
  WorkerStatus& SetFileMax(int64_t v) { return Status.SetFileMax(v); }
  WorkerStatus& SetTotalPosition(int64_t v) { return Status.SetTotalPosition(v); }
  WorkerStatus& SetTotalMax(int64_t v) { return Status.SetTotalMax(v); }
  WorkerStatus& SetStatusText(std::u16string v) { return Status.SetStatusText(std::move(v)); }
  WorkerStatus& SetSizeText(std::u16string v) { return Status.SetSizeText(std::move(v)); }
  WorkerStatus& SetSpeedText(std::u16string v) { return Status.SetSpeedText(std::move(v)); }
  WorkerStatus& SetStatusIndex(int32_t v) { return Status.SetStatusIndex(v); }
  WorkerStatus& ShowTransferLabels(bool v) { return Status.ShowTransferLabels(v); }

  // Runs ApplyStatus on the window thread and returns when it has run.
  void Publish();
  // Window thread: applies the flagged values of Status to the controls and clears the flags.
  void ApplyStatus();
  // Window thread: Enabled of both buttons <- ButtonsEnabled.
  void ApplyButtons();
  // Message N of the active language (empty when the list has no entry N).
  std::u16string MessageText(int n) const;
  // Status index N and status text message N; the caller publishes.
  void ShowMessage(int n);

  // The window's settings copy and the values that the stages share.
  DownloadSettings Settings;
  ITaskbarProgress*& Taskbar;
  double& StoredTimestamp;
  int64_t SampleTime = 0;
  int64_t Frequency = 0;
  uint8_t ButtonsEnabled = 0;
  File* CurrentEntry = nullptr;  // the entry whose stream comes next, inside the running list
  std::string RequestUrl;
  std::unique_ptr<std::string> ListBody;
  int64_t ListExpected = -1;  // Content-Length of the list transfer, -1 while unknown
  uint64_t Received = 0;
  uint64_t RunTotal = 0;
  uint64_t SampleReceived = 0;
  WorkerStatus Status;
  // Exit code of the process after a failed download stage (the window's 0; the console's 3).
  int DownloadFailureExitCode = 0;

  // Files whose digest did not match in this run; they were not written, and the run counts as
  // failed.
  int DigestMismatches = 0;
  // The box text of a failed list transfer when the cause is known (an HTTP status, a list
  // that is too large); empty otherwise.
  std::u16string ListFailureText;
  // The permission bits that the process's umask takes away from the files it writes.
  mode_t CreationMask = 022;

  // The unpacker's state between calls of UnpackWrite. Each entry is decoded into a temporary
  // file beside its target, created when the first decoded bytes arrive, and renamed over the
  // target once its digest matched.
  int OutputHandle = -1;        // file descriptor of the current entry's temporary file, or -1
  std::string OutputTemporary;  // its native path while it exists
  std::string OutputTarget;     // the native path that it replaces
  std::string OutputHead;       // its first bytes (up to 4), which decide its mode
  // True from the first chunk of a stage until its first output is opened: that output follows
  // the ".new" rule of the launcher's own file, and a failure to make it shows message 16.
  bool FirstOutputPending = false;
  bz_stream Decoder{};
  bool DecoderActive = false;  // Decoder has been initialised and not ended
  EVP_MD_CTX* Digest = nullptr;
  int LastDecodeResult = 0;
  // The entry after the last one that the running transfer asked for (null: no limit). A
  // stream that would start there is refused instead of being written under that entry's
  // name; the download stage sets it around each transfer.
  File* TransferEnd = nullptr;
  // The download stage's parallel unpacker, for the stage's duration (Pipeline.h).
  std::unique_ptr<TUnpackPipeline> Pipeline;

 private:
  friend class WorkerRunAccess;
  // Steps 1 to 9 and the stages after them; returns true when the end steps are to follow.
  bool Run();
  // The stages after a successfully parsed list (steps 10 to 17); true: end steps follow.
  bool RunStages(EntrySet& entries, File& launcher);
  void EndSteps();
  // The box "Unable to download..." with `text`, then message 3.
  void TransferFailure(const std::u16string& text);

  std::thread Thread;
  std::atomic<bool> TerminateRequested{false};
  std::atomic<bool> Done{false};
  std::atomic<RunOutcome> Result{RunOutcome::Running};
};

// The process's one libcurl easy handle of the running update worker.
extern CURL* CurlHandle;
// The reply chunk in which a stream did not begin; lives as long as the program.
extern std::string ServerText;

// Connect time-out and stall limit of every transfer (Worker.cpp): a transfer that stays below
// StallFloor for the stall time (60 seconds) fails like a broken connection.
constexpr long StallFloor = 1024;  // bytes per second
void SetStallLimits(CURL* handle);
// Changes the stall time of the transfers set up afterwards (tests shorten it).
void SetStallSeconds(long seconds);

// The most that the update list may hold; a longer one fails its transfer.
constexpr size_t MaxListBytes = 64 * 1024 * 1024;
// The most characters of a server's answer that a box shows (NetworkText).
constexpr size_t ShownNetworkCharacters = 300;
// A text from the network (a server's answer, a chunk of a response) as a box shows it: cut to
// ShownNetworkCharacters and with its control characters escaped, so that it cannot flood or
// steer a terminal.
std::u16string NetworkText(std::string_view bytes);

// Update list (UpdateList.cpp): fills `entries` and `launcher` from the list body. False after a
// format error that it has shown; entry errors are raised as EngineError.
[[nodiscard]] bool ParseUpdateList(std::string_view body, EntrySet& entries, File& launcher);

// Transfer texts and callbacks (Progress.cpp).
std::u16string FormatSpeed(double bytesPerSecond);
std::u16string FormatTransferred(int64_t received, int64_t total);
size_t ListHeader(char* line, size_t size, size_t count, void* worker);
size_t ListWrite(char* data, size_t size, size_t count, void* worker);
// After a chunk of a file transfer: the size text always, the speed text at most once a
// second. Sets the values only; the caller publishes them with its positions.
void ReportTransfer(TDownloaderThread& worker);

// Verification (Check.cpp).
void CheckFiles(TDownloaderThread& worker, std::vector<File>& list, int32_t checkMode,
                double threshold);
// MD5 of a file read in 64 KiB blocks; on an open failure shows the path with errno as caption.
[[nodiscard]] bool FileMD5(const std::string& nativePath, Md5Digest& out);

// Unpacking (Unpack.cpp): the libcurl write callback of file transfers.
size_t UnpackWrite(char* data, size_t size, size_t count, void* worker);
// Closes and removes the temporary output of a transfer that did not finish and ends its
// decoder; the target stays as it was.
void AbandonOutput(TDownloaderThread& worker);
// The temporary file beside the native path `target` into which its entry is decoded.
std::string TemporaryPath(const std::string& target);
// The entry whose stream follows the stream of `entry`: the next one with a size, past entries
// that need no download, or the terminating entry.
File* NextEntry(File* entry);

// Download stage (Download.cpp).
[[nodiscard]] bool DownloadFiles(TDownloaderThread& worker, std::vector<File>& list);
[[nodiscard]] bool CreateDirectories(const std::vector<File>& list);
std::string CompressList(std::string_view names);
// A list path as the name of its copy in a URL: backslashes as "/", UTF-8, every byte but
// letters, digits and "-._~" percent-encoded ("/" too, as "%2F").
std::string EscapedCopyPath(CURL* handle, const std::u16string& path);

// Self-update (SelfUpdate.cpp): 0 current, 1 script started, -1 not fetched.
int SelfUpdate(TDownloaderThread& worker, File launcher);
// The text of "update.sh": end the launcher `pid`, remove `launcherName`, put the ".new" file
// in place when `renameNew`, start the entry's launcher with `arguments`, remove the script.
std::string UpdateScript(const File& entry, pid_t pid, const std::string& launcherName,
                         bool renameNew, const std::vector<std::string>& arguments);

constexpr int64_t SingleFileThreshold = 9 * 1024 * 1024;  // bytes
constexpr uint32_t BundleLimit = 18 * 1024 * 1024;        // bytes
