#pragma once
// The launcher's desktop and menu entry: a freedesktop desktop entry that starts the launcher
// in its own folder, and the icon it shows.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The desktop id of the launcher: the window declares it as its desktop file name, the menu
// entry is "<DesktopId>.desktop" and the icon is named after it.
constexpr const char* DesktopId = "varnholt-launcher";

// Writes the launcher's desktop entry: "<linkName>.desktop" into the user's desktop folder
// (when there is one; it is never created) and "varnholt-launcher.desktop" into the user's
// applications folder (created when missing), replacing older files, and the icon from the
// resource "AppIcon" into the user's hicolor icon folder when it is missing or different.
// The entry runs `targetPath` in `workingFolder`; `linkName` is its name and `description`
// its comment. An empty link name writes nothing. A link name with "/" writes no file on the
// desktop. Every failure to write is ignored. Texts are UTF-16; paths become UTF-8.
void CreateDesktopIcon(std::u16string_view targetPath, std::u16string_view linkName,
                       std::u16string_view workingFolder, std::u16string_view description);

// The user's desktop folder: XDG_DESKTOP_DIR of user-dirs.dirs in the configuration home,
// else "~/Desktop". Empty when it does not exist or is the home folder itself (no desktop).
std::string DesktopFolder();

// Texts in desktop entry values: "\" doubled, newline, tab and carriage return as "\n", "\t",
// "\r", a leading space as "\s". UnescapeDesktopString undoes it; nothing for an unknown escape.
std::string EscapeDesktopString(std::string_view text);
std::optional<std::string> UnescapeDesktopString(std::string_view value);

// The Exec value (as written in the file) that runs `program` without arguments: quoted when
// it holds a character that the desktop entry format reserves, "%" written as "%%".
std::string DesktopExecValue(std::string_view program);
// The arguments of an Exec value as written in the file. Nothing when the value breaks the
// format's quoting rules or uses a field code other than "%%".
std::optional<std::vector<std::string>> ParseDesktopExec(std::string_view value);
