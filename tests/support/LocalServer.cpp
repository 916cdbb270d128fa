/*
 * Runs PHP's built-in server as a child process on a port that FreePort picks, then polls Accepts
 * until the server answers. The whole start is retried up to five times, because the port can be
 * taken between FreePort's check and PHP's bind. The child's pid is kept in Pid; Stop and the
 * destructor end it with SIGTERM and reap it, and Pid of -1 marks "no server".
 */
#include "support/LocalServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {

// Binding to port 0 makes the kernel choose a free port, and getsockname reads which one. The
// socket is closed before returning, so the port is free only at that moment and another process
// may take it before the caller binds.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // sin_port is in network byte order; ntohs turns it into the plain port number.
  return ntohs(addr.sin_port);
}

// A successful connect means something is listening; the socket is closed either way, so each
// probe costs one short connection.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

LocalServer::LocalServer(const std::filesystem::path& docroot,
                         const std::filesystem::path& router) {
  // The loop stops as soon as one attempt sets Pid, so a server that starts on the first try is
  // started only once.
  for (int attempt = 0; attempt < 5 && Pid < 0; ++attempt) {
    ServerPort = FreePort();
    const std::string listen = "127.0.0.1:" + std::to_string(ServerPort);
    std::vector<std::string> args = {"php",  "-d", "display_errors=stderr", "-S",
                                     listen, "-t", docroot.string()};
    if (!router.empty()) args.push_back(router.string());
    const pid_t pid = ::fork();
    // In the child, stdin, stdout and stderr all go to /dev/null, so the server's request log and
    // errors never mix with the test's output.
    if (pid == 0) {
      const int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      std::vector<char*> argv;
      // argv points into `args`, which stays alive in the child until execvp replaces the process;
      // the list must end with a null pointer.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("php", argv.data());
      ::_exit(127);
    }
    // Only the parent reaches this line: the child either becomes php or leaves through
    // _exit(127).
    if (pid < 0) throw std::runtime_error("fork failed");
    // Each attempt waits up to 10 seconds, checking every 20 ms, so five failed attempts take at
    // most about 50 seconds before the throw below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool up = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Accepts(ServerPort)) {
        up = true;
        break;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // died: port taken, try another
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A server that never accepted is killed and reaped, so no zombie or stray server is left
    // before the next attempt.
    if (up) {
      Pid = pid;
    } else {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Reached when all five attempts failed, for example when php is not on PATH and every child
  // exits at once with 127.
  if (Pid < 0)
    throw std::runtime_error("PHP's built-in server did not start (is php-cli installed?)");
}

LocalServer::~LocalServer() {
  Stop();
}

// Setting Pid back to -1 makes a second call, such as the destructor after an explicit Stop, do
// nothing.
void LocalServer::Stop() {
  if (Pid < 0) return;
  ::kill(Pid, SIGTERM);
  ::waitpid(Pid, nullptr, 0);
  Pid = -1;
}

std::string LocalServer::BaseUrl() const {
  // The trailing "/" lets tests append a relative path straight after it.
  return "http://127.0.0.1:" + std::to_string(ServerPort) + "/";
}

}  // namespace testsupport
