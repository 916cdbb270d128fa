/*
 * Runs the downloader without a window and returns a process exit code. RunConsole reads the
 * settings, then hands the downloader thread console objects in place of labels, bars and buttons,
 * and pumps the event loop until the worker finishes. StatusLine prints each status as a line. The
 * two TextLabels and the total Bar write into ConsoleView's fields, from which a single progress
 * line is redrawn; the file bar and the buttons show nothing. SIGTERM ends the process at once
 * with the code held in ExitOnTerm, which ConsoleApplication::Terminate changes to the self-update
 * code.
 */
#include "Console.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "Platform/Application.h"
#include "Platform/Resources.h"
#include "Platform/Text.h"
#include "Platform/WindowThread.h"
#include "Units/DownloaderThread/DownloaderThread.h"
#include "Units/MainWnd/Settings.h"

namespace {

// Exit codes of RunConsole; ExitDownloadFailed is also given to the worker, and ExitSelfUpdate is
// used by OnTerm after Terminate.
constexpr int ExitCurrent = 0;
constexpr int ExitRefused = 1;
constexpr int ExitNotUpdated = 2;
constexpr int ExitDownloadFailed = 3;
constexpr int ExitSelfUpdate = 4;
constexpr int ExitRaisedError = 5;

// The exit code when the process is asked to end (the update script does so after a
// self-update): 143 as for any SIGTERM, 4 once a self-update has begun.
std::atomic<int> ExitOnTerm{128 + SIGTERM};

// Ends the process with _exit, so no destructors run and stdio buffers are not flushed; the code
// is read through the atomic that Terminate writes.
extern "C" void OnTerm(int) {
  ::_exit(ExitOnTerm.load());
}

// What the terminal shows: each new status text as a line on standard output and, on a
// terminal, one self-rewriting progress line under it. Window thread only.
class ConsoleView {
 public:
  // Only a terminal gets the escape-coded progress line; redirected output receives the status
  // lines alone.
  ConsoleView() : Terminal(::isatty(STDOUT_FILENO) == 1) {}

  void Status(const std::u16string& text) {
    // Empty text and a repeat of the last status are dropped, so each status prints once.
    if (text.empty() || text == LastStatus) return;
    LastStatus = text;
    // The progress line is erased first so the status starts at column 0, then redrawn under it
    // regardless of the rate limit.
    ClearProgress();
    const std::string line = Platform::Utf16ToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    DrawProgress(true);
  }

  void Progress() { DrawProgress(false); }

  void Finish() { ClearProgress(); }

  int64_t TotalPosition = 0;
  int64_t TotalMax = 0;
  std::u16string SizeText;
  std::u16string SpeedText;
  bool TransferLabels = false;

 private:
  void ClearProgress() {
    if (!Terminal || !ProgressShown) return;
    // Carriage return to column 0, then erase to the end of the line.
    std::fputs("\r\033[K", stdout);
    ProgressShown = false;
  }

  void DrawProgress(bool force) {
    if (!Terminal || !TransferLabels) return;
    const auto now = std::chrono::steady_clock::now();
    // Transfers publish once per chunk; the terminal is redrawn at most ten times a second.
    if (!force && ProgressShown && now - LastDraw < std::chrono::milliseconds(100)) return;
    LastDraw = now;
    constexpr int Width = 30;
    int filled = 0;
    // Example: position 250 of 1000 gives 250*30/1000 = 7 '#' and 23 spaces; a position at or past
    // the maximum fills all 30.
    if (TotalMax > 0 && TotalPosition > 0)
      filled =
          TotalPosition >= TotalMax ? Width : static_cast<int>(TotalPosition * Width / TotalMax);
    std::string line = "\r\033[K[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(Width - filled), ' ') + "] " +
                       Platform::Utf16ToUtf8(SizeText);
    if (!SpeedText.empty()) line += "  " + Platform::Utf16ToUtf8(SpeedText);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    ProgressShown = true;
  }

  bool Terminal;
  bool ProgressShown = false;
  std::u16string LastStatus;
  std::chrono::steady_clock::time_point LastDraw;
};

class StatusLine : public ILabel {
 public:
  explicit StatusLine(ConsoleView& view) : View(view) {}
  void SetCaption(const std::u16string& text) override { View.Status(text); }
  void SetTag(int32_t) override {}
  void SetVisible(bool) override {}

 private:
  ConsoleView& View;
};

class TextLabel : public ILabel {
 public:
  TextLabel(ConsoleView& view, std::u16string& text) : View(view), Text(text) {}
  void SetCaption(const std::u16string& text) override {
    Text = text;
    View.Progress();
  }
  void SetTag(int32_t) override {}
  // Both TextLabels share this flag, so hiding either one stops the progress line and erases it.
  void SetVisible(bool visible) override {
    View.TransferLabels = visible;
    if (!visible) View.Finish();
  }

 private:
  ConsoleView& View;
  std::u16string& Text;
};

class Bar : public IProgressBar {
 public:
  // A null view, as for the file bar, only records the values.
  Bar(ConsoleView* view) : View(view) {}  // NOLINT
  void SetPosition(int64_t position) override {
    Pos = position;
    if (View) View->TotalPosition = position;
  }
  void SetMax(int64_t max) override {
    Maximum = max;
    if (View) View->TotalMax = max;
  }
  int64_t Position() const override { return Pos; }
  int64_t Max() const override { return Maximum; }

 private:
  ConsoleView* View;
  int64_t Pos = 0;
  int64_t Maximum = 100;
};

class Button : public IButton {
 public:
  void SetEnabled(bool) override {}
};

class ConsoleApplication : public Platform::IApplication {
 public:
  explicit ConsoleApplication(Platform::EventLoop& loop) : Loop(loop) {}
  // After this, SIGTERM exits with ExitSelfUpdate; waking the loop lets it re-check its condition.
  void Terminate() override {
    ExitOnTerm = ExitSelfUpdate;
    Loop.Wake();
  }

 private:
  Platform::EventLoop& Loop;
};

std::vector<std::u16string> LoadMessages() {
  std::vector<std::u16string> messages;
  // String resources are read from id 0 up to the first empty one, so message ids are indexes into
  // the vector.
  for (int id = 0;; ++id) {
    std::u16string text = Platform::LoadStr(id);
    if (text.empty()) break;
    messages.push_back(std::move(text));
  }
  return messages;
}

}  // namespace

int RunConsole(bool fullCheck) {
  // Installed first, so a SIGTERM at any later point exits with ExitOnTerm's code.
  struct sigaction action {};
  action.sa_handler = OnTerm;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);

  try {
    ReadSettings();
  } catch (const std::exception& e) {
    Platform::ShowException(e.what());
    return ExitRefused;
  }

  Platform::EventLoop loop;
  ConsoleApplication app(loop);
  Platform::SetApplication(&app);

  ConsoleView view;
  const std::vector<std::u16string> messages = LoadMessages();
  StatusLine status(view);
  TextLabel size(view, view.SizeText);
  TextLabel speed(view, view.SpeedText);
  Bar fileBar(nullptr);
  Bar totalBar(&view);
  Button start;
  Button check;
  ITaskbarProgress* taskbar = nullptr;

  DownloadSettings settings;
  settings.BaseUrl = AppSettings.UpdateUrl;
  settings.GamePath = AppSettings.GameExe;
  settings.FullCheck = fullCheck ? 1 : 0;
  settings.StatusLabel = &status;
  settings.SizeLabel = &size;
  settings.SpeedLabel = &speed;
  settings.FileBar = &fileBar;
  settings.TotalBar = &totalBar;
  settings.StartButton = &start;
  settings.CheckButton = &check;
  settings.Messages = &messages;
  settings.WindowThread = &loop;

  TDownloaderThread worker(AppSettings.UpdateTimestamp, taskbar, settings);
  worker.DownloadFailureExitCode = ExitDownloadFailed;
  worker.Start();
  // The calls the worker posts to the labels and bars run here on this thread; WaitFor then joins
  // the finished worker.
  loop.RunUntil([&] { return worker.Finished(); });
  worker.WaitFor();
  view.Finish();
  // Cleared before app and loop go out of scope.
  Platform::SetApplication(nullptr);

  switch (worker.Outcome()) {
    case RunOutcome::Updated:
      return ExitCurrent;
    case RunOutcome::SelfUpdateStarted:
      return ExitSelfUpdate;
    case RunOutcome::RaisedError:
      return ExitRaisedError;
    case RunOutcome::DownloadFailed:
    case RunOutcome::DigestMismatch:
      return ExitDownloadFailed;
    // Every other outcome exits with ExitNotUpdated.
    default:
      return ExitNotUpdated;
  }
}
