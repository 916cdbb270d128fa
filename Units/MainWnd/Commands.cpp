// The window's commands: close, minimise, the link buttons, a full check, starting the game;
// and the news panel's set-up.

#include <unistd.h>

#include <QDesktopServices>
#include <QUrl>

#include "Platform/Files.h"
#include "Platform/MessageBox.h"
#include "Platform/Shell.h"
#include "Platform/Text.h"
#include "Units/MainWnd/MainWnd.h"
#include "Units/MainWnd/Settings.h"

#ifndef VARNHOLT_WEBSITE_URL
#error "VARNHOLT_WEBSITE_URL must be defined by the build"
#endif

const char* const WebsiteAddress = VARNHOLT_WEBSITE_URL;

namespace {

// The addresses of the buttons that this skin hides: none.
constexpr const char* ForumAddress = "";
constexpr const char* FacebookAddress = "";
constexpr const char* DiscordAddress = "";

void OpenText(const QString& address) {
  if (!address.isEmpty()) OpenAddress(QUrl(address));
}

}  // namespace

void OpenAddress(const QUrl& address) {
  // Only web pages reach the desktop: a file:, javascript: or custom-scheme address from a
  // page could run or open local things.
  if (!address.isValid() ||
      !Platform::IsOpenableUrl(address.toString(QUrl::FullyEncoded).toStdString()))
    return;
  QDesktopServices::openUrl(address);
}

void TMainForm::CloseBtnClick() {
  // At once, also during a download: what is half written is found by the next run's check.
  Platform::ExitProcess(0);
}

void TMainForm::MinBtnClick() {
  showMinimized();
}

void TMainForm::ForumBtnClick() {
  OpenText(QString::fromLatin1(ForumAddress));
}

void TMainForm::FbBtnClick() {
  OpenText(QString::fromLatin1(FacebookAddress));
}

void TMainForm::DiscordBtnClick() {
  OpenText(QString::fromLatin1(DiscordAddress));
}

void TMainForm::WebsiteBtnClick() {
  OpenText(QString::fromUtf8(WebsiteAddress));
}

void TMainForm::AccountBtnClick() {
  OpenText(QString::fromUtf8(WebsiteAddress) + QStringLiteral("newaccount/"));
}

void TMainForm::FullCheckBtnClick() {
  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);
  StartRun(true);
}

void TMainForm::StartBtnClick() {
  const std::string path = Platform::GameProgramPath(Platform::ExeFolder(), AppSettings.GameExe);
  const Platform::StartResult started =
      path.empty() ? Platform::StartResult{EINVAL, "Not a path inside the launcher's folder", 0}
                   : Platform::StartGame(path);
  if (!started.Ok()) {
    // The player learns why nothing happened, and the window stays for another try.
    const std::u16string shown = path.empty() ? AppSettings.GameExe : Platform::Utf8ToUtf16(path);
    Platform::ShowMessageBox(shown + u"\n" + Platform::Utf8ToUtf16(started.Text),
                             Platform::Utf8ToUtf16(std::to_string(started.Error)),
                             Platform::BoxIcon::Error);
    return;
  }
  close();
}

void TMainForm::CreateNewsPanel() {
  // As root the browser engine refuses to start with its sandbox, and its refusal ends the
  // whole process: without the user's explicit choice to run it unsandboxed, no panel.
  if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") &&
      !qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QStringLiteral("--no-sandbox")))
    return;
  delete Browser;
  Browser =
      new TNewsPanel(this, Panel1->geometry(), [](const QUrl& address) { OpenAddress(address); });
  Browser->Navigate(QUrl(QString::fromStdU16String(AppSettings.NewsUrl)));
}
