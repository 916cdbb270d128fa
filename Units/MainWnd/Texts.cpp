// The window's texts: the message catalogue of the active language, the status line that keeps
// its meaning across a language switch, the language pictures of the Start and full-check
// buttons, and the skin fonts.

#include <QByteArray>
#include <QFontDatabase>

#include "Platform/Application.h"
#include "Platform/Files.h"
#include "Platform/MessageBox.h"
#include "Platform/Resources.h"
#include "Units/MainWnd/MainWnd.h"

namespace {

[[noreturn]] void FontFailure(const std::u16string& step) {
  Platform::ShowMessageBox(u"Failure", step, Platform::BoxIcon::Error);
  Platform::TerminateApplication();
  Platform::ExitProcess(1);
}

// Image `id` of the pack with its PNG header, for a button.
TPicture LanguagePicture(const TPngPack& pack, int32_t id) {
  const TEntry* entry = pack.FindEntry(id);
  if (!entry) throw EngineError("No such image!");
  const auto offset = static_cast<size_t>(entry->Offset);
  const std::string& body = pack.Body();
  TPicture picture = TPicture::FromPng(
      QByteArray(body.data() + offset, static_cast<qsizetype>(body.size() - offset)));
  if (picture.Empty()) throw EngineError("Invalid image!");
  return picture;
}

}  // namespace

void InstallFont(const std::u16string& name) {
  const auto archive = Platform::ExecutableResources();
  if (name.empty() || !archive->Find(Platform::RT_RCDATA, name)) FontFailure(u"FindResource");
  const std::string* data = archive->Find(Platform::RT_RCDATA, name);
  if (data->empty()) FontFailure(u"LoadResource");
  const int id = QFontDatabase::addApplicationFontFromData(
      QByteArray(data->data(), static_cast<qsizetype>(data->size())));
  if (id < 0 || QFontDatabase::applicationFontFamilies(id).isEmpty())
    FontFailure(u"AddFontMemResourceEx");
}

void InstallSkinFonts() {
  for (int id = 0;; id += 100) {
    const std::u16string entry = Platform::LoadStr(id);
    if (entry.empty()) break;
    const size_t bar = entry.find(u'|');
    InstallFont(bar == std::u16string::npos ? std::u16string() : entry.substr(0, bar));
  }
}

void TMainForm::LoadTexts(const std::u16string& parameter) {
  {
    std::lock_guard<std::mutex> guard(MessagesLock);
    Messages.clear();
    for (int id = LanguageBase;; ++id) {
      std::u16string text = Platform::LoadStr(id);
      if (text.empty()) break;
      Messages.push_back(std::move(text));
    }
  }
  // A catalogue without the entries read below is a broken resource, as an index error would be.
  if (Messages.size() < 13) throw EngineError("List index out of bounds");

  const size_t bar = Messages[0].find(u'|');
  const std::u16string face =
      bar == std::u16string::npos ? Messages[0] : Messages[0].substr(bar + 1);
  const int32_t tag = lblStatus->Tag();
  if (tag != 0) {
    const size_t index = static_cast<size_t>(tag < 0 ? -static_cast<int64_t>(tag) : tag);
    if (index >= Messages.size()) throw EngineError("List index out of bounds");
    lblStatus->SetCaption(tag < 0 ? Messages[index] + parameter : Messages[index]);
    for (TLabel* label : {lblStatus, downloadStatus, speedStatus, totalProgress, fileProgress}) {
      QFont font = label->font();
      font.setFamily(QString::fromStdU16String(face));
      label->setFont(font);
    }
  }
  fileProgress->SetCaption(Messages[11]);
  totalProgress->SetCaption(Messages[12]);

  // Per button: the disabled picture (L+50 / L+53), the up and down picture (L+51 / L+54), the
  // hover picture (L+52 / L+55); the shown picture follows the button's state.
  for (const auto& [button, first] : {std::pair{FullCheckBtn, 50}, std::pair{StartBtn, 53}}) {
    const TPicture disabled = LanguagePicture(Pack, LanguageBase + first);
    button->SetDisPict(disabled);
    if (!button->isEnabled()) button->SetPicture(disabled);
    const TPicture up = LanguagePicture(Pack, LanguageBase + first + 1);
    button->SetUpPict(up);
    button->SetDownPict(up);
    if (button->isEnabled()) button->SetPicture(up);
    button->SetOverPict(LanguagePicture(Pack, LanguageBase + first + 2));
  }
}

void TMainForm::SwitchLanguage(int32_t languageBase) {
  if (languageBase == LanguageBase) return;
  // The status line as the worker last set it.
  FlushViews();
  std::u16string parameter;
  const int32_t tag = lblStatus->Tag();
  if (tag < 0) {
    // The status line reads message N of the language still active, then the parameter.
    const size_t index = static_cast<size_t>(-static_cast<int64_t>(tag));
    const size_t prefix = index < Messages.size() ? Messages[index].size() : 0;
    const std::u16string caption = lblStatus->Caption();
    parameter = prefix < caption.size() ? caption.substr(prefix) : std::u16string();
  }
  LanguageBase = languageBase;
  LoadTexts(parameter);
}

void TMainForm::engBtnClick() {
  SwitchLanguage(Controls[11].Tag);
}

void TMainForm::secondlangBtnClick() {
  SwitchLanguage(Controls[12].Tag);
}
