// The update list parser on any body: it reports a format error, raises an entry error, or
// returns entries whose paths stay inside the installation folder.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "Platform/Files.h"
#include "Units/DownloaderThread/DownloaderThread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::SilentMessageBoxes boxes;
  EntrySet entries;
  File launcher;
  try {
    if (!ParseUpdateList(std::string_view(reinterpret_cast<const char*>(data), size), entries,
                         launcher))
      return 0;
  } catch (const EngineError&) {
    return 0;
  }
  fuzz::Require(Platform::IsSafeRelativePath(launcher.Path), "launcher path inside the folder");
  for (const File& entry : entries) {
    fuzz::Require(Platform::IsSafeRelativePath(entry.Path), "entry path inside the folder");
    fuzz::Require(entry.Path.size() < MaxPathUnits, "entry path within the length limit");
  }
  return 0;
}
