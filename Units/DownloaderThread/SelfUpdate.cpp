// Replacing the running launcher with the one that the update list describes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Platform/Application.h"
#include "Platform/Clock.h"
#include "Platform/Files.h"
#include "Platform/MessageBox.h"
#include "Platform/Process.h"
#include "Platform/Text.h"
#include "Units/DownloaderThread/DownloaderThread.h"

namespace {

// `text` as one word for /bin/sh: single-quoted, with every quote inside closed, escaped and
// reopened, so that no character of a name can change what the script does.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// A relative name as a command: "./" in front, so that the shell does not search PATH.
std::string AsCommand(const std::string& relative) {
  return relative.rfind('/', 0) == 0 ? relative : "./" + relative;
}

}  // namespace

std::string UpdateScript(const File& entry, pid_t pid, const std::string& launcherName,
                         bool renameNew, const std::vector<std::string>& arguments) {
  const std::string path = Platform::NativePath(entry.Path);
  std::string script;
  script += "#!/bin/sh\n";
  // The launcher has usually ended by itself already; that is no error to show the player.
  script += "kill " + std::to_string(pid) + " 2>/dev/null\n";
  script += "sleep 2\n";
  script += "rm -f -- " + ShellQuote(launcherName) + "\n";
  if (renameNew) script += "mv -f -- " + ShellQuote(path + ".new") + " " + ShellQuote(path) + "\n";
  script += "chmod +x -- " + ShellQuote(path) + "\n";
  std::string start = ShellQuote(AsCommand(path));
  for (const std::string& argument : arguments) start += " " + ShellQuote(argument);
  script += start + " &\n";
  script += "rm -f -- 'update.sh'\n";
  return script;
}

int SelfUpdate(TDownloaderThread& worker, File launcher) {
  Md5Digest own{};
  // Without a digest of the running launcher (its box has been shown) the run goes on with it.
  if (!FileMD5(Platform::ExePath(), own)) return 0;
  if (own == launcher.Hash) return 0;

  worker.SetStatusIndex(-4);
  worker.SetStatusText(worker.MessageText(4) + launcher.Path);
  worker.Publish();

  std::vector<File> list = {launcher, File()};
  worker.CurrentEntry = &list[0];
  worker.RunTotal = static_cast<uint64_t>(launcher.Size);

  // Folders stay escaped ("%2F") in the launcher's URL.
  worker.RequestUrl = Platform::Utf16ToUtf8(worker.Settings.BaseUrl) +
                      EscapedCopyPath(CurlHandle, launcher.Path) + ".bz2";

  curl_easy_setopt(CurlHandle, CURLOPT_URL, worker.RequestUrl.c_str());
  curl_easy_setopt(CurlHandle, CURLOPT_WRITEDATA, &worker);
  curl_easy_setopt(CurlHandle, CURLOPT_WRITEFUNCTION, UnpackWrite);
  SetStallLimits(CurlHandle);
  worker.SampleTime = Platform::PerformanceCounter();
  const int mismatches = worker.DigestMismatches;
  const CURLcode result = curl_easy_perform(CurlHandle);

  // A transfer that ended before the launcher's stream was complete has not fetched it, and a
  // copy that failed its digest has not been written: neither is put in place or run.
  if (result != CURLE_OK || !worker.CurrentEntry->IsTerminator() ||
      worker.DigestMismatches != mismatches) {
    AbandonOutput(worker);
    worker.SetStatusIndex(3);
    Platform::ShowMessageBox(launcher.Path, u"Unable to download...", Platform::BoxIcon::Error);
    worker.ShowMessage(3);
    worker.Publish();
    worker.CurrentEntry = nullptr;
    return -1;
  }
  worker.CurrentEntry = nullptr;
  curl_easy_cleanup(CurlHandle);
  CurlHandle = nullptr;

  const std::string folder = Platform::ExeFolder();
  struct stat st {};
  const bool renameNew =
      ::lstat((folder + Platform::NativePath(launcher.Path) + ".new").c_str(), &st) == 0;
  const std::string launcherName =
      Platform::Utf16ToUtf8(Platform::ExtractFileName(Platform::Utf8ToUtf16(Platform::ExePath())));
  const std::string script =
      UpdateScript(launcher, ::getpid(), launcherName, renameNew, Platform::LaunchArguments());

  const std::string scriptPath = folder + "update.sh";
  const int fd = ::open(scriptPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0)
    throw EngineError("Cannot create file \"" + scriptPath + "\". " + std::strerror(errno));
  const ssize_t written = ::write(fd, script.data(), script.size());
  ::close(fd);
  if (written != static_cast<ssize_t>(script.size()))
    throw EngineError("Cannot write file \"" + scriptPath + "\". " + std::strerror(errno));

  // The front end learns first that the launcher is ending, so that the script's request to
  // end finds it ready.
  Platform::TerminateApplication();
  Platform::StartDetached({"/bin/sh", scriptPath});
  return 1;
}
