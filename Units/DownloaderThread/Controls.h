#pragma once
// What the update engine needs of the window's controls. All of these are called on the
// window thread only (through Publish and ApplyButtons); the front end implements them over
// its real controls, the console over its terminal, tests over recorders.

#include <cstdint>
#include <string>

class ILabel {
 public:
  virtual ~ILabel() = default;
  virtual void SetCaption(const std::u16string& text) = 0;
  virtual void SetTag(int32_t tag) = 0;
  virtual void SetVisible(bool visible) = 0;
};

class IProgressBar {
 public:
  virtual ~IProgressBar() = default;
  virtual void SetPosition(int64_t position) = 0;
  virtual void SetMax(int64_t max) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Max() const = 0;
};

class IButton {
 public:
  virtual ~IButton() = default;
  virtual void SetEnabled(bool enabled) = 0;
};

enum class TaskbarState { NoProgress, Normal };

// The taskbar button's progress (a desktop launcher entry). Window thread only.
class ITaskbarProgress {
 public:
  virtual ~ITaskbarProgress() = default;
  virtual void SetProgressValue(int64_t completed, int64_t total) = 0;
  virtual void SetProgressState(TaskbarState state) = 0;
};
