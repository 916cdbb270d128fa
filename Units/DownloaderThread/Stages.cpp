// The stages of a run after the update list has been read.

#include "Units/DownloaderThread/DownloaderThread.h"

bool TDownloaderThread::RunStages(EntrySet& entries, File& launcher) {
  // The self-update, verification, download and state-file stages plug in here.
  (void)launcher;
  entries.clear();
  return true;
}
