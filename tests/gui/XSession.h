#pragma once
// A private X display for window tests: Xvfb on a free display number with its framebuffer in a
// file, the desktop painted one known colour, xcompmgr as the compositor and openbox as the
// window manager. Screenshots are read from the framebuffer file, so they show what the screen
// shows (the compositor's blend of translucent windows), not a window's own pixels. Input is
// xdotool's. Every process started here ends with its owner object, and with the test program
// if that dies first.

#include <sys/types.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace guitests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct SpawnOptions {
  fs::path Cwd;                    // empty: the current folder
  std::vector<std::string> Env;    // "NAME=VALUE", added or replacing
  std::vector<std::string> Unset;  // names removed from the environment
  fs::path Output;                 // standard output goes here (empty: /dev/null)
  fs::path Errors;                 // standard error goes here (empty: with the output)
  int Fd3 = -1;                    // passed to the program as its descriptor 3
};

// A program in the background, in a process group of its own; it gets SIGKILL when the thread
// that started it ends (the test program dying included).
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& args, const SpawnOptions& options);
  // Ends the process group if it is still there: SIGTERM, SIGKILL after a short grace.
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t Pid() const { return ProcessId; }
  const std::string& Name() const { return ProgramName; }
  // The exit code once the process has ended within `limit` (-1: ended by a signal), else
  // nothing.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit);
  bool Running() { return !WaitForExit(0ms); }
  void Stop();

 private:
  pid_t ProcessId = -1;
  std::string ProgramName;
  std::optional<int> ExitCode;
};

class XSession {
 public:
  static constexpr QSize ScreenSize{1280, 800};
  // The desktop's colour, behind every window.
  static inline const QColor DesktopColour{0x3a, 0x5f, 0x7d};

  // Starts everything in `folder` (created); throws std::runtime_error with the programs' logs
  // when one of them does not come up within a few seconds.
  explicit XSession(const fs::path& folder);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // ":N"
  const std::string& Display() const { return DisplayName; }

  // The screen as shown, RGB32; a null image when the framebuffer cannot be read.
  QImage Screenshot() const;

  // Runs xdotool with `args` on this display; throws when it fails.
  std::string Xdotool(const std::vector<std::string>& args) const;
  // The ids of the visible windows whose name matches `pattern` (xdotool's regular expression)
  // or, with `pid`, of the visible windows of that process.
  std::vector<std::string> VisibleWindows(const std::string& pattern) const;
  std::vector<std::string> VisibleWindowsOf(pid_t pid) const;
  std::string WindowName(const std::string& window) const;
  // The window's client area in screen pixels.
  QRect WindowGeometry(const std::string& window) const;
  void MovePointer(QPoint to) const;
  // The left mouse button.
  void Press() const;
  void Release() const;
  // Sends a key chord (xdotool's names, e.g. "alt+F4") to the focused window.
  void Key(const std::string& chord) const;

 private:
  void PaintDesktop();
  void WaitFor(const char* what, BackgroundProcess& process, const fs::path& log,
               bool (XSession::*ready)() const);
  bool CompositorRunning() const;
  bool WindowManagerRunning() const;

  fs::path Folder;
  std::string DisplayName;
  fs::path FramebufferFile;
  std::vector<std::unique_ptr<BackgroundProcess>> Programs;  // ended in reverse order
  xcb_connection_t* Connection = nullptr;                    // holds the desktop's pixmap
};

}  // namespace guitests
