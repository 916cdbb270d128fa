// The windowed front end: the Qt application around the launcher's window.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QMetaObject>
#include <cstdlib>
#include <string>

#include "Platform/Application.h"
#include "Platform/Qt/QtMessageBox.h"
#include "Platform/Qt/QtWindowThread.h"
#include "Units/MainWnd/MainWnd.h"
#include "Units/Misc.h"

namespace {

// Terminate ends the event loop; posted, so any thread may ask.
class WindowApplication : public Platform::IApplication {
 public:
  void Terminate() override {
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  }
};

bool WaylandReachable() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (!display || !*display) return false;
  std::string path = display;
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

bool X11Reachable() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool ok = connection && xcb_connection_has_error(connection) == 0;
  if (connection) xcb_disconnect(connection);
  return ok;
}

}  // namespace

bool DisplayReachable() {
  return WaylandReachable() || X11Reachable();
}

int RunWindow(int& argc, char** argv, bool fullCheck) {
  // The news panel draws in software unless the user asks otherwise: an OpenGL child would make
  // every frame of the window an OpenGL composition of the whole window, which on a machine
  // without a fast GPU costs more than the update itself.
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  // Nothing else in the window draws with OpenGL, and the news panel's browser runs without it
  // on the software backend; without this, opening the X connection loads the OpenGL driver
  // (with Mesa's software renderer, its compiler: some 50 MB of memory and a slower start).
  if (qgetenv("QT_QUICK_BACKEND") == "software" &&
      qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
    qputenv("QT_XCB_GL_INTEGRATION", "none");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  // The X11 window class, which docks match against the desktop entry's StartupWMClass.
  QCoreApplication::setApplicationName(QString::fromLatin1(DesktopId));
  // The desktop entry of the same name gives the window its icon, its dock group and the
  // taskbar progress.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopId));
  // No application display name: Qt would append it to every window title ("Varnholt Updater
  // — Varnholt", "Failure — Varnholt"), and the titles are the form's and the boxes' own.

  Platform::QtWindowThread windowThread;
  Platform::QtMessageBoxService boxes(windowThread);
  Platform::SetMessageBoxService(&boxes);
  WindowApplication application;
  Platform::SetApplication(&application);

  int code = 0;
  {
    TMainForm form(windowThread);
    form.FormCreate(fullCheck);
    form.show();
    code = app.exec();
  }
  Platform::SetApplication(nullptr);
  Platform::SetMessageBoxService(nullptr);
  return code;
}
