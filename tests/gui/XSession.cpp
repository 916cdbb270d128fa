/*
 * Starts and stops background programs and runs a private X display on which window tests can read
 * screenshots and send input. BackgroundProcess forks a child into its own process group with a
 * prepared environment and redirected descriptors. Stopping it waits, then sends SIGTERM and then
 * SIGKILL to the whole group. XSession starts Xvfb first, learns its display number through a
 * pipe, connects with xcb to paint the desktop, then starts xcompmgr and openbox and waits for
 * each to announce itself. Screenshots decode the framebuffer file Xvfb keeps; window queries and
 * input are xdotool runs with DISPLAY set.
 */
#include "XSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "launcher/LauncherFixture.h"

// The test program's own environment, which the child's environment is built from.
extern char** environ;

namespace guitests {

namespace {

using Clock = std::chrono::steady_clock;

// The full path of `name` as PATH finds it, or "" when it is not there.
std::string FindProgram(const std::string& name) {
  // A name with a slash is taken as a path as it stands and is not checked.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  // An empty PATH entry means the current folder, so "PATH=:/usr/bin" tries "./name" before
  // "/usr/bin/name".
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// The end of a log for error messages, at most its last 2000 bytes; a missing log gives "".
std::string Tail(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// With only_if_exists 0 the server creates the atom when needed; a failed request gives
// XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// The first screen's root; Xvfb is started with screen 0 only.
xcb_window_t Root(xcb_connection_t* connection) {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// Most significant byte first: 00 00 01 00 gives 256.
uint32_t BigEndian32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The 8-bit value of `pixel` under a colour mask of 8 bits.
int Channel(uint32_t pixel, uint32_t mask) {
  // A zero mask would make the shift loop below endless, so it gives 0. Otherwise the mask is
  // shifted down to its lowest set bit: mask 0x00ff00 gives shift 8, so pixel 0x123456 yields
  // 0x34.
  if (mask == 0) return 0;
  int shift = 0;
  while (!(mask & 1u)) {
    mask >>= 1;
    ++shift;
  }
  return static_cast<int>((pixel >> shift) & mask);
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& args,
                                     const SpawnOptions& options)
    : ProgramName(args.at(0)) {
  // The program is resolved before fork, so the child's execve needs no search.
  const std::string program = FindProgram(args[0]);
  if (program.empty()) throw std::runtime_error(args[0] + " is not installed");

  // Everything the child needs is made before fork: it may only call async-signal-safe
  // functions afterwards.
  std::vector<std::string> envStrings;
  // An entry is dropped when its name (the text before '=') is in Unset or is set again by Env;
  // Env is then appended, so each name appears once and Env's value wins.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const std::string& u : options.Unset) drop = drop || u == name;
    for (const std::string& x : options.Env) drop = drop || x.rfind(name + "=", 0) == 0;
    if (!drop) envStrings.push_back(entry);
  }
  envStrings.insert(envStrings.end(), options.Env.begin(), options.Env.end());
  // argv and envp point into these local copies, which the child inherits intact up to execve.
  std::vector<std::string> argStrings = args;
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = options.Cwd.string();
  const std::string output = options.Output.empty() ? "/dev/null" : options.Output.string();
  const std::string errors = options.Errors.string();
  const int fd3 = options.Fd3;

  // Taken before fork so the child can tell whether the parent had already died before
  // PR_SET_PDEATHSIG took effect.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child and the parent both call setpgid, so the group exists whichever of them runs first,
  // and kill(-pid) later reaches the program and its own children.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // Any failure before execve ends the child with 127, which WaitForExit then reports as the
    // exit code.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int err =
        errors.empty() ? out : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // dup2 onto the same number would leave close-on-exec set (the pipe from pipe2 has it), so the
    // flag is cleared with fcntl; a descriptor under another number is copied to 3, and the copy
    // does not carry the flag.
    if (fd3 == 3)
      ::fcntl(3, F_SETFD, 0);
    else if (fd3 >= 0)
      ::dup2(fd3, 3);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ProcessId = pid;
}

BackgroundProcess::~BackgroundProcess() {
  Stop();
}

// Polls waitpid without blocking every 10 ms until `limit`; a 0 limit checks once. The code is
// kept in ExitCode, because a reaped child cannot be waited for again.
std::optional<int> BackgroundProcess::WaitForExit(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!ExitCode) {
    int status = 0;
    const pid_t done = ::waitpid(ProcessId, &status, WNOHANG);
    if (done == ProcessId || (done < 0 && errno == ECHILD)) {
      // A process ended by a signal, or one already reaped elsewhere (ECHILD), gives -1.
      ExitCode = done == ProcessId && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  return ExitCode;
}

void BackgroundProcess::Stop() {
  if (ProcessId < 0) return;
  // A process already ended gets no SIGTERM; otherwise the group gets 2 s after SIGTERM, then
  // SIGKILL and up to 5 s more.
  if (!WaitForExit(0ms)) {
    ::kill(-ProcessId, SIGTERM);
    if (!WaitForExit(2000ms)) {
      ::kill(-ProcessId, SIGKILL);
      WaitForExit(5000ms);
    }
  }
  // Whatever the program left in its group goes too.
  ::kill(-ProcessId, SIGKILL);
}

XSession::XSession(const fs::path& folder) : Folder(folder) {
  fs::create_directories(Folder / "framebuffer");
  fs::create_directories(Folder / "config");

  // Xvfb picks a free display number itself and writes it to descriptor 3.
  int pipeFds[2];
  // O_CLOEXEC keeps both ends out of every child; Xvfb receives the write end only through the Fd3
  // copy as descriptor 3.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  SpawnOptions xvfb;
  xvfb.Output = Folder / "Xvfb.log";
  xvfb.Fd3 = pipeFds[1];
  const std::string screen =
      std::to_string(ScreenSize.width()) + "x" + std::to_string(ScreenSize.height()) + "x24";
  // A failed spawn closes both ends before the exception goes on.
  try {
    Programs.push_back(std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-fbdir",
                                 (Folder / "framebuffer").string(), "-nolisten", "tcp", "-noreset"},
        xvfb));
  } catch (...) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    throw;
  }
  ::close(pipeFds[1]);
  // With the parent's write end closed, an Xvfb that dies gives end of file instead of an endless
  // wait. Reading goes on until a newline: "5\n" makes the display ":5".
  std::string number;
  const auto deadline = Clock::now() + 10s;
  while (number.empty() || number.back() != '\n') {
    pollfd p{pipeFds[0], POLLIN, 0};
    // Each poll waits at most 100 ms, so the 10 s deadline is checked; a poll error ends the wait.
    if (Clock::now() >= deadline || ::poll(&p, 1, 100) < 0) break;
    if (!(p.revents & (POLLIN | POLLHUP))) continue;
    char buffer[32];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  if (number.empty() || number.back() != '\n')
    throw std::runtime_error("Xvfb did not start:\n" + Tail(Folder / "Xvfb.log"));
  number.pop_back();
  DisplayName = ":" + number;
  FramebufferFile = Folder / "framebuffer/Xvfb_screen0";

  // The connection needs the display number and is used by PaintDesktop and both readiness checks
  // below.
  Connection = xcb_connect(DisplayName.c_str(), nullptr);
  if (xcb_connection_has_error(Connection))
    throw std::runtime_error("cannot connect to Xvfb on " + DisplayName);
  PaintDesktop();

  // Both programs share this environment; only the log changes between them.
  SpawnOptions x;
  x.Env = {"DISPLAY=" + DisplayName, "XDG_CONFIG_HOME=" + (Folder / "config").string()};
  x.Output = Folder / "xcompmgr.log";
  Programs.push_back(std::make_unique<BackgroundProcess>(std::vector<std::string>{"xcompmgr"}, x));
  WaitFor("xcompmgr", *Programs.back(), x.Output, &XSession::CompositorRunning);
  x.Output = Folder / "openbox.log";
  Programs.push_back(
      std::make_unique<BackgroundProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, x));
  WaitFor("openbox", *Programs.back(), x.Output, &XSession::WindowManagerRunning);
}

// Popping down to one entry stops openbox, then xcompmgr, while the server is still up; the
// connection is closed before Xvfb, the first entry, goes.
XSession::~XSession() {
  // The window manager and the compositor first, then the server.
  while (Programs.size() > 1) Programs.pop_back();
  if (Connection) xcb_disconnect(Connection);
  Programs.clear();
}

// A one-pixel pixmap of the desktop's colour as the root window's background, announced in
// _XROOTPMAP_ID so that the compositor paints it too (without it xcompmgr paints grey). The
// pixmap lives as long as the connection.
void XSession::PaintDesktop() {
  // xcb requests are only queued, so the order below matters: the pixmap is filled before it
  // becomes the root's background.
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(Connection)).data;
  const xcb_pixmap_t pixmap = xcb_generate_id(Connection);
  xcb_create_pixmap(Connection, screen->root_depth, pixmap, screen->root, 1, 1);
  const xcb_gcontext_t gc = xcb_generate_id(Connection);
  const uint32_t pixel = DesktopColour.rgb() & 0xffffffu;  // 24-bit TrueColor: 0xRRGGBB
  xcb_create_gc(Connection, gc, pixmap, XCB_GC_FOREGROUND, &pixel);
  const xcb_rectangle_t all{0, 0, 1, 1};
  xcb_poly_fill_rectangle(Connection, pixmap, gc, 1, &all);
  xcb_free_gc(Connection, gc);
  xcb_change_window_attributes(Connection, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
  // A width and height of 0 clear the whole root, so it repaints with the new background at once.
  xcb_clear_area(Connection, 0, screen->root, 0, 0, 0, 0);
  xcb_change_property(Connection, XCB_PROP_MODE_REPLACE, screen->root,
                      Atom(Connection, "_XROOTPMAP_ID"), XCB_ATOM_PIXMAP, 32, 1, &pixmap);
  // The reply forces a round trip, so every queued request has reached the server before the
  // compositor starts.
  std::free(xcb_get_input_focus_reply(Connection, xcb_get_input_focus(Connection), nullptr));
}

// Checks `ready` every 20 ms; throws with the log's tail at once if the program ends, or after 10
// s.
void XSession::WaitFor(const char* what, BackgroundProcess& process, const fs::path& log,
                       bool (XSession::*ready)() const) {
  const auto deadline = Clock::now() + 10s;
  while (!(this->*ready)()) {
    if (!process.Running() || Clock::now() >= deadline)
      throw std::runtime_error(std::string(what) + " did not start on " + DisplayName + ":\n" +
                               Tail(log));
    std::this_thread::sleep_for(20ms);
  }
}

// A running compositor owns the _NET_WM_CM_S0 selection for screen 0.
bool XSession::CompositorRunning() const {
  xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
      Connection, xcb_get_selection_owner(Connection, Atom(Connection, "_NET_WM_CM_S0")), nullptr);
  const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
  std::free(reply);
  return owned;
}

// openbox sets this root property to a window id, one 32-bit value, hence 4 bytes.
bool XSession::WindowManagerRunning() const {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      Connection,
      xcb_get_property(Connection, 0, Root(Connection),
                       Atom(Connection, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
      nullptr);
  const bool set = reply && xcb_get_property_value_length(reply) == 4;
  std::free(reply);
  return set;
}

// The framebuffer file is an XWD image: a big-endian header, a colour map, then the pixels in
// the server's byte order.
QImage XSession::Screenshot() const {
  // The whole file is read on each call; a missing file reads as empty and gives a null image.
  std::ifstream in(FramebufferFile, std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  constexpr size_t HeaderFields = 25;
  if (file.size() < HeaderFields * 4) return {};
  const auto field = [bytes](int i) { return BigEndian32(bytes + 4 * i); };
  const uint32_t headerSize = field(0);
  const uint32_t width = field(4);
  const uint32_t height = field(5);
  // Field 7 is the byte order, 0 meaning least significant byte first.
  const bool lsbFirst = field(7) == 0;
  const uint32_t bitsPerPixel = field(11);
  const uint32_t bytesPerLine = field(12);
  const uint32_t masks[3] = {field(14), field(15), field(16)};
  const uint32_t colours = field(19);
  // Pixels follow the header and a colour map of 12 bytes per entry: a 104-byte header with 256
  // entries gives offset 3176.
  const size_t offset = size_t{headerSize} + size_t{colours} * 12;
  // Only 32-bit pixels are decoded, and a file too short for every row gives a null image.
  if (bitsPerPixel != 32 || file.size() < offset + size_t{bytesPerLine} * height) return {};

  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
  for (uint32_t y = 0; y < height; ++y) {
    // Rows are bytesPerLine apart, which may be more than 4 × width.
    const unsigned char* row = bytes + offset + size_t{y} * bytesPerLine;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = row + 4 * x;
      const uint32_t pixel =
          lsbFirst ? uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]
                   : BigEndian32(p);
      // Each mask gives one channel; the 24-bit screen is assumed to have 8-bit masks.
      out[x] = qRgb(Channel(pixel, masks[0]), Channel(pixel, masks[1]), Channel(pixel, masks[2]));
    }
  }
  return image;
}

// Each call is a separate xdotool run limited to 20 s; a nonzero exit throws with the run's
// description.
std::string XSession::Xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> command = {"xdotool"};
  command.insert(command.end(), args.begin(), args.end());
  const launchertests::ProcessResult run =
      launchertests::RunProgram(command, {}, {"DISPLAY=" + DisplayName}, 20s);
  if (run.ExitCode != 0) throw std::runtime_error("xdotool failed: " + run.Describe());
  return run.Out;
}

namespace {
// A nonzero exit, xdotool's 1 for no match included, gives an empty list instead of throwing.
std::vector<std::string> Lines(const launchertests::ProcessResult& run) {
  return run.ExitCode == 0 ? run.OutLines() : std::vector<std::string>();
}
}  // namespace

std::vector<std::string> XSession::VisibleWindows(const std::string& pattern) const {
  // Exit code 1: nothing found.
  return Lines(launchertests::RunProgram({"xdotool", "search", "--onlyvisible", "--name", pattern},
                                         {}, {"DISPLAY=" + DisplayName}, 20s));
}

// The same search matched by process id; each id is one output line.
std::vector<std::string> XSession::VisibleWindowsOf(pid_t pid) const {
  return Lines(launchertests::RunProgram(
      {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, {},
      {"DISPLAY=" + DisplayName}, 20s));
}

// xdotool ends the name with a newline, which is dropped.
std::string XSession::WindowName(const std::string& window) const {
  std::string name = Xdotool({"getwindowname", window});
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

QRect XSession::WindowGeometry(const std::string& window) const {
  // X=.., Y=.., WIDTH=.., HEIGHT=.. lines
  std::stringstream lines(Xdotool({"getwindowgeometry", "--shell", window}));
  int x = 0, y = 0, w = 0, h = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // atoi gives 0 for a value it cannot read, and a missing key keeps its 0; other keys such as
    // SCREEN are ignored.
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") x = value;
    if (key == "Y") y = value;
    if (key == "WIDTH") w = value;
    if (key == "HEIGHT") h = value;
  }
  return QRect(x, y, w, h);
}

// Press and Release act where the pointer is and are separate, so a caller can pause between them.
void XSession::Press() const {
  Xdotool({"mousedown", "1"});
}

void XSession::Release() const {
  Xdotool({"mouseup", "1"});
}

// `to` is in screen pixels, not client pixels.
void XSession::MovePointer(QPoint to) const {
  Xdotool({"mousemove", std::to_string(to.x()), std::to_string(to.y())});
}

// The chord goes to whichever window has the focus.
void XSession::Key(const std::string& chord) const {
  Xdotool({"key", chord});
}

}  // namespace guitests
