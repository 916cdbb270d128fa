// The window's commands in a real window: Start runs the game and ends the launcher, the close
// button ends it at once, a full check repairs what a quick check trusts, the link buttons and
// the news panel hand web addresses to the default browser (a stand-in xdg-open that records
// them), the panel's pop-up gives its box, and the desktop and menu entries point at the
// launcher.

#include <sys/stat.h>

#include "Units/Misc.h"
#include "WindowFixture.h"

namespace guitests {
namespace {

// The form's controls that these tests press, in client pixels.
const QPoint StartButton(887, 576);
const QPoint FullCheckButton(106, 584);
const QPoint CloseButton(988, 27);
const QPoint WebsiteButton(143, 28);
const QPoint AccountButton(269, 28);
const QPoint PanelOrigin(0, 55);

// The news page: a known colour, a link and a pop-up link at known places.
constexpr const char* NewsPage = R"(<!doctype html>
<html><head><style>
  html, body { margin: 0; height: 100%; background: #00c800; }
  a { position: absolute; display: block; width: 300px; height: 150px; background: #0000c8; }
</style></head><body>
<a id="link" style="left: 40px; top: 40px" href="https://varnholt.example/news/1/">news</a>
<a id="popup" style="left: 500px; top: 40px" href="https://varnholt.example/pop/"
   target="_blank">pop-up</a>
</body></html>
)";
const QRgb NewsColour = qRgb(0, 200, 0);

class CommandsTest : public WindowTest {
 protected:
  const fs::path Opened = Temp / "opened.txt";

  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    // The default browser: a stand-in that records each address it is given.
    const fs::path bin = Temp / "bin";
    fs::create_directories(bin);
    testsupport::WriteFile(bin / "xdg-open",
                           "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + Opened.string() + "'\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    ExtraEnv = {"PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"),
                // The browser engine refuses its sandbox when the tests run as root.
                "QTWEBENGINE_DISABLE_SANDBOX=1", "HOME=" + (Temp / "home").string()};
    ExtraUnset = {"XDG_DATA_HOME",   "XDG_CONFIG_HOME",  "XDG_CURRENT_DESKTOP",
                  "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"};
    fs::create_directories(Temp / "home");
  }

  void Click(const std::string& window, QPoint client) {
    const QRect frame = X->WindowGeometry(window);
    X->MovePointer(frame.topLeft() + client);
    std::this_thread::sleep_for(50ms);
    X->Press();
    std::this_thread::sleep_for(50ms);
    X->Release();
    std::this_thread::sleep_for(50ms);
    X->MovePointer({2, 2});
  }

  // The addresses the stand-in browser was given, once there are `count` of them (10 s).
  std::vector<std::string> OpenedAddresses(size_t count) {
    std::vector<std::string> lines;
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
      lines.clear();
      std::istringstream in(ReadFile(Opened));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(100ms);
    }
    return lines;
  }

  // Configures the installed launcher again with `settings` added to the test's own.
  void Configure(const std::vector<std::string>& settings) {
    std::vector<std::string> args = {
        VARNHOLT_SKINWRIGHT_EXE, "set",     (Install / LauncherName).string(),
        "--update-url",          BaseUrl(), "--game-exe",
        "bin\\varnholt"};
    args.insert(args.end(), settings.begin(), settings.end());
    const launchertests::ProcessResult result = launchertests::RunProgram(args);
    ASSERT_EQ(result.ExitCode, 0) << result.Describe();
  }
};

TEST_F(CommandsTest, StartRunsTheGameInTheInstallationAndEndsTheLauncher) {
  // A game that tells where it ran and with how many arguments.
  testsupport::WriteFile(Game / "bin/varnholt",
                         "#!/bin/sh\nprintf '%s %s\\n' \"$(pwd)\" \"$#\" > started.txt\n");
  Publish(StandardOptions(), launchertests::PublishTime(1));
  std::string window;
  ASSERT_NO_FATAL_FAILURE(StartLauncher(window));
  QImage shot;
  ASSERT_NO_FATAL_FAILURE(WaitForRunEnd(window, shot));
  Click(window, StartButton);
  const std::optional<int> exitCode = Launcher->WaitForExit(10s);
  ASSERT_TRUE(exitCode) << "still running 10 s after Start";
  EXPECT_EQ(*exitCode, 0) << LauncherOutput();
  std::string started;
  for (const auto deadline = Clock::now() + 5s; started.empty() && Clock::now() < deadline;) {
    started = ReadFile(Install / "started.txt");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(started, fs::canonical(Install).string() + " 0\n");
}

TEST_F(CommandsTest, CloseEndsTheLauncherAtOnce) {
  std::string window;
  ASSERT_NO_FATAL_FAILURE(StartLauncher(window));
  Click(window, CloseButton);
  const std::optional<int> exitCode = Launcher->WaitForExit(3s);
  ASSERT_TRUE(exitCode) << "still running 3 s after the close button";
  EXPECT_EQ(*exitCode, 0) << LauncherOutput();
}

TEST_F(CommandsTest, FullCheckRepairsWhatTheQuickCheckTrusts) {
  std::string window;
  ASSERT_NO_FATAL_FAILURE(StartLauncher(window));
  QImage shot;
  ASSERT_NO_FATAL_FAILURE(WaitForRunEnd(window, shot));
  // Same size, same date, other bytes: only the digest tells.
  const fs::path damaged = Install / "data/textures/stone.dat";
  std::string bytes = ReadFile(damaged);
  const auto written = fs::last_write_time(damaged);
  bytes[10] ^= 0x55;
  testsupport::WriteFile(damaged, bytes);
  fs::last_write_time(damaged, written);

  Click(window, FullCheckButton);
  for (const auto deadline = Clock::now() + 20s;
       ReadFile(damaged) != ReadFile(Game / "data/textures/stone.dat") && Clock::now() < deadline;)
    std::this_thread::sleep_for(100ms);
  ASSERT_NO_FATAL_FAILURE(WaitForRunEnd(window, shot));
  ExpectInstallationEqualsGame();
}

TEST_F(CommandsTest, NewsPanelShowsThePageAndSendsLinksToTheBrowser) {
  testsupport::WriteFile(Served / "news.html", NewsPage);
  Configure({"--news-url", BaseUrl() + "news.html"});
  std::string window;
  ASSERT_NO_FATAL_FAILURE(StartLauncher(window));

  // The page appears in the panel's place.
  const QPoint inPanel = PanelOrigin + QPoint(450, 300);
  bool shown = false;
  for (const auto deadline = Clock::now() + 40s; !shown && Clock::now() < deadline;) {
    const QRect frame = X->WindowGeometry(window);
    shown = Near(X->Screenshot().pixel(frame.topLeft() + inPanel), NewsColour);
    if (!shown) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(shown) << "the news page did not appear within 40 s\n" << LauncherOutput();

  // A link goes to the default browser; the panel stays on the news page.
  Click(window, PanelOrigin + QPoint(100, 100));
  EXPECT_EQ(OpenedAddresses(1), std::vector<std::string>{"https://varnholt.example/news/1/"});
  std::this_thread::sleep_for(500ms);
  EXPECT_PRED2(Near, X->Screenshot().pixel(X->WindowGeometry(window).topLeft() + inPanel),
               NewsColour);

  // A pop-up is refused with a box that names the panel's address.
  Click(window, PanelOrigin + QPoint(600, 100));
  std::string box;
  for (const auto deadline = Clock::now() + 10s; box.empty() && Clock::now() < deadline;) {
    for (const std::string& w : X->VisibleWindowsOf(Launcher->Pid()))
      if (w != window) box = w;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(box.empty()) << "no box after the pop-up";
  EXPECT_EQ(X->WindowName(box), "NewWindow2");
  EXPECT_EQ(OpenedAddresses(1).size(), 1u) << "the pop-up must not reach the browser";
}

TEST_F(CommandsTest, LinkButtonsAndDesktopEntries) {
  fs::create_directories(Temp / "home/Desktop");
  Configure({"--shortcut-name", "Varnholt Online", "--skip-desktop-icon", "0"});
  std::string window;
  ASSERT_NO_FATAL_FAILURE(StartLauncher(window));

  Click(window, WebsiteButton);
  ASSERT_EQ(OpenedAddresses(1).size(), 1u);
  Click(window, AccountButton);
  const std::vector<std::string> opened = OpenedAddresses(2);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].rfind("https://", 0), 0u) << opened[0];
  EXPECT_EQ(opened[1], opened[0] + "newaccount/");

  // The desktop and the menu both start this launcher from its folder.
  const std::string launcher = fs::canonical(Install / LauncherName).string();
  for (const fs::path& entry :
       {Temp / "home/Desktop/Varnholt Online.desktop",
        Temp / "home/.local/share/applications/varnholt-launcher.desktop"}) {
    SCOPED_TRACE(entry.string());
    const std::string text = ReadFile(entry);
    ASSERT_FALSE(text.empty());
    std::optional<std::vector<std::string>> exec;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Exec=", 0) == 0)
        if (auto value = UnescapeDesktopString(line.substr(5))) exec = ParseDesktopExec(*value);
    ASSERT_TRUE(exec);
    EXPECT_EQ(*exec, std::vector<std::string>{launcher});
    EXPECT_NE(text.find("\nName=Varnholt Online\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace guitests
