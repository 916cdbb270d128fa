// Local file verification: decides which entries of the update list are current, hashing on
// one checker thread per logical processor.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Files.h"
#include "Platform/MessageBox.h"
#include "Platform/Text.h"
#include "Units/DownloaderThread/DownloaderThread.h"

namespace {

constexpr size_t HashBlockBytes = 65536;
// The MD5 digest of no bytes at all.
constexpr Md5Digest EmptyDigest = {0xD4, 0x1D, 0x8C, 0xD9, 0x8F, 0x00, 0xB2, 0x04,
                                   0xE9, 0x80, 0x09, 0x98, 0xEC, 0xF8, 0x42, 0x7E};

// The checker's index as its progress updates read it. Shared with the queued updates, so a
// call that is already running on the window thread never reads a freed checker.
struct TakenIndex {
  std::atomic<int64_t> Value{0};
};

}  // namespace

// One hashing thread of a verification pass. Takes entries one at a time through the shared
// cursor until it takes an entry of size 0 (the terminating entry), and marks each current
// entry by setting its Size to 0. The list, the cursor, the lock and the bar belong to the
// pass, which frees the checker after WaitFor.
class TCheckerThread {
 public:
  TCheckerThread(int32_t checkMode, double threshold, std::vector<File>& list, int32_t& cursor,
                 std::mutex& lock, IProgressBar* progressBar, Platform::IWindowThread* window)
      : CheckMode(checkMode),
        Threshold(threshold),
        List(list),
        Cursor(cursor),
        Lock(lock),
        ProgressBar(progressBar),
        Window(window),
        Taken(std::make_shared<TakenIndex>()),
        Thread([this] { Execute(); }) {}

  // Waits for the thread and drops its progress updates that have not run yet.
  ~TCheckerThread() {
    WaitFor();
    if (Window) Window->RemoveQueued(this);
  }
  TCheckerThread(const TCheckerThread&) = delete;
  TCheckerThread& operator=(const TCheckerThread&) = delete;

  void WaitFor() {
    if (Thread.joinable()) Thread.join();
  }

 private:
  void Execute();
  // The progress update: the bar's position <- the index this checker took last, read when
  // the window thread runs it.
  std::function<void()> ProgressUpdate() const {
    return [taken = Taken, bar = ProgressBar] {
      if (bar) bar->SetPosition(taken->Value.load());
    };
  }

  const int32_t CheckMode;
  const double Threshold;
  std::vector<File>& List;
  int32_t& Cursor;
  std::mutex& Lock;
  IProgressBar* const ProgressBar;
  Platform::IWindowThread* const Window;
  const std::shared_ptr<TakenIndex> Taken;
  std::thread Thread;  // last: starts once every other member is set
};

void TCheckerThread::Execute() {
  for (;;) {
    File* entry;
    {
      std::lock_guard<std::mutex> guard(Lock);
      const int32_t i = Cursor;
      Taken->Value = i;
      entry = &List[static_cast<size_t>(i)];
      // The cursor stays on an entry of size 0, so that every checker ends there.
      if (entry->Size != 0) Cursor = i + 1;
      if (Window) Window->Queue(this, ProgressUpdate());
    }
    if (entry->Size == 0) return;

    // The list's paths are confined to the installation; a path that is not stays to be
    // fetched, and the download stage refuses it.
    if (!Platform::IsSafeRelativePath(entry->Path)) continue;
    const std::string path = Platform::NativePath(entry->Path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;  // no such file
    if (entry->Once) {
      // An empty once-file whose listed content is not empty is what a write that never
      // finished leaves; counted as present, it would never be fetched again.
      if (st.st_size > 0 || entry->Hash == EmptyDigest) entry->Size = 0;
      continue;
    }
    if (entry->Critical || CheckMode == 0) {
      if (Window) Window->Synchronize(ProgressUpdate());
      Md5Digest digest{};
      if (FileMD5(path, digest) && digest == entry->Hash) entry->Size = 0;
      continue;
    }
    // Quick check: judged by the timestamp alone (a NaN compares false).
    if (CheckMode == 1 && entry->Timestamp <= Threshold) entry->Size = 0;
  }
}

void CheckFiles(TDownloaderThread& worker, std::vector<File>& list, int32_t checkMode,
                double threshold) {
  if (worker.Terminated()) return;

  // Critical entries first, in list order; they are always hashed, so they start first.
  size_t k = 0;
  while (k < list.size() && list[k].Critical) ++k;
  for (size_t j = k + 1; j < list.size(); ++j) {
    if (list[j].Critical) std::swap(list[k++], list[j]);
  }

  worker.ShowMessage(1);
  worker.SetTotalMax(static_cast<int64_t>(list.size()));
  worker.SetTotalPosition(0);
  worker.Publish();

  std::mutex lock;
  int32_t cursor = 0;
  // The terminating entry stops the checkers. The list keeps its length until all have ended.
  list.emplace_back();

  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<TCheckerThread>> checkers;
  for (unsigned n = 0; n < count; ++n) {
    checkers.push_back(std::make_unique<TCheckerThread>(checkMode, threshold, list, cursor, lock,
                                                        worker.Settings.TotalBar,
                                                        worker.Settings.WindowThread));
  }
  for (auto it = checkers.rbegin(); it != checkers.rend(); ++it) {
    (*it)->WaitFor();
    it->reset();
  }

  // Drop the current entries and the terminating entry; keep the order of the rest.
  uint64_t total = 0;
  std::erase_if(list, [&total](const File& e) {
    total += static_cast<uint64_t>(e.Size);
    return e.Size == 0;
  });
  worker.RunTotal = total;
  if (!list.empty()) list.emplace_back();

  worker.SetStatusText(u"");
  worker.Publish();
}

bool FileMD5(const std::string& nativePath, Md5Digest& out) {
  const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    Platform::ShowMessageBox(Platform::Utf8ToUtf16(nativePath),
                             Platform::Utf8ToUtf16(std::to_string(error)));
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_md5(), nullptr) != 1) {
    ::close(fd);
    return false;
  }
  std::unique_ptr<char[]> block(new char[HashBlockBytes]);
  for (;;) {
    const ssize_t n = ::read(fd, block.get(), HashBlockBytes);
    if (n < 0 && errno == EINTR) continue;
    // A failed read ends the file like its end: the digest of the part read then differs.
    if (n <= 0) break;
    if (EVP_DigestUpdate(digest.get(), block.get(), static_cast<size_t>(n)) != 1) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  unsigned int length = 0;
  unsigned char result[EVP_MAX_MD_SIZE];
  if (EVP_DigestFinal_ex(digest.get(), result, &length) != 1 || length != out.size()) return false;
  std::copy_n(result, out.size(), out.begin());
  return true;
}
