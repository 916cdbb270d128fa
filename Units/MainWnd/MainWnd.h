#pragma once
// TMainForm: the launcher's window. One frameless top-level window with a translucent
// background: it paints the premultiplied background picture, holds the skinned controls,
// accepts the mouse only where the picture or a control is, lets the player drag it by its
// labels, bars and picture, and owns the update worker of the current run.
//
// Everything here runs on the GUI thread, except the worker's reads of Messages, which take
// MessagesLock.

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Components/ALProgressBar.h"
#include "Components/ImgBtn.h"
#include "Platform/Qt/LauncherEntry.h"
#include "Platform/Qt/QtWindowThread.h"
#include "Units/DownloaderThread/DownloaderThread.h"
#include "Units/MainWnd/FormControls.h"
#include "Units/MainWnd/NewsPanel.h"
#include "Units/MainWnd/Shape.h"
#include "Units/Pngpack.h"

class QMouseEvent;
class QCloseEvent;
class QUrl;

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // Builds the form's controls with their bounds, tags, states and pictures; does nothing else
  // (FormCreate does the rest).
  explicit TMainForm(Platform::QtWindowThread& windowThread, QWidget* parent = nullptr);
  // Waits for a running worker (serving its calls meanwhile) before the controls go away.
  ~TMainForm() override;

  // The start-up of the window: settings, desktop entry, pack, fonts, texts, shape, taskbar,
  // the first update run (FullCheck as given).
  void FormCreate(bool fullCheck = false);

  // Loads the active language into Messages and applies it to the window. `parameter`
  // follows the message of a status line with a negative Tag.
  void LoadTexts(const std::u16string& parameter);
  // Switches to the language whose base is `languageBase` (the Tag of a language button).
  void SwitchLanguage(int32_t languageBase);

  // The shape of the window as built at start-up.
  std::vector<ShapeControl> ShapeControls() const;
  const QRegion& ControlsRegion() const { return FRegion; }
  const QImage& DragMaskImage() const { return DragMask; }
  bool IsDragAt(QPoint clientPoint) const;

  // Starts a new update run on the form's controls, replacing a finished worker.
  void StartRun(bool fullCheck);
  bool RunUnderway() const { return Worker && !Worker->Finished(); }

  // The form's controls, in the form's order.
  TImage* background = nullptr;
  TALProgressBar* file_progress = nullptr;
  TImgBtn* CloseBtn = nullptr;
  TALProgressBar* total_progress = nullptr;
  TImgBtn* MinBtn = nullptr;
  TImgBtn* ForumBtn = nullptr;
  TImgBtn* FbBtn = nullptr;
  TLabel* downloadStatus = nullptr;
  TImgBtn* StartBtn = nullptr;
  TImgBtn* FullCheckBtn = nullptr;
  TLabel* lblStatus = nullptr;
  TImgBtn* engBtn = nullptr;
  TImgBtn* secondlangBtn = nullptr;
  TLabel* speedStatus = nullptr;
  TLabel* fileProgress = nullptr;
  TLabel* totalProgress = nullptr;
  TImgBtn* WebsiteBtn = nullptr;
  TImgBtn* AccountBtn = nullptr;
  TImgBtn* DiscordBtn = nullptr;
  TImgBtn* FacebookBtn = nullptr;
  TImgBtn* InstagramBtn = nullptr;
  TImgBtn* ShopBtn = nullptr;
  TImgBtn* SettingsBtn = nullptr;
  QWidget* Panel1 = nullptr;

  // The control list: every control above with its Tag.
  struct FormControl {
    QWidget* Widget;
    int32_t Tag;
  };
  std::vector<FormControl> Controls;

  // The taskbar progress, or null without a session bus; the worker holds a reference.
  ITaskbarProgress* TaskbarList = nullptr;
  std::vector<std::u16string> Messages;
  std::mutex MessagesLock;  // the worker reads Messages under it; LoadTexts writes under it
  int32_t LanguageBase = 0;
  TPngPack Pack;
  QImage DragMask;
  std::unique_ptr<TDownloaderThread> Worker;
  // The worker's view of the bars and labels: what it sets is shown once per frame.
  static constexpr int FrameIntervalMs = 33;
  std::unique_ptr<TCoalescedBar> FileBarView;
  std::unique_ptr<TCoalescedBar> TotalBarView;
  std::unique_ptr<TCoalescedLabel> StatusView;
  std::unique_ptr<TCoalescedLabel> SizeView;
  std::unique_ptr<TCoalescedLabel> SpeedView;
  // Shows what the worker has set and the views still hold.
  void FlushViews();
  TNewsPanel* Browser = nullptr;  // owned by the form (Qt parent)

  // The buttons' commands.
  void CloseBtnClick();
  void MinBtnClick();
  void ForumBtnClick();
  void FbBtnClick();
  void WebsiteBtnClick();
  void AccountBtnClick();
  void DiscordBtnClick();
  void FullCheckBtnClick();
  void StartBtnClick();

 signals:
  // After the first update run has been started (for the commands that slot in later).
  void RunStarted();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void engBtnClick();
  void secondlangBtnClick();
  void BuildShape();
  void CreateNewsPanel();
  void CenterOnScreen();

  Platform::QtWindowThread& WindowThread;
  std::unique_ptr<Platform::LauncherEntryProgress> Taskbar;
  QTimer FrameTimer;
  QImage BackgroundPicture;  // pack image -1 as decoded (straight alpha)
  QRegion FRegion;
  bool Dragging = false;
  QPoint DragOffset;
};

// Installs the font of RT_RCDATA resource `name` for the process; a font that cannot be found,
// read or installed shows "Failure" with the failed step as caption and ends the process with
// exit code 1.
void InstallFont(const std::u16string& name);
// Installs the font of every language's font entry (ids 0, 100, 200, ... up to the first
// empty one).
void InstallSkinFonts();

// The windowed front end: runs the launcher's window until it closes and returns the exit
// code. Requires a reachable display.
int RunWindow(int& argc, char** argv, bool fullCheck);

// The project's website (fixed at build time; https, ending in "/").
extern const char* const WebsiteAddress;

// Hands `address` to the user's browser when it is an http or https address; anything else
// is dropped without a word.
void OpenAddress(const QUrl& address);

// True when a display is reachable: a Wayland socket or an X server that accepts a connection.
bool DisplayReachable();
