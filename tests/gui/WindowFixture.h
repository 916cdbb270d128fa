#pragma once
// The fixture of the window tests: a private X display, a published game on a local server, the
// installed launcher started as a player starts it, and screenshots compared with the skin.

#include <sys/stat.h>

#include <QPainter>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "XSession.h"
#include "launcher/LauncherFixture.h"

// Qt's points and sizes as failure messages show them.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QPoint& p, std::ostream* out) {
  *out << "(" << p.x() << "," << p.y() << ")";
}
inline void PrintTo(const QSize& s, std::ostream* out) {
  *out << s.width() << "x" << s.height();
}
QT_END_NAMESPACE

namespace guitests {

using launchertests::LauncherName;
using testsupport::ReadFile;
using Clock = std::chrono::steady_clock;

constexpr QSize WindowSize(1044, 660);
// Largest difference of one colour channel between a screenshot and the expected picture
// (rounding of the premultiplication and of the compositor's blend).
constexpr int Tolerance = 3;

// The form's controls in client pixels.
const QRect StartBounds(780, 533, 215, 87);
const QRect FullCheckBounds(50, 552, 113, 64);
// Texts and bars: what they show depends on the run, so the comparisons leave them out.
const QRect ChangingBounds[] = {
    {195, 577, 553, 7},   // file_progress
    {195, 584, 553, 7},   // total_progress
    {195, 557, 156, 16},  // downloadStatus
    {195, 597, 553, 19},  // lblStatus
    {662, 557, 86, 16},   // speedStatus
};

inline QImage SkinPicture(const char* name) {
  const QImage picture(QStringLiteral(VARNHOLT_SOURCE_DIR "/Resources/") + QLatin1String(name));
  if (picture.isNull()) throw std::runtime_error(std::string("cannot read Resources/") + name);
  return picture.convertToFormat(QImage::Format_ARGB32);
}

// The window as the desktop should show it: the background picture with the buttons' pictures
// on it, blended over the desktop's colour.
inline QImage ExpectedWindow(bool buttonsEnabled) {
  QImage window =
      SkinPicture("pack/background.png").convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    QPainter painter(&window);
    painter.drawImage(QPoint(977, 16), SkinPicture("form/CloseBtn-up.png"));
    painter.drawImage(QPoint(949, 16), SkinPicture("form/MinBtn-up.png"));
    painter.drawImage(QPoint(94, 13), SkinPicture("form/WebsiteBtn-up.png"));
    painter.drawImage(QPoint(207, 13), SkinPicture("form/AccountBtn-up.png"));
    painter.drawImage(
        StartBounds.topLeft(),
        SkinPicture(buttonsEnabled ? "pack/en/start-up.png" : "pack/en/start-disabled.png"));
    painter.drawImage(FullCheckBounds.topLeft(),
                      SkinPicture(buttonsEnabled ? "pack/en/fullcheck-up.png"
                                                 : "pack/en/fullcheck-disabled.png"));
  }
  QImage screen(window.size(), QImage::Format_RGB32);
  screen.fill(XSession::DesktopColour);
  QPainter painter(&screen);
  painter.drawImage(0, 0, window);
  return screen;
}

inline bool Near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= Tolerance && std::abs(qGreen(a) - qGreen(b)) <= Tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= Tolerance;
}

inline std::string Colour(QRgb c) {
  return "rgb(" + std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," +
         std::to_string(qBlue(c)) + ")";
}

struct Comparison {
  int Differing = 0;
  std::string First;  // the first differing pixel, for the failure message
};

// Compares the window's client `area` in `shot` (the window at `frame`) with `expected`,
// leaving out the texts and bars.
inline Comparison Compare(const QImage& shot, QRect frame, const QImage& expected, QRect area) {
  Comparison result;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QPoint client(x, y);
      bool changing = false;
      for (const QRect& r : ChangingBounds) changing = changing || r.contains(client);
      if (changing) continue;
      const QPoint onScreen = frame.topLeft() + client;
      const QRgb seen = shot.valid(onScreen) ? shot.pixel(onScreen) : 0;
      const QRgb wanted = expected.pixel(client);
      if (Near(seen, wanted)) continue;
      if (result.Differing++ == 0)
        result.First = "client (" + std::to_string(x) + "," + std::to_string(y) + ") shows " +
                       Colour(seen) + ", expected " + Colour(wanted);
    }
  }
  return result;
}

class WindowTest : public launchertests::LauncherTest {
 protected:
  std::unique_ptr<XSession> X;
  std::unique_ptr<BackgroundProcess> Launcher;
  // Added to (and removed from) the launcher's environment by StartLauncher.
  std::vector<std::string> ExtraEnv;
  std::vector<std::string> ExtraUnset;
  const QImage Enabled = ExpectedWindow(true);
  const QImage Disabled = ExpectedWindow(false);

  void SetUp() override {
    for (const char* tool : {"Xvfb", "xcompmgr", "openbox", "xdotool"}) {
      const std::string check = std::string("command -v ") + tool + " >/dev/null 2>&1";
      if (std::system(check.c_str()) != 0) GTEST_SKIP() << tool << " is not installed";
    }
    X = std::make_unique<XSession>(Temp / "x");
    WriteStandardGame();
    Serve();
    InstallLauncher();
    Publish(StandardOptions(), launchertests::PublishTime());
  }

  void TearDown() override {
    // The screen as the failure left it, for a look afterwards.
    if (HasFailure() && X) SaveScreenshot(FailureShot());
    if (Launcher) Launcher->Stop();
    Launcher.reset();
    X.reset();
  }

  fs::path FailureShot() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return fs::path(VARNHOLT_BINARY_DIR) / "tests/gui" /
           (std::string(info->test_suite_name()) + "." + info->name() + ".png");
  }

  void SaveScreenshot(const fs::path& file, QRect area = {}) const {
    const QImage shot = X->Screenshot();
    if (shot.isNull()) return;
    fs::create_directories(file.parent_path());
    if ((area.isNull() ? shot : shot.copy(area)).save(QString::fromStdString(file.string()), "PNG"))
      std::cerr << "screenshot: " << file.string() << "\n";
  }

  std::string LauncherOutput() const {
    return "--- stdout ---\n" + ReadFile(Temp / "launcher.out") + "--- stderr ---\n" +
           ReadFile(Temp / "launcher.err");
  }

  // Starts the installed launcher as a player would (no option) on the test's display, with
  // the pointer away from where the window opens, and returns its window's id.
  void StartLauncher(std::string& window) {
    X->MovePointer({2, 2});
    const fs::path runtime = Temp / "runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    SpawnOptions options;
    options.Cwd = Install;
    // The platform as on a desktop (not the offscreen one of the other tests), and a session
    // bus address that leads nowhere, so nothing outside the test is reached or started.
    options.Unset = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
    options.Env = {"DISPLAY=" + X->Display(), "XDG_RUNTIME_DIR=" + runtime.string(),
                   "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime / "no-bus").string()};
    options.Env.insert(options.Env.end(), ExtraEnv.begin(), ExtraEnv.end());
    options.Unset.insert(options.Unset.end(), ExtraUnset.begin(), ExtraUnset.end());
    options.Output = Temp / "launcher.out";
    options.Errors = Temp / "launcher.err";
    Launcher = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{(Install / LauncherName).string()}, options);

    const auto deadline = Clock::now() + 20s;
    for (;;) {
      const std::vector<std::string> found = X->VisibleWindows("Varnholt Updater");
      if (!found.empty()) {
        window = found.front();
        return;
      }
      if (!Launcher->Running())
        FAIL() << "the launcher ended without a window, exit code " << *Launcher->WaitForExit(0ms)
               << "\n"
               << LauncherOutput();
      if (Clock::now() >= deadline) {
        std::string names;
        for (const std::string& w : X->VisibleWindowsOf(Launcher->Pid()))
          names += " \"" + X->WindowName(w) + "\"";
        FAIL() << "no window named \"Varnholt Updater\" within 20 s; the launcher's windows:"
               << names << "\n"
               << LauncherOutput();
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  // Waits until the Start and full-check buttons show their enabled pictures (the end of the
  // run) and returns the screenshot that shows it. Fails at once when the launcher ends or
  // opens a second window (a message box).
  void WaitForRunEnd(const std::string& window, QImage& shot) {
    const auto deadline = Clock::now() + 30s;
    for (;;) {
      if (!Launcher->Running())
        FAIL() << "the launcher ended during the run, exit code " << *Launcher->WaitForExit(0ms)
               << "\n"
               << LauncherOutput();
      for (const std::string& w : X->VisibleWindowsOf(Launcher->Pid()))
        if (w != window) FAIL() << "the launcher shows a box: \"" << X->WindowName(w) << "\"";
      shot = X->Screenshot();
      const QRect frame = X->WindowGeometry(window);
      const Comparison start = Compare(shot, frame, Enabled, StartBounds);
      const Comparison check = Compare(shot, frame, Enabled, FullCheckBounds);
      if (start.Differing == 0 && check.Differing == 0) return;
      if (Clock::now() >= deadline)
        FAIL() << "the buttons do not show their enabled pictures within 30 s: Start "
               << start.First << "; full check " << check.First << "\n"
               << LauncherOutput();
      std::this_thread::sleep_for(100ms);
    }
  }
};

}  // namespace guitests
