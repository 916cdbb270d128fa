// The settings reader on any resource bytes: it refuses them, or the fields it reads are
// written back by the companion tool's encoder as bytes that read as the same fields.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "Units/MainWnd/SettingsRecord.h"

namespace {

bool Same(const SettingsFields& a, const SettingsFields& b) {
  return a.NewsUrl == b.NewsUrl && a.UpdateUrl == b.UpdateUrl && a.ShortcutName == b.ShortcutName &&
         a.SkipDesktopIcon == b.SkipDesktopIcon && a.SecondFlag == b.SecondFlag &&
         a.GameExe == b.GameExe;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto fields = DecodeSettings(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!fields) return 0;
  const auto again = DecodeSettings(EncodeSettings(*fields));
  fuzz::Require(again && Same(*again, *fields), "settings read back as written");
  return 0;
}
