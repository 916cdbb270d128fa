#pragma once
// Front-end fakes for engine tests: controls, taskbar and message boxes that record what
// reaches them, and a harness that runs a worker while the test thread serves as the window
// thread.

#include <mutex>
#include <string>
#include <vector>

#include "Platform/MessageBox.h"
#include "Platform/WindowThread.h"
#include "Units/DownloaderThread/DownloaderThread.h"

namespace testsupport {

// The English message catalogue, messages 0 to 17.
std::vector<std::u16string> EnglishMessages();

std::string Utf8(const std::u16string& s);

// One ordered log of everything the fakes receive, e.g. "status.caption=Could not update files".
class EventLog {
 public:
  void Add(std::string event);
  std::vector<std::string> Events() const;
  void Clear();

 private:
  mutable std::mutex Lock;
  std::vector<std::string> List;
};

class RecordingLabel : public ILabel {
 public:
  RecordingLabel(std::string name, EventLog& log) : Name(std::move(name)), Log(log) {}
  void SetCaption(const std::u16string& text) override;
  void SetTag(int32_t tag) override;
  void SetVisible(bool visible) override;

  std::u16string Caption;
  int32_t Tag = 0;
  bool Visible = true;

 private:
  std::string Name;
  EventLog& Log;
};

class RecordingBar : public IProgressBar {
 public:
  RecordingBar(std::string name, EventLog& log) : Name(std::move(name)), Log(log) {}
  void SetPosition(int64_t position) override;
  void SetMax(int64_t max) override;
  int64_t Position() const override { return Pos; }
  int64_t Max() const override { return Maximum; }

  int64_t Pos = 0;
  int64_t Maximum = 100;

 private:
  std::string Name;
  EventLog& Log;
};

class RecordingButton : public IButton {
 public:
  RecordingButton(std::string name, EventLog& log) : Name(std::move(name)), Log(log) {}
  void SetEnabled(bool enabled) override;
  bool Enabled = false;

 private:
  std::string Name;
  EventLog& Log;
};

class RecordingTaskbar : public ITaskbarProgress {
 public:
  explicit RecordingTaskbar(EventLog& log) : Log(log) {}
  void SetProgressValue(int64_t completed, int64_t total) override;
  void SetProgressState(TaskbarState state) override;

 private:
  EventLog& Log;
};

struct Box {
  std::u16string Text;
  std::u16string Caption;
  Platform::BoxIcon Icon;
};

// Installs itself as the process's message box service for its lifetime.
class RecordingMessageBoxes : public Platform::IMessageBoxService {
 public:
  explicit RecordingMessageBoxes(EventLog* log = nullptr);
  ~RecordingMessageBoxes() override;
  void Show(const std::u16string& text, const std::u16string& caption,
            Platform::BoxIcon icon) override;
  std::vector<Box> Boxes() const;

 private:
  mutable std::mutex Lock;
  std::vector<Box> List;
  EventLog* Log;
};

// Everything a worker needs from a window, recorded. The test's thread is the window thread.
struct WorkerHarness {
  WorkerHarness();

  // Settings with every control of this harness and the given base URL.
  DownloadSettings Settings(const std::u16string& baseUrl, bool fullCheck = false);
  // Starts `worker` and serves the window thread until its run has ended.
  void Run(TDownloaderThread& worker);

  EventLog Log;
  Platform::EventLoop Loop;
  RecordingLabel StatusLabel{"status", Log};
  RecordingLabel SizeLabel{"size", Log};
  RecordingLabel SpeedLabel{"speed", Log};
  RecordingBar FileBar{"file", Log};
  RecordingBar TotalBar{"total", Log};
  RecordingButton StartButton{"start", Log};
  RecordingButton CheckButton{"check", Log};
  RecordingTaskbar Taskbar{Log};
  ITaskbarProgress* TaskbarSlot = &Taskbar;
  double StoredTimestamp = 0.0;
  std::vector<std::u16string> Messages = EnglishMessages();
  RecordingMessageBoxes Boxes{&Log};
};

}  // namespace testsupport
