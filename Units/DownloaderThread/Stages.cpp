// The stages of a run after the update list has been read: self-update, verification,
// download and the state file.

#include <algorithm>

#include "Platform/Files.h"
#include "Units/DownloaderThread/DownloaderThread.h"

bool TDownloaderThread::RunStages(EntrySet& entries, File& launcher) {
  if (!launcher.Path.empty()) {
    const int result = SelfUpdate(*this, launcher);
    if (result == 1) {
      Result = RunOutcome::SelfUpdateStarted;
      return false;
    }
    if (result == -1) return true;
  }

  std::vector<File> list(entries.begin(), entries.end());
  entries.clear();

  // A stored timestamp of 0.0 means no run was recorded: check everything. A NaN is not 0.0.
  const int32_t checkMode = Settings.FullCheck || StoredTimestamp == 0.0 ? 0 : 1;
  CheckFiles(*this, list, checkMode, StoredTimestamp);

  // Large entries first: the download stage fetches them alone before the bundles.
  size_t k = 0;
  while (k < list.size() && list[k].Size > SingleFileThreshold) ++k;
  for (size_t j = k + 1; j < list.size(); ++j) {
    if (list[j].Size > SingleFileThreshold) std::swap(list[k++], list[j]);
  }

  bool hasNewest = !list.empty();
  double newest = hasNewest ? list.front().Timestamp : 0.0;
  for (const File& f : list)
    if (f.Timestamp > newest) newest = f.Timestamp;

  if (!DownloadFiles(*this, list)) {
    Result = RunOutcome::DownloadFailed;
    Platform::ExitProcess(DownloadFailureExitCode);
  }

  // Files that failed their digest were not written: the run has failed, and the next one has
  // to look at them again.
  if (DigestMismatches > 0) {
    Result = RunOutcome::DigestMismatch;
    return true;
  }
  if (hasNewest && newest > StoredTimestamp) {
    WriteStateFile(StateFilePath(Settings.GamePath), newest);
    StoredTimestamp = newest;
  }
  Result = RunOutcome::Updated;
  return true;
}
