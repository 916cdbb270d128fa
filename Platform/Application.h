#pragma once
// The application object as the engine sees it: its title, a way to ask it to end, and the
// standard report of a raised error.

#include <string>

namespace Platform {

class IApplication {
 public:
  virtual ~IApplication() = default;
  // Called on any thread: asks the front end to end its event loop. Returns at once.
  virtual void Terminate() = 0;
};

// Installs the process-wide application (not owned; null: Terminate does nothing).
void SetApplication(IApplication* app);
void TerminateApplication();

// The caption of the standard error report.
void SetApplicationTitle(std::u16string title);
std::u16string ApplicationTitle();

// The standard report of a raised error: a message box with the application's title as
// caption and the error's text (UTF-8) as text.
void ShowException(const std::string& what);

}  // namespace Platform
