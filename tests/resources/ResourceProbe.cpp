// A small program that embeds the resources of Resources/ like the launcher does and reports
// what it reads from its own file, so that tests can check a program changed by skinwright.
//
//   resource_probe settings   ReadSettings, then the fields as "name: value" and the timestamp
//   resource_probe pack       loads pack 1 and prints its index, "id offset" a line
//   resource_probe string ID  LoadStr(ID) as UTF-8

#include <cstdio>
#include <iostream>
#include <string>

#include "Platform/Resources.h"
#include "Platform/Text.h"
#include "Units/MainWnd/Settings.h"
#include "Units/Pngpack.h"
#include "Units/file_utils.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "settings") {
    try {
      ReadSettings();
    } catch (const EngineError& error) {
      std::cout << "error: " << error.what() << "\n";
      return 3;
    }
    const auto print = [](const char* name, const std::u16string& value) {
      std::cout << name << ": " << Platform::Utf16ToUtf8(value) << "\n";
    };
    print("news-url", AppSettings.NewsUrl);
    print("update-url", AppSettings.UpdateUrl);
    print("shortcut-name", AppSettings.ShortcutName);
    std::cout << "skip-desktop-icon: " << AppSettings.SkipDesktopIcon << "\n";
    std::cout << "second-flag: " << AppSettings.SecondFlag << "\n";
    print("game-exe", AppSettings.GameExe);
    std::cout << "timestamp: " << AppSettings.UpdateTimestamp << "\n";
    return 0;
  }
  if (mode == "pack") {
    TPngPack pack(Platform::ResourceName(1));
    for (const TEntry& entry : pack.Index()) std::cout << entry.Id << " " << entry.Offset << "\n";
    return 0;
  }
  if (mode == "string" && argc > 2) {
    std::cout << Platform::Utf16ToUtf8(Platform::LoadStr(std::stoi(argv[2])));
    return 0;
  }
  std::cerr << "usage: resource_probe settings|pack|string ID\n";
  return 2;
}
