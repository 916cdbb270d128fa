// The launcher's window on a real X server with a compositor and a window manager, driven with
// synthetic input and judged from screenshots: the window that opens without --console, its
// title, size and place, its translucent edges over the desktop, the update run to its end on
// the window's own controls, which presses move the window, and its end when the window manager
// closes it.
//
// With VARNHOLT_WINDOW_SCREENSHOT=FILE the first test also writes the window at the end of its
// run, on the desktop, as a PNG to FILE (scripts/screenshot.sh).

#include "WindowFixture.h"

namespace guitests {
namespace {

TEST_F(WindowTest, OpensOnTheDesktopAndRunsTheUpdateToItsEnd) {
  std::string window;
  ASSERT_NO_FATAL_FAILURE(StartLauncher(window));

  EXPECT_EQ(X->WindowName(window), "Varnholt Updater ");
  const QRect frame = X->WindowGeometry(window);
  EXPECT_EQ(frame.size(), WindowSize);
  // Centred (to a pixel: an odd leftover may go either way).
  const QPoint centred((XSession::ScreenSize.width() - WindowSize.width()) / 2,
                       (XSession::ScreenSize.height() - WindowSize.height()) / 2);
  EXPECT_LE((frame.topLeft() - centred).manhattanLength(), 2)
      << "at " << frame.x() << "," << frame.y();

  QImage shot;
  ASSERT_NO_FATAL_FAILURE(WaitForRunEnd(window, shot));
  // The pictures did change: the disabled look differs from the enabled one.
  EXPECT_GT(Compare(shot, frame, Disabled, StartBounds).Differing, 0);

  // Fully transparent corners show the desktop; opaque pixels show the picture, not the
  // desktop; the soft edge between them is a blend of both.
  const QRgb desktop = XSession::DesktopColour.rgb();
  for (const QPoint corner : {QPoint(0, 0), QPoint(1043, 0), QPoint(0, 659), QPoint(1043, 659)})
    EXPECT_PRED2(Near, shot.pixel(frame.topLeft() + corner), desktop)
        << "corner " << corner.x() << "," << corner.y() << ": "
        << Colour(shot.pixel(frame.topLeft() + corner));
  const QPoint opaque(8, 8), soft(5, 5);  // alpha 255 and 202 in the background picture
  EXPECT_FALSE(Near(shot.pixel(frame.topLeft() + opaque), desktop));
  EXPECT_PRED2(Near, shot.pixel(frame.topLeft() + opaque), Enabled.pixel(opaque));
  EXPECT_PRED2(Near, shot.pixel(frame.topLeft() + soft), Enabled.pixel(soft))
      << Colour(shot.pixel(frame.topLeft() + soft));
  // And so does every other pixel but the texts' and bars'.
  const Comparison whole = Compare(shot, frame, Enabled, QRect(QPoint(0, 0), WindowSize));
  EXPECT_EQ(whole.Differing, 0) << whole.First;

  ExpectInstallationEqualsGame();
  EXPECT_EQ(StoredTimestamp(), NewestListedTimestamp());

  if (const char* file = std::getenv("VARNHOLT_WINDOW_SCREENSHOT"); file && *file)
    SaveScreenshot(file, frame.adjusted(-24, -24, 24, 24));

  // Closed by the window manager: the process ends, with exit code 0, and it was the window
  // that ran, not the console (which writes its status lines to standard output).
  X->Xdotool({"windowactivate", "--sync", window});
  X->Key("alt+F4");
  const std::optional<int> exitCode = Launcher->WaitForExit(10s);
  ASSERT_TRUE(exitCode) << "still running 10 s after Alt+F4";
  EXPECT_EQ(*exitCode, 0) << LauncherOutput();
  EXPECT_EQ(ReadFile(Temp / "launcher.out"), "");
}

struct DragCase {
  const char* Where;
  QPoint Press;  // client pixels
  QPoint By;
  bool Moves;
};

TEST_F(WindowTest, OnlyTheDragAreasMoveTheWindow) {
  std::string window;
  ASSERT_NO_FATAL_FAILURE(StartLauncher(window));
  QImage shot;
  ASSERT_NO_FATAL_FAILURE(WaitForRunEnd(window, shot));

  const DragCase cases[] = {
      {"the status line", {300, 606}, {60, 40}, true},
      {"the full-check button", {106, 584}, {60, 40}, false},
      {"the news panel's place (hidden)", {512, 294}, {60, 40}, false},
      {"the picture where no control is", {600, 30}, {-90, -30}, true},
  };
  for (const DragCase& c : cases) {
    SCOPED_TRACE(c.Where);
    const QRect before = X->WindowGeometry(window);
    const QPoint from = before.topLeft() + c.Press;
    const QPoint to = from + c.By;
    X->MovePointer(from);
    X->Press();
    std::this_thread::sleep_for(100ms);
    constexpr int Steps = 5;
    for (int i = 1; i <= Steps; ++i) {
      X->MovePointer(from + c.By * i / Steps);
      std::this_thread::sleep_for(30ms);
    }
    // A system move begins when the window manager has taken the pointer, which may be after
    // the moves above on a busy machine; each further motion then puts the window where the
    // pointer says. So the button stays down, the pointer nudged, until the window is there
    // (or, where it must not move, for half a second).
    const QRect expected = c.Moves ? before.translated(c.By) : before;
    const auto deadline = Clock::now() + (c.Moves ? 5000ms : 500ms);
    while (!(c.Moves && X->WindowGeometry(window) == expected) && Clock::now() < deadline) {
      X->MovePointer(to + QPoint(1, 1));
      std::this_thread::sleep_for(50ms);
      X->MovePointer(to);
      std::this_thread::sleep_for(50ms);
    }
    X->Release();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(X->WindowGeometry(window).topLeft(), expected.topLeft());
    X->MovePointer({2, 2});
  }

  // The screen shows the window where the window manager says it is.
  const QRect frame = X->WindowGeometry(window);
  Comparison whole;
  for (const auto deadline = Clock::now() + 5s;;) {
    whole = Compare(X->Screenshot(), frame, Enabled, QRect(QPoint(0, 0), WindowSize));
    if (whole.Differing == 0 || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(whole.Differing, 0) << whole.First;
}

}  // namespace
}  // namespace guitests
