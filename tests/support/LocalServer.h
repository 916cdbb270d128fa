#pragma once
// A real HTTP server on 127.0.0.1: PHP's built-in server on a free port, serving a folder
// (and running its PHP scripts), optionally through a router script. Stopped on destruction.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testsupport {

class LocalServer {
 public:
  // Starts the server and waits until it accepts connections. `router` (optional) is a PHP
  // script that sees every request first, as PHP's built-in server runs it.
  explicit LocalServer(const std::filesystem::path& docroot,
                       const std::filesystem::path& router = {});
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int Port() const { return ServerPort; }
  // "http://127.0.0.1:PORT/"
  std::string BaseUrl() const;
  void Stop();

 private:
  pid_t Pid = -1;
  int ServerPort = 0;
};

// A port on 127.0.0.1 that nothing listens on at the moment of the call.
int FreePort();
// True when something on 127.0.0.1 accepts a connection on `port`.
bool Accepts(int port);

}  // namespace testsupport
