// The desktop and menu entry: real files under a temporary home folder.

#include "Units/Misc.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "Platform/Resources.h"
#include "Platform/Text.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Points HOME at a temporary folder and clears the XDG variables for the life of the fixture;
// the launcher's resources are a stand-in archive with a small icon.
class DesktopEntry : public ::testing::Test {
 protected:
  // Saves each variable (nullopt when unset) before clearing it, so TearDown can bring back even
  // an absent one. With the XDG variables cleared, the expected paths are those under Home.
  // SetIcon runs last, so every test starts with Icon in the resources.
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* value = ::getenv(name);
      Saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
      ::unsetenv(name);
    }
    Home = Dir / "home";
    fs::create_directories(Home);
    ::setenv("HOME", Home.c_str(), 1);
    SetIcon(Icon);
  }
  // Clears the resource file first. Then each saved variable is restored: setenv when it had a
  // value, unsetenv when it had none.
  void TearDown() override {
    Platform::SetExecutableResourceFile("");
    for (const auto& [name, value] : Saved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

  // Makes the launcher's resources carry `icon` as "AppIcon" (none when empty).
  void SetIcon(const std::string& icon) {
    // With an empty icon the archive holds no entry, giving a launcher that has no icon to
    // install.
    Platform::ResourceArchive archive;
    if (!icon.empty()) archive.Put({Platform::RT_RCDATA, Platform::ResourceName(u"AppIcon"), icon});
    // The incremented Programs counter gives each call a new file (program1, program2, ...), so a
    // later SetIcon never overwrites the file an earlier one pointed at. The serialized archive
    // follows some plain leading bytes.
    const fs::path file = Dir / ("program" + std::to_string(++Programs));
    WriteFile(file, "program bytes" + archive.Serialize());
    Platform::SetExecutableResourceFile(file.string());
  }

  // Both paths lie under Home's .local/share because XDG_DATA_HOME is unset by SetUp.
  fs::path MenuEntry() const {
    return Home / ".local/share/applications/varnholt-launcher.desktop";
  }
  fs::path IconFile() const {
    return Home / ".local/share/icons/hicolor/256x256/apps/varnholt-launcher.png";
  }

  testsupport::TempDir Dir;
  fs::path Home;
  std::string Icon = std::string("\x89PNG\r\n\x1a\n", 8) + "icon";
  int Programs = 0;
  // The key is the variable name; nullopt records that the variable was unset before the test.
  std::map<std::string, std::optional<std::string>> Saved;
};

// The keys of a desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> Keys(const std::string& text) {
  // Fails the test unless the first line is the group header. Each later line splits at its first
  // '=', so "Exec=a=b" gives key Exec and value "a=b". A line without '=' or a repeated key is
  // reported; the former is skipped.
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "[Desktop Entry]");
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    EXPECT_NE(eq, std::string::npos) << line;
    if (eq == std::string::npos) continue;
    EXPECT_FALSE(keys.count(line.substr(0, eq))) << "twice: " << line;
    keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// Sorted so that comparisons do not depend on the order of directory iteration.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(DesktopEntry, RunsTheLauncherFromHostileFoldersInItsFolder) {
  fs::create_directories(Home / "Desktop");
  // An old shortcut of the same name is replaced.
  WriteFile(Home / "Desktop" / "Varnholt.desktop", "old");
  // The folder names carry quotes, $, backslashes, %, backticks, a tab and a newline. Every pass
  // rewrites the same shortcut, so the first pass also replaces "old".
  for (const std::string folderName :
       {"My \"Games\" $HOME\\x", "with space", "100% `done`", " lead\ttab\nnewline #;'~"}) {
    SCOPED_TRACE(folderName);
    const fs::path folder = Dir / folderName;
    const std::string target = (folder / "varnholt-launcher").string();
    const std::string workingFolder = folder.string() + "/";
    CreateDesktopIcon(Platform::Utf8ToUtf16(target), u"Varnholt",
                      Platform::Utf8ToUtf16(workingFolder), u"Play Varnholt");

    const std::string entry = ReadFile(Home / "Desktop" / "Varnholt.desktop");
    // The menu entry must have exactly the bytes of the desktop shortcut.
    EXPECT_EQ(ReadFile(MenuEntry()), entry);
    auto keys = Keys(entry);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Varnholt");
    EXPECT_EQ(keys["Comment"], "Play Varnholt");
    EXPECT_EQ(keys["Icon"], "varnholt-launcher");
    EXPECT_EQ(keys["Terminal"], "false");
    EXPECT_EQ(keys["Categories"], "Game;");
    // Exec and Path are compared after unescaping, not as raw text. The one-element vector means
    // the whole target must come back as a single argument.
    EXPECT_EQ(ParseDesktopExec(keys["Exec"]), std::vector<std::string>{target}) << keys["Exec"];
    EXPECT_EQ(UnescapeDesktopString(keys["Path"]), workingFolder) << keys["Path"];
  }
  for (const fs::path& file : {Home / "Desktop" / "Varnholt.desktop", MenuEntry()}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Masking with 07777 also takes in the setuid, setgid and sticky bits, so exactly 0755 is
    // required.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << file;
  }
  // Nothing else is left behind: no temporary files.
  EXPECT_EQ(Names(Home / "Desktop"), std::vector<std::string>{"Varnholt.desktop"});
  EXPECT_EQ(Names(MenuEntry().parent_path()),
            std::vector<std::string>{"varnholt-launcher.desktop"});
  // The icon file holds the bytes taken from the launcher's resources.
  EXPECT_EQ(ReadFile(IconFile()), Icon);
}

TEST_F(DesktopEntry, EmptyLinkNameWritesNothing) {
  fs::create_directories(Home / "Desktop");
  CreateDesktopIcon(u"/opt/varnholt/varnholt-launcher", u"", u"/opt/varnholt/", u"Play Varnholt");
  EXPECT_TRUE(fs::is_empty(Home / "Desktop"));
  // Home holds only Desktop, so an empty name also writes no menu entry and no icon.
  EXPECT_EQ(Names(Home), std::vector<std::string>{"Desktop"});
}

TEST_F(DesktopEntry, TextsAreEscapedForTheEntryFormat) {
  fs::create_directories(Home / "Desktop");
  // A leading space and a backslash in the name, and a newline in the comment, must survive
  // escaping. The file name keeps the raw name.
  CreateDesktopIcon(u"/opt/v/launcher", u" Varnholt\\Test", u"/opt/v/", u"Play\nVarnholt");
  auto keys = Keys(ReadFile(Home / "Desktop" / " Varnholt\\Test.desktop"));
  EXPECT_EQ(UnescapeDesktopString(keys["Name"]), " Varnholt\\Test") << keys["Name"];
  EXPECT_EQ(UnescapeDesktopString(keys["Comment"]), "Play\nVarnholt") << keys["Comment"];
  // A program path without reserved characters stays unquoted.
  EXPECT_EQ(keys["Exec"], "/opt/v/launcher");
}

TEST_F(DesktopEntry, LinkNamesThatLeaveTheDesktopFolderWriteNoShortcut) {
  fs::create_directories(Home / "Desktop" / "sub");
  // A parent step, a subfolder and an absolute name must each fail to write a shortcut anywhere.
  for (const std::u16string name : {u"../Escaped", u"sub/Varnholt", u"/Varnholt"}) {
    CreateDesktopIcon(u"/opt/v/launcher", name, u"/opt/v/", u"Play Varnholt");
  }
  // Only .local is added, by the menu entry and icon, which are written under their fixed names
  // regardless of the link name.
  EXPECT_EQ(Names(Home), (std::vector<std::string>{".local", "Desktop"}));
  EXPECT_EQ(Names(Home / "Desktop"), std::vector<std::string>{"sub"});
  EXPECT_TRUE(fs::is_empty(Home / "Desktop" / "sub"));
  // The menu entry does not depend on the name's use as a file name.
  EXPECT_EQ(Keys(ReadFile(MenuEntry()))["Name"], "/Varnholt");
}

TEST_F(DesktopEntry, MissingDesktopFolderIsSkippedAndNotCreated) {
  // Without a Desktop folder, the shortcut is skipped but the menu entry is still written.
  CreateDesktopIcon(u"/opt/v/launcher", u"Varnholt", u"/opt/v/", u"Play Varnholt");
  EXPECT_FALSE(fs::exists(Home / "Desktop"));
  EXPECT_TRUE(fs::exists(MenuEntry()));
}

TEST_F(DesktopEntry, DesktopFolderComesFromUserDirs) {
  fs::create_directories(Home / "Desktop");
  fs::create_directories(Home / "Área de \"trabalho\"");
  fs::create_directories(Dir / "elsewhere");
  // The file lies under Home/.config because XDG_CONFIG_HOME is unset here.
  const std::string dirs = Home / ".config/user-dirs.dirs";
  struct Case {
    const char* Name;
    std::string Text;
    std::string Folder;
  } cases[] = {
      {"home relative, escaped",
       "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
       "XDG_DESKTOP_DIR=\"$HOME/Área de \\\"trabalho\\\"\"\n",
       (Home / "Área de \"trabalho\"").string()},
      {"absolute", "XDG_DESKTOP_DIR=\"" + (Dir / "elsewhere").string() + "/\"",
       (Dir / "elsewhere").string()},
      {"the last line counts",
       "XDG_DESKTOP_DIR=\"$HOME/elsewhere\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"",
       (Home / "Desktop").string()},
      {"missing folder: no desktop", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", ""},
      {"switched off", "XDG_DESKTOP_DIR=\"$HOME/\"\n", ""},
      {"other formats are ignored", "XDG_DESKTOP_DIR=relative\nXDG_DESKTOP_DIR=\"$HOMEX/a\"\n",
       (Home / "Desktop").string()},
  };
  // Each case rewrites user-dirs.dirs before DesktopFolder reads it. An empty expected folder
  // means no desktop shortcut. A trailing slash on an absolute value is dropped. A value of just
  // "$HOME/" turns the desktop off. Unquoted or "$HOMEX" lines are ignored, which leaves the
  // default Home/Desktop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(dirs, c.Text);
    EXPECT_EQ(DesktopFolder(), c.Folder);
  }
  // XDG_CONFIG_HOME takes the place of ~/.config.
  const fs::path config = Dir / "config";
  WriteFile(config / "user-dirs.dirs",
            "XDG_DESKTOP_DIR=\"" + (Dir / "elsewhere").string() + "\"\n");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // Once XDG_CONFIG_HOME is set, its user-dirs.dirs is the one read.
  EXPECT_EQ(DesktopFolder(), (Dir / "elsewhere").string());
  fs::remove(dirs);
  fs::remove(config / "user-dirs.dirs");
  // With neither file present, the result is the default Home/Desktop, which exists.
  EXPECT_EQ(DesktopFolder(), (Home / "Desktop").string());
}

TEST_F(DesktopEntry, IconIsWrittenWhenMissingOrDifferent) {
  // XDG_DATA_HOME moves both the menu entry and the icon under `data` instead of
  // Home/.local/share.
  const fs::path data = Dir / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const fs::path icon = data / "icons/hicolor/256x256/apps/varnholt-launcher.png";
  CreateDesktopIcon(u"/opt/v/launcher", u"Varnholt", u"/opt/v/", u"Play Varnholt");
  EXPECT_TRUE(fs::exists(data / "applications/varnholt-launcher.desktop"));
  EXPECT_EQ(ReadFile(icon), Icon);

  // The same icon is left alone: the file is not replaced.
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(icon.c_str(), &before), 0);
  CreateDesktopIcon(u"/opt/v/launcher", u"Varnholt", u"/opt/v/", u"Play Varnholt");
  ASSERT_EQ(::stat(icon.c_str(), &after), 0);
  // An unchanged inode number shows that the icon file was left in place rather than replaced with
  // a new file.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // The new launcher file (program2) carries different icon bytes, which must overwrite the
  // installed icon.
  SetIcon("another icon");
  CreateDesktopIcon(u"/opt/v/launcher", u"Varnholt", u"/opt/v/", u"Play Varnholt");
  EXPECT_EQ(ReadFile(icon), "another icon");

  // A launcher without the icon keeps the one there.
  SetIcon("");
  // The launcher now has no icon, so the last installed one stays.
  CreateDesktopIcon(u"/opt/v/launcher", u"Varnholt", u"/opt/v/", u"Play Varnholt");
  EXPECT_EQ(ReadFile(icon), "another icon");
}

TEST_F(DesktopEntry, FoldersThatCannotBeWrittenAreIgnored) {
  fs::create_directories(Home / "Desktop");
  // Files where the menu and icon folders should be.
  WriteFile(Home / ".local/share/applications", "a file");
  WriteFile(Home / ".local/share/icons", "a file");
  CreateDesktopIcon(u"/opt/v/launcher", u"Varnholt", u"/opt/v/", u"Play Varnholt");
  EXPECT_TRUE(fs::exists(Home / "Desktop" / "Varnholt.desktop"));
  EXPECT_EQ(ReadFile(Home / ".local/share/applications"), "a file");
}

// Exec values as the desktop entry format writes them, and back.
TEST(DesktopExec, QuotesReservedCharactersAndEscapesPercent) {
  // Spaces and reserved characters force double quotes. Inside the quotes, $, " and ` get two
  // backslashes before them. '%' is doubled whether or not the value is quoted.
  const struct {
    std::string Program;
    std::string Value;  // as written in the file
  } cases[] = {
      {"/opt/varnholt/varnholt-launcher", "/opt/varnholt/varnholt-launcher"},
      {"/opt/my games/launcher", "\"/opt/my games/launcher\""},
      {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},  // a backslash is four in the file
      {"/opt/$HOME", "\"/opt/\\\\$HOME\""},
      {"/opt/\"q\"/`x`", "\"/opt/\\\\\"q\\\\\"/\\\\`x\\\\`\""},
      {"/opt/100%", "/opt/100%%"},
      {"/opt/100% done", "\"/opt/100%% done\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Program);
    EXPECT_EQ(DesktopExecValue(c.Program), c.Value);
    // Parsing each written value must give back the program as one argument.
    EXPECT_EQ(ParseDesktopExec(c.Value), std::vector<std::string>{c.Program});
  }
  EXPECT_EQ(ParseDesktopExec("/usr/bin/env \"a b\" c"),
            (std::vector<std::string>{"/usr/bin/env", "a b", "c"}));
}

TEST(DesktopExec, RejectsValuesThatBreakTheQuotingRules) {
  // Refused values: an unclosed quote, an unquoted $, a quote inside an argument, an unescaped
  // backtick, text after a closing quote, a field code, a lone %, a backslash before an ordinary
  // character within quotes, and an unquoted backslash.
  for (const char* value : {"\"/opt/a", "/opt/a$b", "/opt/a b\"c\"", "\"/opt/`x`\"", "\"/a\"b",
                            "/opt/%f", "/opt/100%", "\"/opt/\\\\q\"", "/opt\\q"}) {
    EXPECT_EQ(ParseDesktopExec(value), std::nullopt) << value;
  }
}

}  // namespace
