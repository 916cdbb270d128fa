/*
 * Creates the launcher's desktop shortcut on a freedesktop desktop. It finds the user's desktop
 * folder from XDG variables and user-dirs.dirs, then builds a .desktop entry whose texts are
 * escaped and whose Exec value is quoted under the entry's rules. The entry is written to the
 * desktop folder and to the applications folder under the data home, together with the icon PNG.
 * Each file goes through a temporary file and a rename. ParseDesktopExec and UnescapeDesktopString
 * read such values back into arguments.
 */
#include "Units/Misc.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "Platform/Files.h"
#include "Platform/Resources.h"
#include "Platform/Text.h"

namespace {

// Characters that force quoting in an Exec value; ParseDesktopExec refuses an unquoted argument
// that contains any of them.
constexpr std::string_view ReservedInExec = " \t\n\"'\\><~|&;$*?#()`";
constexpr mode_t EntryMode = 0755;
constexpr mode_t IconMode = 0644;

// An unset variable and an empty one both give the empty string.
std::string Env(const char* name) {
  const char* value = ::getenv(name);
  return value ? value : "";
}

// HOME wins when set and non-empty. Otherwise the password entry of the real user id is used, and
// the result is empty when neither gives a folder.
std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
    return found->pw_dir ? found->pw_dir : "";
  return {};
}

// An XDG base folder: the variable when it holds an absolute path, else home + fallback.
std::string BaseFolder(const char* variable, const char* fallback) {
  std::string value = Env(variable);
  // A relative value counts as unset: XDG_CONFIG_HOME=conf gives home + "/.config". With no home
  // the result is empty, which callers treat as no folder.
  if (!value.empty() && value.front() == '/') return value;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/" + fallback;
}

// Keeps a lone "/": "/home/u//" becomes "/home/u", while "/" stays "/".
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The value of XDG_DESKTOP_DIR in a user-dirs.dirs text: lines XDG_DESKTOP_DIR="$HOME/yyy" or
// XDG_DESKTOP_DIR="/yyy" with yyy shell-escaped; the last valid line counts.
std::optional<std::string> DesktopDirSetting(const std::string& text, const std::string& home) {
  std::optional<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // start skips the newline; a last line without one ends at the text's end.
    start = end + 1;

    const auto skipBlanks = [&line] {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skipBlanks();
    constexpr std::string_view Key = "XDG_DESKTOP_DIR";
    // Only lines that begin with the key after blanks count; a line starting with # never matches.
    if (line.substr(0, Key.size()) != Key) continue;
    line.remove_prefix(Key.size());
    skipBlanks();
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    skipBlanks();
    if (line.empty() || line.front() != '"') continue;
    line.remove_prefix(1);

    std::string path;
    // $HOME must be followed by / or the closing quote: "$HOME/Desktop" gives home + "/Desktop",
    // "$HOME" gives home itself, and "$HOMEX" is skipped.
    if (line.substr(0, 5) == "$HOME") {
      line.remove_prefix(5);
      if (line.empty() || (line.front() != '/' && line.front() != '"')) continue;
      // Without a known home a $HOME line cannot be expanded, so it is skipped and any earlier
      // result stays.
      if (home.empty()) continue;
      path = home;
    } else if (line.empty() || line.front() != '/') {
      continue;
    }
    bool closed = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') {
        closed = true;
        break;
      }
      // A backslash takes the next character literally, so \" stays inside the path; a lone
      // backslash at the line's end is copied as is.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      path += line[i];
    }
    // A line without its closing quote is ignored; a later valid line replaces an earlier result.
    if (closed) result = std::move(path);
  }
  return result;
}

std::string ReadWholeFile(const std::string& path, bool* ok = nullptr) {
  std::ifstream in(path, std::ios::binary);
  // ok reports whether the file opened, so callers can tell a missing file from an empty one.
  if (ok) *ok = static_cast<bool>(in);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates `folder` and its missing parents with mode 0700 (the base folders' mode).
bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return false;
  // Creates the prefix ending at each slash, starting after a leading one: "/a/b" tries "/a" and
  // then "/a/b". A part that already exists (EEXIST) is passed over.
  for (size_t cut = folder.find('/', 1);; cut = folder.find('/', cut + 1)) {
    const std::string part = folder.substr(0, cut);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (cut == std::string::npos) break;
  }
  // EEXIST is also returned when a file stands at the path, so this final check confirms that a
  // folder is there.
  return Platform::DirectoryExists(folder);
}

// Replaces `folder`/`name` by `bytes` with mode `mode`: written to a temporary file in the same
// folder, then renamed over the old file, so that no reader ever sees half a file.
bool WriteAtomically(const std::string& folder, const std::string& name, std::string_view bytes,
                     mode_t mode) {
  // The temporary file sits in the target's folder, and so on the same file system, which rename
  // needs. mkstemp replaces XXXXXX and creates the file exclusively.
  std::string temporary = folder + "/.varnholt-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  // mkstemp creates the file with mode 0600, so fchmod sets the final mode before anything is
  // written.
  bool ok = ::fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried; a write of zero bytes counts as failure, so the
    // loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // fsync comes before the rename so that the target's name points either at the old bytes or at
  // the complete new ones.
  ok = ok && ::fsync(fd) == 0;
  // close runs even after a failure, so the descriptor is released; its result is folded in
  // afterwards.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temporary.c_str(), (folder + "/" + name).c_str()) == 0;
  // On any failure the temporary file is removed.
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

// Writes the AppIcon resource as the 256x256 hicolor icon under the data home, named after
// DesktopId so the entries' Icon= key finds it. A missing or empty resource writes nothing.
void WriteIcon(const std::string& dataHome) {
  const auto icon = Platform::LoadResource(Platform::RT_RCDATA, Platform::ResourceName(u"AppIcon"));
  if (!icon || icon->empty()) return;
  const std::string folder = dataHome + "/icons/hicolor/256x256/apps";
  const std::string name = std::string(DesktopId) + ".png";
  bool present = false;
  // An icon whose bytes are unchanged is not rewritten.
  if (ReadWholeFile(folder + "/" + name, &present) == *icon && present) return;
  if (MakeFolders(folder)) WriteAtomically(folder, name, *icon, IconMode);
}

}  // namespace

// Takes the folder from user-dirs.dirs, else home/Desktop. The result is empty when that folder
// does not exist or is home itself.
std::string DesktopFolder() {
  const std::string home = WithoutTrailingSlashes(HomeFolder());
  std::string folder;
  const std::string configHome = BaseFolder("XDG_CONFIG_HOME", ".config");
  bool readable = false;
  const std::string dirs = ReadWholeFile(configHome + "/user-dirs.dirs", &readable);
  if (readable) {
    if (auto setting = DesktopDirSetting(dirs, home)) folder = std::move(*setting);
  }
  // Example: with no user-dirs.dirs and HOME=/home/u this gives /home/u/Desktop, which is used
  // only if it exists.
  if (folder.empty() && !home.empty()) folder = home + "/Desktop";
  folder = WithoutTrailingSlashes(folder);
  // XDG_DESKTOP_DIR="$HOME" is how the desktop folder is switched off.
  if (folder.empty() || folder == home || !Platform::DirectoryExists(folder)) return {};
  return folder;
}

// Escapes a value for a key=value line of a desktop entry. Backslash, newline, tab and carriage
// return become two-character escapes, and only a leading space becomes \s.
std::string EscapeDesktopString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c == ' ' && i == 0)
      out += "\\s";  // readers drop blanks after "="
    else
      out += c;
  }
  return out;
}

// Reverses EscapeDesktopString. A trailing lone backslash or an unknown escape such as \x gives
// nothing.
std::optional<std::string> UnescapeDesktopString(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::string DesktopExecValue(std::string_view program) {
  // An empty program is quoted so that it still forms one argument, "".
  bool quote = program.empty();
  for (const char c : program)
    if (ReservedInExec.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20)
      quote = true;
  std::string exec;
  if (quote) exec += '"';
  for (const char c : program) {
    // Inside quotes only ", `, $ and backslash take a backslash. % is doubled whether quoted or
    // not, since a lone % starts a field code.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
    exec += c;
    if (c == '%') exec += '%';
  }
  if (quote) exec += '"';
  // For /opt/my game the value is "/opt/my game", and /a%b becomes /a%%b unquoted. The entry-level
  // escaping here doubles backslashes again, so one backslash in a quoted program ends up as four.
  return EscapeDesktopString(exec);
}

std::optional<std::vector<std::string>> ParseDesktopExec(std::string_view value) {
  // Undoes the entry-level escaping first, then splits on spaces under the Exec quoting rules. Any
  // construct it does not accept gives nothing rather than a guess.
  const std::optional<std::string> unescaped = UnescapeDesktopString(value);
  if (!unescaped) return std::nullopt;
  const std::string_view exec = *unescaped;
  std::vector<std::string> arguments;
  size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (exec[i] == '"') {
      // A quoted argument: the whole argument up to the closing quote.
      bool closed = false;
      for (++i; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        // An unescaped ` or $ inside quotes is refused.
        if (c == '`' || c == '$') return std::nullopt;
        if (c == '\\') {
          if (++i == exec.size()) return std::nullopt;
          const char escaped = exec[i];
          if (escaped != '"' && escaped != '`' && escaped != '$' && escaped != '\\')
            return std::nullopt;
          argument += escaped;
        } else if (c == '%') {
          // %% stands for one %; any other field code, such as %f, is refused.
          if (++i == exec.size() || exec[i] != '%') return std::nullopt;
          argument += '%';
        } else {
          argument += c;
        }
      }
      // The closing quote must end the argument, so "a"b is refused.
      if (!closed || (i < exec.size() && exec[i] != ' ')) return std::nullopt;
    } else {
      for (; i < exec.size() && exec[i] != ' '; ++i) {
        const char c = exec[i];
        if (ReservedInExec.find(c) != std::string_view::npos) return std::nullopt;
        // Outside quotes %% likewise gives one %.
        if (c == '%') {
          if (++i == exec.size() || exec[i] != '%') return std::nullopt;
        }
        argument += c;
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// Does nothing for an empty link name. The same entry text goes to two places: the desktop folder
// as <link name>.desktop, and the data home's applications folder as DesktopId.desktop, followed
// by the icon. The writes are independent, so a missing desktop folder still leaves the
// applications entry.
void CreateDesktopIcon(std::u16string_view targetPath, std::u16string_view linkName,
                       std::u16string_view workingFolder, std::u16string_view description) {
  if (linkName.empty()) return;
  const std::string name = Platform::Utf16ToUtf8(linkName);
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + EscapeDesktopString(name) +
                            "\nComment=" + EscapeDesktopString(Platform::Utf16ToUtf8(description)) +
                            "\nExec=" + DesktopExecValue(Platform::Utf16ToUtf8(targetPath)) +
                            "\nPath=" + EscapeDesktopString(Platform::Utf16ToUtf8(workingFolder)) +
                            "\nIcon=" + DesktopId +
                            "\nTerminal=false\nStartupWMClass=" + DesktopId +
                            "\nCategories=Game;\n";

  // The link name becomes a file name inside the desktop folder and must stay there.
  if (name.find_first_of(std::string_view("/\0", 2)) == std::string::npos) {
    // Reached only when the name has no / or NUL, so the file cannot leave the desktop folder. An
    // empty result means no desktop folder is usable, and that copy is skipped.
    const std::string desktop = DesktopFolder();
    if (!desktop.empty()) WriteAtomically(desktop, name + ".desktop", entry, EntryMode);
  }

  const std::string dataHome = BaseFolder("XDG_DATA_HOME", ".local/share");
  // Without a data home (no home and no absolute XDG_DATA_HOME), both the applications entry and
  // the icon are skipped.
  if (dataHome.empty()) return;
  const std::string applications = dataHome + "/applications";
  if (MakeFolders(applications))
    WriteAtomically(applications, std::string(DesktopId) + ".desktop", entry, EntryMode);
  WriteIcon(dataHome);
}
