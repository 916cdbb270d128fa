/*
 * Routes every message box through one process-wide service: an atomic pointer that the front end
 * sets, or a built-in console service when none is installed. The console service flattens a
 * message into a single line on standard error, turning each line break into " | ".
 */
#include "Platform/MessageBox.h"

#include <atomic>
#include <cstdio>

#include "Platform/Text.h"

namespace Platform {
namespace {
ConsoleMessageBoxService ConsoleService;
std::atomic<IMessageBoxService*> Service{nullptr};
}  // namespace

void SetMessageBoxService(IMessageBoxService* service) {
  Service.store(service);
}

IMessageBoxService& MessageBoxService() {
  IMessageBoxService* service = Service.load();
  return service ? *service : ConsoleService;
}

void ShowMessageBox(const std::u16string& text, const std::u16string& caption, BoxIcon icon) {
  MessageBoxService().Show(text, caption, icon);
}

std::string ConsoleMessageBoxService::FormatLine(const std::u16string& text,
                                                 const std::u16string& caption) {
  std::string line = Utf16ToUtf8(caption) + ": ";
  const std::string body = Utf16ToUtf8(text);
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' || body[i] == '\n') {
      // CR LF counts as one line break.
      if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      line += " | ";
    } else {
      line += body[i];
    }
  }
  return line;
}

void ConsoleMessageBoxService::Show(const std::u16string& text, const std::u16string& caption,
                                    BoxIcon) {
  const std::string line = FormatLine(text, caption) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Flushed at once, so the line is out before Show returns.
  std::fflush(stderr);
}

}  // namespace Platform
