/*
 * Builds the launcher's frameless window and runs its life. The constructor creates every control
 * with its bounds, pictures and tag, in the order kept in Controls; FormCreate then loads settings
 * and the image pack, sizes and centres the window, builds its shape and drag mask and starts the
 * first update run. The worker writes to bars and labels through coalescing views that a
 * single-shot timer flushes, but gets the start and check buttons directly. The destructor waits
 * for a running worker before the controls go away.
 */
#include "Units/MainWnd/MainWnd.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFont>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include "Platform/Application.h"
#include "Platform/Files.h"
#include "Platform/MessageBox.h"
#include "Platform/Resources.h"
#include "Platform/Text.h"
#include "Units/MainWnd/Settings.h"
#include "Units/Misc.h"

namespace {

constexpr int32_t ImagePackId = 1;
constexpr int32_t BackgroundImageId = -1;
// The size until FormCreate resizes the window to the background picture from the pack.
constexpr QSize FormClientSize(1044, 660);
const QColor SkinTextColour(172, 172, 172);
const QColor ProgressCaptionColour(204, 195, 168);

// A picture of the form: the RT_RCDATA resource "<control>.<property>", empty when absent.
QByteArray FormPictureData(const QString& control, const char* property) {
  // Example: control "CloseBtn" with property "OverPict" looks up the resource named
  // "CloseBtn.OverPict"; a missing resource yields an empty array.
  const std::u16string name =
      (control + QLatin1Char('.') + QLatin1String(property)).toStdU16String();
  std::optional<std::string> data = Platform::LoadResource(Platform::RT_RCDATA, name);
  if (!data) return {};
  return QByteArray(data->data(), static_cast<qsizetype>(data->size()));
}

TPicture FormPicture(const QString& control, const char* property) {
  const QByteArray data = FormPictureData(control, property);
  // Empty data means no resource, so no decode is tried and the caller gets an empty picture it
  // can test and skip.
  return data.isEmpty() ? TPicture() : TPicture::FromPng(data);
}

QImage FormImage(const QString& control, const char* property) {
  const QByteArray data = FormPictureData(control, property);
  // QImage::fromData also returns a null image when the bytes are not a readable PNG, so callers
  // test isNull either way.
  return data.isEmpty() ? QImage() : QImage::fromData(data, "PNG");
}

QFont SkinFont(const QString& face, int pixelHeight, bool antialiased) {
  QFont font(face);
  // A pixel size, not a point size, so the text height does not follow the screen's point-to-pixel
  // conversion.
  font.setPixelSize(pixelHeight);
  font.setStyleStrategy(antialiased ? QFont::PreferAntialias : QFont::PreferDefault);
  return font;
}

}  // namespace

TMainForm::TMainForm(Platform::QtWindowThread& windowThread, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), WindowThread(windowThread) {
  setWindowTitle(QStringLiteral("Varnholt Updater "));
  setAttribute(Qt::WA_TranslucentBackground);
  resize(FormClientSize);

  // Creates a button, loads each listed picture from the resource "<name>.<property>" (missing
  // ones are skipped, so {} gives none), sets its state and appends it to Controls with Tag 0.
  const auto button = [this](TImgBtn*& field, const char* name, QRect bounds, bool enabled,
                             bool visible, std::initializer_list<const char*> pictures) {
    field = new TImgBtn(this);
    field->setObjectName(QLatin1String(name));
    field->setGeometry(bounds);
    field->SetAutoSize(true);
    for (const char* property : pictures) {
      const TPicture picture = FormPicture(QLatin1String(name), property);
      if (picture.Empty()) continue;
      const std::string p = property;
      if (p == "Picture") field->SetPicture(picture);
      if (p == "OverPict") field->SetOverPict(picture);
      if (p == "DownPict") field->SetDownPict(picture);
      if (p == "UpPict") field->SetUpPict(picture);
      if (p == "DisPict") field->SetDisPict(picture);
    }
    // QWidget's own setEnabled is called here, not the TImgBtn::SetEnabled that the commands and
    // FormCreate use.
    field->QWidget::setEnabled(enabled);
    field->setVisible(visible);
    Controls.push_back({field, 0});
  };
  // Bars go into Controls with Tag 1, as labels do; buttons, the background and Panel1 get Tag 0.
  const auto bar = [this](TALProgressBar*& field, const char* name, QRect bounds) {
    field = new TALProgressBar(this);
    field->setObjectName(QLatin1String(name));
    field->setGeometry(bounds);
    const QImage back = FormImage(QLatin1String(name), "Background");
    if (!back.isNull()) field->SetBackground(back);
    field->resize(bounds.size());
    const QImage picture = FormImage(QLatin1String(name), "Bar");
    if (!picture.isNull()) field->SetBar(picture);
    const QImage peak = FormImage(QLatin1String(name), "Peak");
    if (!peak.isNull()) field->SetPeak(peak);
    // A maximum of 100 holds until the worker sets its own through the bar's view.
    field->SetMax(100);
    field->SetPeakX(-27);
    Controls.push_back({field, 1});
  };
  const auto label = [this](TLabel*& field, const char* name, QRect bounds, bool enabled,
                            bool visible) {
    field = new TLabel(this);
    field->setObjectName(QLatin1String(name));
    field->setGeometry(bounds);
    field->setEnabled(enabled);
    field->setVisible(visible);
    Controls.push_back({field, 1});
  };
  // The colour is set for the disabled state too, so fileProgress and totalProgress, created
  // disabled, draw in the same colour.
  const auto skinLabel = [](TLabel* field, int pixelHeight, QColor colour, bool antialiased,
                            const char* face) {
    field->setFont(SkinFont(QLatin1String(face), pixelHeight, antialiased));
    QPalette palette = field->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, colour);
    field->setPalette(palette);
  };
  const std::initializer_list<const char*> fourPictures = {"Picture", "OverPict", "DownPict",
                                                           "UpPict"};
  const std::initializer_list<const char*> threePictures = {"OverPict", "DownPict", "UpPict"};
  const std::initializer_list<const char*> fivePictures = {"Picture", "OverPict", "DownPict",
                                                           "UpPict", "DisPict"};

  // The order of the calls below is the order of Controls, which ShapeControls hands unchanged to
  // the shape and drag-mask code.
  background = new TImage(this);
  background->setObjectName(QStringLiteral("background"));
  background->setGeometry(0, 0, 1044, 660);
  Controls.push_back({background, 0});
  bar(file_progress, "file_progress", QRect(195, 577, 553, 7));
  button(CloseBtn, "CloseBtn", QRect(977, 16, 22, 22), true, true, fourPictures);
  bar(total_progress, "total_progress", QRect(195, 584, 553, 7));
  button(MinBtn, "MinBtn", QRect(949, 16, 22, 22), true, true, fourPictures);
  button(ForumBtn, "ForumBtn", QRect(1186, 70, 47, 33), false, false, {});
  button(FbBtn, "FbBtn", QRect(1186, 109, 47, 33), false, false, {});
  label(downloadStatus, "downloadStatus", QRect(195, 557, 156, 16), true, true);
  skinLabel(downloadStatus, 13, SkinTextColour, true, "Purple Purse");
  // StartBtn and FullCheckBtn start disabled and without resource pictures; StartRun hands both to
  // the worker.
  button(StartBtn, "StartBtn", QRect(780, 533, 215, 87), false, true, {});
  StartBtn->SetInterval(30);
  button(FullCheckBtn, "FullCheckBtn", QRect(50, 552, 113, 64), false, true, {});
  label(lblStatus, "lblStatus", QRect(195, 597, 553, 19), true, true);
  skinLabel(lblStatus, 15, SkinTextColour, true, "Purple Purse");
  lblStatus->SetCaption(u"Loading...");
  button(engBtn, "engBtn", QRect(1187, 172, 19, 12), false, false, fivePictures);
  button(secondlangBtn, "secondlangBtn", QRect(1187, 190, 19, 12), false, false, fivePictures);
  // Controls.back() is secondlangBtn's entry here, so its Tag becomes 100 while engBtn keeps 0.
  Controls.back().Tag = 100;
  label(speedStatus, "speedStatus", QRect(662, 557, 86, 16), true, true);
  skinLabel(speedStatus, 13, SkinTextColour, true, "Purple Purse");
  speedStatus->setAlignment(Qt::AlignRight | Qt::AlignTop);
  label(fileProgress, "fileProgress", QRect(1138, 0, 120, 17), false, false);
  skinLabel(fileProgress, 15, ProgressCaptionColour, false, "Cambria");
  fileProgress->SetCaption(u"File Progress");
  label(totalProgress, "totalProgress", QRect(1138, 23, 120, 17), false, false);
  skinLabel(totalProgress, 15, ProgressCaptionColour, false, "Cambria");
  totalProgress->SetCaption(u"Total Progress");
  button(WebsiteBtn, "WebsiteBtn", QRect(94, 13, 99, 30), true, true, fourPictures);
  button(AccountBtn, "AccountBtn", QRect(207, 13, 124, 30), true, true, fourPictures);
  button(DiscordBtn, "DiscordBtn", QRect(1098, 160, 34, 34), false, false, threePictures);
  button(FacebookBtn, "FacebookBtn", QRect(1098, 40, 34, 34), false, false, threePictures);
  button(InstagramBtn, "InstagramBtn", QRect(1098, 0, 34, 34), false, false, threePictures);
  button(ShopBtn, "ShopBtn", QRect(1098, 120, 34, 34), false, false, threePictures);
  button(SettingsBtn, "SettingsBtn", QRect(1098, 80, 34, 34), false, false, threePictures);
  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(0, 55, 1024, 478);
  Panel1->setVisible(false);
  Controls.push_back({Panel1, 0});

  // With the schedule below only the first write after a flush starts the timer; later ones join
  // it. Example: writes at 0, 5 and 20 ms give one FlushViews about 33 ms after the first, showing
  // the 20 ms values.
  FrameTimer.setSingleShot(true);
  FrameTimer.setInterval(FrameIntervalMs);
  connect(&FrameTimer, &QTimer::timeout, this, &TMainForm::FlushViews);
  const auto schedule = [this] {
    if (!FrameTimer.isActive()) FrameTimer.start();
  };
  // The views read the bars' current position and maximum when created, so the bars must already
  // exist here.
  FileBarView = std::make_unique<TCoalescedBar>(file_progress, schedule);
  TotalBarView = std::make_unique<TCoalescedBar>(total_progress, schedule);
  StatusView = std::make_unique<TCoalescedLabel>(lblStatus, schedule);
  SizeView = std::make_unique<TCoalescedLabel>(downloadStatus, schedule);
  SpeedView = std::make_unique<TCoalescedLabel>(speedStatus, schedule);

  connect(CloseBtn, &TImgBtn::clicked, this, &TMainForm::CloseBtnClick);
  connect(MinBtn, &TImgBtn::clicked, this, &TMainForm::MinBtnClick);
  connect(ForumBtn, &TImgBtn::clicked, this, &TMainForm::ForumBtnClick);
  connect(FbBtn, &TImgBtn::clicked, this, &TMainForm::FbBtnClick);
  connect(WebsiteBtn, &TImgBtn::clicked, this, &TMainForm::WebsiteBtnClick);
  connect(AccountBtn, &TImgBtn::clicked, this, &TMainForm::AccountBtnClick);
  connect(DiscordBtn, &TImgBtn::clicked, this, &TMainForm::DiscordBtnClick);
  connect(FullCheckBtn, &TImgBtn::clicked, this, &TMainForm::FullCheckBtnClick);
  connect(StartBtn, &TImgBtn::clicked, this, &TMainForm::StartBtnClick);
  connect(engBtn, &TImgBtn::clicked, this, &TMainForm::engBtnClick);
  connect(secondlangBtn, &TImgBtn::clicked, this, &TMainForm::secondlangBtnClick);
}

TMainForm::~TMainForm() {
  delete Browser;
  Browser = nullptr;
  if (Worker) {
    // The worker's calls need this thread until its run has ended.
    Worker->Terminate();
    // Waits at most 50 ms per pass for events, so the loop serves queued calls without spinning
    // and rechecks Finished at least that often.
    while (!Worker->Finished())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    Worker.reset();
  }
  WindowThread.RemoveQueued(this);
}

void TMainForm::FormCreate(bool fullCheck) {
  // What the design's background window does: settings, desktop entry, the picture.
  try {
    // The three try blocks are independent: a failure in one shows its message and the next still
    // runs, e.g. unreadable settings do not stop the pack from loading.
    ReadSettings();
    if (!AppSettings.SkipDesktopIcon)
      CreateDesktopIcon(Platform::Utf8ToUtf16(Platform::ExePath()), AppSettings.ShortcutName,
                        Platform::Utf8ToUtf16(Platform::ExeFolder()), u"Play Varnholt");
  } catch (const std::exception& e) {
    Platform::ShowException(e.what());
  }
  try {
    Pack.Load(Platform::ResourceName(static_cast<uint32_t>(ImagePackId)));
    Pack.GetImage(BackgroundImageId, BackgroundPicture);
    // If the pack throws, this resize is skipped and the window keeps its constructor size.
    resize(BackgroundPicture.size());
  } catch (const std::exception& e) {
    Platform::ShowException(e.what());
  }
  CenterOnScreen();

  // What the foreground window does: fonts, texts, shape, taskbar, buttons, drag mask, run.
  try {
    InstallSkinFonts();
    LoadTexts(u"");
    // The shape is built after the texts are applied, and the drag mask below is painted from the
    // same control list.
    BuildShape();
    Taskbar = Platform::LauncherEntryProgress::Create(QGuiApplication::desktopFileName());
    TaskbarList = Taskbar.get();
    // Without a session bus TaskbarList stays null, and the null is passed on to the worker as is.
    if (TaskbarList) TaskbarList->SetProgressState(TaskbarState::NoProgress);
    // Disabled before the run starts; StartRun relies on both being disabled while a run is
    // underway.
    StartBtn->SetEnabled(false);
    FullCheckBtn->SetEnabled(false);
    DragMask = PaintDragMask(size(), ShapeControls());
    CreateNewsPanel();
    StartRun(fullCheck);
    // Emitted only when every step of this block succeeded; an exception skips it.
    emit RunStarted();
  } catch (const std::exception& e) {
    Platform::ShowException(e.what());
  }
}

void TMainForm::CenterOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // Example: an available area of 1920x1040 at (0,0) and a 1044x660 window give the position
  // (438,190). Without a primary screen the window stays where it is.
  move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

std::vector<ShapeControl> TMainForm::ShapeControls() const {
  std::vector<ShapeControl> shape;
  for (const FormControl& control : Controls) {
    ShapeControl c;
    c.Bounds = control.Widget->geometry();
    // isVisibleTo(this) uses the controls' own visibility settings, so the result holds before the
    // form itself is shown.
    c.Visible = control.Widget->isVisibleTo(this);
    c.Tag = control.Tag;
    c.IsPanel = control.Widget == Panel1;
    c.IsBackground = control.Widget == background;
    if (const auto* button = qobject_cast<const TImgBtn*>(control.Widget)) {
      c.IsButton = true;
      c.Picture = button->Picture().Image();
      const int type = button->Picture().PngColourType();
      // PNG colour types 4 and 6 are the ones with an alpha channel; a picture that is not a PNG,
      // or a palette PNG, counts as without alpha.
      c.PictureHasAlpha = button->Picture().IsPng() && (type == 4 || type == 6);
    }
    shape.push_back(std::move(c));
  }
  return shape;
}

void TMainForm::BuildShape() {
  FRegion = BuildWindowRegion(ShapeControls());
  // The pack picture has straight alpha; the background control gets a premultiplied copy, while
  // the shape and mask use the original.
  background->SetPicture(Premultiply(BackgroundPicture));
  // The window takes the mouse where the picture shows or a control is; elsewhere the
  // desktop below gets it.
  setMask(InputShape(BackgroundPicture, FRegion));
}

void TMainForm::FlushViews() {
  // Stopping first also covers a direct call, so the next write starts a fresh frame interval.
  FrameTimer.stop();
  for (TCoalescedLabel* view : {StatusView.get(), SizeView.get(), SpeedView.get()}) view->Flush();
  for (TCoalescedBar* view : {FileBarView.get(), TotalBarView.get()}) view->Flush();
}

bool TMainForm::IsDragAt(QPoint clientPoint) const {
  return IsDragPoint(clientPoint, DragMask, FRegion, BackgroundPicture);
}

void TMainForm::StartRun(bool fullCheck) {
  DownloadSettings settings;
  settings.BaseUrl = AppSettings.UpdateUrl;
  settings.GamePath = AppSettings.GameExe;
  settings.FullCheck = fullCheck ? 1 : 0;
  // The worker gets the coalescing views for labels and bars, but the real buttons and the form's
  // Messages with their lock.
  settings.StatusLabel = StatusView.get();
  settings.SizeLabel = SizeView.get();
  settings.SpeedLabel = SpeedView.get();
  settings.FileBar = FileBarView.get();
  settings.TotalBar = TotalBarView.get();
  settings.StartButton = StartBtn;
  settings.CheckButton = FullCheckBtn;
  settings.Messages = &Messages;
  settings.MessagesLock = &MessagesLock;
  settings.WindowThread = &WindowThread;
  auto worker =
      std::make_unique<TDownloaderThread>(AppSettings.UpdateTimestamp, TaskbarList, settings);
  // Only a finished run is replaced: both buttons that start one are disabled during a run.
  Worker = std::move(worker);
  Worker->Start();
}

void TMainForm::mousePressEvent(QMouseEvent* event) {
  // Other buttons, a disabled form and points outside the drag areas are ignored, leaving the
  // event to other handlers.
  if (event->button() != Qt::LeftButton || !isEnabled() || !IsDragAt(event->position().toPoint())) {
    event->ignore();
    return;
  }
  event->accept();
  QWindow* window = windowHandle();
  // startSystemMove hands the drag to the window system and returns false when that is not
  // supported.
  if (window && window->startSystemMove()) return;
  // No system move (the platform refused it): follow the pointer until the release.
  Dragging = true;
  // Example: pointer at (500,300) and window at (400,200) give the offset (100,100); a move to
  // (600,320) then places the window at (500,220).
  DragOffset = event->globalPosition().toPoint() - pos();
}

void TMainForm::mouseMoveEvent(QMouseEvent* event) {
  if (!Dragging) return;
  // A move without the left button means the release was missed, so dragging ends here instead of
  // the window following a free pointer.
  if (!(event->buttons() & Qt::LeftButton) || !isEnabled()) {
    Dragging = false;
    return;
  }
  move(event->globalPosition().toPoint() - DragOffset);
}

void TMainForm::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) Dragging = false;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Closed by the window manager during a run: end at once, as the close button does, instead
  // of downloading on without a window.
  if (RunUnderway()) Platform::ExitProcess(0);
  event->accept();
}
