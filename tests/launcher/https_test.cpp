// The launcher over HTTPS: a TLS front (socat) with a certificate for 127.0.0.1 from a test
// authority made for the test, before the update server. The launcher trusts the authority only
// inside a private mount namespace in which a folder holding just that authority is mounted over
// /etc/ssl/certs; the machine's trust store is never changed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "LauncherFixture.h"

extern char** environ;

namespace launchertests {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

bool OnPath(const std::string& program) {
  return RunProgram({"sh", "-c", "command -v \"$0\" >/dev/null", program}).ExitCode == 0;
}

// Runs `args` as a process group of its own, output to `log`, without waiting for it.
pid_t StartBackground(const std::vector<std::string>& args, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

class HttpsTest : public LauncherTest {
 protected:
  const fs::path Pki = Temp / "pki";
  // What the launcher sees as /etc/ssl/certs in the accepting run.
  const fs::path TrustedCerts = Temp / "trusted-certs";
  pid_t Front = -1;
  int FrontPort = 0;

  void SetUp() override {
    for (const char* tool : {"openssl", "socat", "unshare"})
      ASSERT_TRUE(OnPath(tool)) << tool << " is missing: run scripts/setup.sh";
    ASSERT_NO_FATAL_FAILURE(MakeCertificates());
    WriteStandardGame();
    Serve();
    Publish(StandardOptions(), PublishTime());
    ASSERT_NO_FATAL_FAILURE(StartFront());
    MakeLauncher(Install / LauncherName, "https://127.0.0.1:" + std::to_string(FrontPort) + "/");
  }

  void TearDown() override {
    if (Front > 0) {
      ::kill(-Front, SIGTERM);
      ::waitpid(Front, nullptr, 0);
    }
  }

  static void Run(const std::vector<std::string>& args, const fs::path& cwd) {
    const ProcessResult run = RunProgram(args, cwd);
    ASSERT_EQ(run.ExitCode, 0) << args[0] << " " << args[1] << ": " << run.Describe();
  }

  // A test authority and a server certificate for IP 127.0.0.1 signed by it.
  void MakeCertificates() {
    fs::create_directories(Pki);
    const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca = {"openssl", "req", "-x509"};
    ca.insert(ca.end(), ecKey.begin(), ecKey.end());
    ca.insert(ca.end(),
              {"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj",
               "/CN=Varnholt Test Authority", "-addext", "basicConstraints=critical,CA:TRUE",
               "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    ASSERT_NO_FATAL_FAILURE(Run(ca, Pki));
    std::vector<std::string> request = {"openssl", "req"};
    request.insert(request.end(), ecKey.begin(), ecKey.end());
    request.insert(request.end(),
                   {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
    ASSERT_NO_FATAL_FAILURE(Run(request, Pki));
    WriteFile(Pki / "server.ext",
              "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
              "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    ASSERT_NO_FATAL_FAILURE(
        Run({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
             "-set_serial", "1", "-days", "2", "-extfile", "server.ext", "-out", "server.crt"},
            Pki));
    WriteFile(Pki / "server.pem", ReadFile(Pki / "server.crt") + ReadFile(Pki / "server.key"));

    // The trust folder: the bundle that libcurl reads and the hashed link that OpenSSL's
    // folder lookup uses.
    fs::create_directories(TrustedCerts);
    fs::copy_file(Pki / "ca.crt", TrustedCerts / "ca-certificates.crt");
    const ProcessResult hash =
        RunProgram({"openssl", "x509", "-hash", "-noout", "-in", (Pki / "ca.crt").string()});
    ASSERT_EQ(hash.ExitCode, 0) << hash.Describe();
    const std::string name = hash.Out.substr(0, hash.Out.find('\n')) + ".0";
    fs::create_symlink("ca-certificates.crt", TrustedCerts / name);
  }

  // socat on a free port of 127.0.0.1: TLS with the server certificate, each connection
  // passed on to the update server. Another port is tried when the chosen one was taken.
  void StartFront() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      FrontPort = testsupport::FreePort();
      Front = StartBackground(
          {"socat",
           "OPENSSL-LISTEN:" + std::to_string(FrontPort) +
               ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" + (Pki / "server.pem").string(),
           "TCP:127.0.0.1:" + std::to_string(Http->Port())},
          Temp / "socat.log");
      ASSERT_GT(Front, 0);
      for (int i = 0; i < 500 && Front > 0; ++i) {
        if (testsupport::Accepts(FrontPort)) return;
        if (::waitpid(Front, nullptr, WNOHANG) == Front) Front = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (Front > 0) break;  // running, but not accepting
    }
    FAIL() << "the TLS front did not start: " << ReadFile(Temp / "socat.log");
  }

  // The launcher in a private mount namespace that sees only the test authority as trusted.
  ProcessResult RunTrustingTestAuthority() const {
    return RunProgram({"unshare", "-m", "--propagation", "private", "sh", "-c",
                       "mount --bind \"$VARNHOLT_TRUSTED_CERTS\" /etc/ssl/certs && exec \"$@\"",
                       "sh", (Install / LauncherName).string(), "--console"},
                      Install, {"VARNHOLT_TRUSTED_CERTS=" + TrustedCerts.string()});
  }

  // Why this machine cannot give the launcher a private trust store, or "" when it can. Each
  // step is tried on its own, so that the reason names the step that failed.
  std::string NamespaceProblem() const {
    if (!fs::is_directory("/etc/ssl/certs"))
      return "/etc/ssl/certs does not exist here, so there is nothing to mount the test "
             "authority over (the package ca-certificates makes it)";
    const ProcessResult unshare = RunProgram({"unshare", "-m", "--propagation", "private", "true"});
    if (unshare.ExitCode != 0) {
      const std::string who =
          ::geteuid() == 0
              ? "running as root, but this system does not allow it (a chroot, or a container "
                "or seccomp filter that withholds CAP_SYS_ADMIN)"
              : "it needs root or CAP_SYS_ADMIN, and the test does not run as root";
      return "cannot make a private mount namespace: " + who + "; unshare said: " + unshare.Err;
    }
    const ProcessResult mount =
        RunProgram({"unshare", "-m", "--propagation", "private", "sh", "-c",
                    "mount --bind \"$0\" /etc/ssl/certs", TrustedCerts.string()});
    if (mount.ExitCode != 0)
      return "made a private mount namespace, but cannot bind-mount a folder over "
             "/etc/ssl/certs in it; mount said: " +
             mount.Err;
    return "";
  }
};

TEST_F(HttpsTest, ServerCertifiedByATrustedAuthorityIsAccepted) {
  if (const std::string problem = NamespaceProblem(); !problem.empty())
    GTEST_SKIP() << "the launcher cannot be given a private trust store here: " << problem;

  const ProcessResult run = RunTrustingTestAuthority();

  ASSERT_EQ(run.ExitCode, 0) << run.Describe();
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.LastOutLine(), DownloadComplete);
  ExpectInstallationEqualsGame();
  EXPECT_EQ(StoredTimestamp(), NewestListedTimestamp());
}

TEST_F(HttpsTest, ServerCertifiedByAnUnknownAuthorityIsRefused) {
  const ProcessResult run = RunLauncher();

  EXPECT_EQ(run.ExitCode, 2) << run.Describe();
  EXPECT_EQ(run.ErrLines(), std::vector<std::string>{"Unable to download...: "});
  EXPECT_EQ(run.LastOutLine(), CouldNotUpdate);
  EXPECT_FALSE(fs::exists(Install / "bin"));
}

}  // namespace
}  // namespace launchertests
