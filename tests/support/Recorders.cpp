/*
 * Provides fakes for the launcher's controls, taskbar and message boxes. Each fake keeps its
 * latest value in public fields and also appends a line such as "status.caption=Loading..." to one
 * shared EventLog, so tests can check both final state and order. The log and the box list are
 * guarded by mutexes because the worker thread and the test thread both reach them. WorkerHarness
 * wires every fake into DownloadSettings and drives a worker while the test thread serves its
 * event loop.
 */
#include "support/Recorders.h"

#include "Platform/Text.h"

namespace testsupport {

// The position in this list is the message number the engine uses, so reordering entries changes
// which text each message shows.
std::vector<std::u16string> EnglishMessages() {
  return {u"VovivuZezer|Purple Purse",
          u"Checking files, please wait...",
          u"Checking ",
          u"Could not update files",
          u"Downloading ",
          u"Extracting ",
          u"Download complete, You may start the game",
          u"All files are up to date, You may start the game",
          u"Downloading updates list",
          u"Update Failed",
          u"Loading...",
          u"File Progress",
          u"Total Progress",
          u"Choose language:",
          u"Password",
          u"Remember me",
          u"FILE IN USE!\n\nYour game is running or file is being used by a different "
          u"application. Please close the game first and try again!",
          u"Path is case-sensitive - try to correct it."};
}

std::string Utf8(const std::u16string& s) {
  return Platform::Utf16ToUtf8(s);
}

// Adds may come from the worker thread while the test reads, hence the lock on every access.
void EventLog::Add(std::string event) {
  std::lock_guard<std::mutex> guard(Lock);
  List.push_back(std::move(event));
}

// Returns a copy, so callers can examine the events without holding the lock.
std::vector<std::string> EventLog::Events() const {
  std::lock_guard<std::mutex> guard(Lock);
  return List;
}

void EventLog::Clear() {
  std::lock_guard<std::mutex> guard(Lock);
  List.clear();
}

void RecordingLabel::SetCaption(const std::u16string& text) {
  Caption = text;
  // For the label named "size" and the caption "1 MB", this logs "size.caption=1 MB".
  Log.Add(Name + ".caption=" + Utf8(text));
}
void RecordingLabel::SetTag(int32_t tag) {
  Tag = tag;
  Log.Add(Name + ".tag=" + std::to_string(tag));
}
void RecordingLabel::SetVisible(bool visible) {
  Visible = visible;
  Log.Add(Name + ".visible=" + (visible ? "1" : "0"));
}

void RecordingBar::SetPosition(int64_t position) {
  Pos = position;
  Log.Add(Name + ".position=" + std::to_string(position));
}
void RecordingBar::SetMax(int64_t max) {
  Maximum = max;
  Log.Add(Name + ".max=" + std::to_string(max));
}

void RecordingButton::SetEnabled(bool enabled) {
  Enabled = enabled;
  Log.Add(Name + ".enabled=" + (enabled ? "1" : "0"));
}

void RecordingTaskbar::SetProgressValue(int64_t completed, int64_t total) {
  // For example, 3 of 10 logs "taskbar.value=3/10".
  Log.Add("taskbar.value=" + std::to_string(completed) + "/" + std::to_string(total));
}
void RecordingTaskbar::SetProgressState(TaskbarState state) {
  // Any state other than NoProgress is logged as "normal".
  Log.Add(std::string("taskbar.state=") +
          (state == TaskbarState::NoProgress ? "noprogress" : "normal"));
}

// Registering in the constructor and clearing in the destructor ties the platform's box service to
// this object's lifetime.
RecordingMessageBoxes::RecordingMessageBoxes(EventLog* log) : Log(log) {
  Platform::SetMessageBoxService(this);
}
RecordingMessageBoxes::~RecordingMessageBoxes() {
  Platform::SetMessageBoxService(nullptr);
}

void RecordingMessageBoxes::Show(const std::u16string& text, const std::u16string& caption,
                                 Platform::BoxIcon icon) {
  {
    std::lock_guard<std::mutex> guard(Lock);
    List.push_back({text, caption, icon});
  }
  if (Log) Log->Add("box=" + Utf8(caption) + ": " + Utf8(text));
}

std::vector<Box> RecordingMessageBoxes::Boxes() const {
  std::lock_guard<std::mutex> guard(Lock);
  return List;
}

WorkerHarness::WorkerHarness() = default;

// GamePath is always "game.bin". Taskbar and StoredTimestamp are not placed into these settings.
DownloadSettings WorkerHarness::Settings(const std::u16string& baseUrl, bool fullCheck) {
  DownloadSettings s;
  s.BaseUrl = baseUrl;
  s.GamePath = u"game.bin";
  s.FullCheck = fullCheck ? 1 : 0;
  s.StatusLabel = &StatusLabel;
  s.SizeLabel = &SizeLabel;
  s.SpeedLabel = &SpeedLabel;
  s.FileBar = &FileBar;
  s.TotalBar = &TotalBar;
  s.StartButton = &StartButton;
  s.CheckButton = &CheckButton;
  s.Messages = &Messages;
  s.WindowThread = &Loop;
  return s;
}

// The loop runs until the worker reports Finished, and only then does WaitFor wait for its thread
// to end.
void WorkerHarness::Run(TDownloaderThread& worker) {
  worker.Start();
  Loop.RunUntil([&] { return worker.Finished(); });
  worker.WaitFor();
}

}  // namespace testsupport
