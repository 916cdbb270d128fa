#pragma once
// Process-wide message box service: the replacement for an ownerless system message box.
// The front end installs one service at start-up; engine code on any thread calls
// ShowMessageBox and returns when the user has closed the box.

#include <string>
#include <string_view>

namespace Platform {

enum class BoxIcon { None, Error, Warning, Information };

class IMessageBoxService {
 public:
  virtual ~IMessageBoxService() = default;
  // Called on any thread. Shows the box and returns when it has been closed. Texts and
  // captions are shown exactly as given.
  virtual void Show(const std::u16string& text, const std::u16string& caption, BoxIcon icon) = 0;
};

// Installs `service` for the whole process (not owned; null restores the console service).
void SetMessageBoxService(IMessageBoxService* service);
IMessageBoxService& MessageBoxService();

void ShowMessageBox(const std::u16string& text, const std::u16string& caption,
                    BoxIcon icon = BoxIcon::None);

// Writes one line "CAPTION: TEXT" to standard error, line breaks inside the text shown as " | ".
class ConsoleMessageBoxService : public IMessageBoxService {
 public:
  void Show(const std::u16string& text, const std::u16string& caption, BoxIcon icon) override;
  static std::string FormatLine(const std::u16string& text, const std::u16string& caption);
};

}  // namespace Platform
