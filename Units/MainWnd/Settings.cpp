/*
 * Loads the launcher's configuration into the global AppSettings. The constructor decodes the
 * settings resource and turns the two flag texts into booleans. ReadSettings then replaces the
 * timestamp with the one read from the state file beside the game program. Until ReadSettings
 * runs, AppSettings holds the empty record.
 */
#include "Units/MainWnd/Settings.h"

#include "Platform/MessageBox.h"
#include "Platform/Resources.h"
#include "Units/file_utils.h"

Settings AppSettings;

Settings::Settings(uint16_t resourceId, double timestamp) : UpdateTimestamp(timestamp) {
  const auto stored =
      Platform::LoadResource(Platform::RT_RCDATA, Platform::ResourceName(resourceId));
  // A record cut short is no more usable than a missing one, and is reported the same way.
  const auto fields = stored ? DecodeSettings(*stored) : std::nullopt;
  if (!fields) {
    Platform::ShowMessageBox(u"No settings. Please use Skinwright.exe", u"Error",
                             Platform::BoxIcon::Error);
    throw EngineError("No resource!");
  }
  NewsUrl = fields->NewsUrl;
  UpdateUrl = fields->UpdateUrl;
  ShortcutName = fields->ShortcutName;
  SkipDesktopIcon = FlagFromText(fields->SkipDesktopIcon);
  SecondFlag = FlagFromText(fields->SecondFlag);
  GameExe = fields->GameExe;
}

bool ReadSettings() {
  // The 0.0 given here is overwritten on the next line. The state file's path depends on GameExe,
  // so the record must be read before the timestamp can be.
  AppSettings = Settings(SettingsResourceId, 0.0);
  AppSettings.UpdateTimestamp = ReadStateFile(StateFilePath(AppSettings.GameExe));
  return true;
}
