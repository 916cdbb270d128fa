/*
 * Keeps the process-wide application pointer and the caption of the error report, both usable from
 * any thread: the pointer is atomic and the title is guarded by a mutex, so ShowException copies a
 * whole title even while another thread sets one.
 */
#include "Platform/Application.h"

#include <atomic>
#include <mutex>

#include "Platform/MessageBox.h"
#include "Platform/Text.h"

namespace Platform {
namespace {
std::atomic<IApplication*> App{nullptr};
std::mutex TitleLock;
std::u16string Title = u"Varnholt";
}  // namespace

void SetApplication(IApplication* app) {
  App.store(app);
}

void TerminateApplication() {
  if (IApplication* app = App.load()) app->Terminate();
}

void SetApplicationTitle(std::u16string title) {
  std::lock_guard<std::mutex> guard(TitleLock);
  Title = std::move(title);
}

std::u16string ApplicationTitle() {
  std::lock_guard<std::mutex> guard(TitleLock);
  return Title;
}

void ShowException(const std::string& what) {
  ShowMessageBox(Utf8ToUtf16(what), ApplicationTitle(), BoxIcon::Error);
}

}  // namespace Platform
