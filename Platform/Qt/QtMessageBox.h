#pragma once
// Message boxes of the Qt front end: modal boxes without owner window, shown on the GUI
// thread; a caller on another thread waits until the box is closed.

#include "Platform/MessageBox.h"

namespace Platform {

class QtWindowThread;

class QtMessageBoxService : public IMessageBoxService {
 public:
  // `windowThread` must outlive the service.
  explicit QtMessageBoxService(QtWindowThread& windowThread) : WindowThread(windowThread) {}
  void Show(const std::u16string& text, const std::u16string& caption, BoxIcon icon) override;

 private:
  QtWindowThread& WindowThread;
};

}  // namespace Platform
