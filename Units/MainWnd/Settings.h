#pragma once
// The launcher's configuration: the settings resource that skinwright writes into the
// executable, and the stored update timestamp from the state file "data.dat".

#include <cstdint>
#include <string>

#include "Units/MainWnd/SettingsRecord.h"

struct Settings {
  std::u16string NewsUrl;       // address of the news page
  std::u16string UpdateUrl;     // update base URL; the worker requires a trailing "/"
  std::u16string ShortcutName;  // desktop shortcut's name; empty: no shortcut
  std::u16string GameExe;       // game program, relative to the launcher's folder
  bool SkipDesktopIcon = false;
  bool SecondFlag = false;       // carried along; nothing acts on it
  double UpdateTimestamp = 0.0;  // newest timestamp of the last successful update run

  // The empty record: texts empty, flags false, timestamp 0.
  Settings() = default;
  // Reads the settings resource `resourceId` of the executable. A resource that is missing
  // or ends before its sixth field is complete shows the box "No settings. Please use
  // Skinwright.exe" and raises EngineError "No resource!".
  Settings(uint16_t resourceId, double timestamp);
};

// Filled once by ReadSettings during the start-up of the background window; afterwards only
// UpdateTimestamp changes (written by the update worker through its reference).
extern Settings AppSettings;

// Fills AppSettings from the settings resource and the stored timestamp from "data.dat" in the
// game program's folder (0 when there is none). Returns true whenever it does not raise:
// EngineError for a missing settings resource or a state file that cannot be opened.
bool ReadSettings();
