#pragma once
// TImgBtn: a push button drawn entirely from pictures. It shows one of four pictures by its
// state (normal, hover, pressed, disabled); each picture is either a single image of the
// button's size or a vertical strip of animation frames. A timer on the window thread
// re-shows the current picture and steps the animation.
//
// Everything here runs on the window thread; nothing is locked.

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "Units/DownloaderThread/Controls.h"

class QByteArray;
class QEnterEvent;
class QMouseEvent;
class QPaintEvent;

// A picture as the button holds it: the decoded image plus what the image was decoded from.
// Frame strips must be PNG images with three colour bytes per pixel, which the decoded QImage
// alone no longer tells, so the PNG header's colour type and bit depth are kept beside it.
// A value type: copies share pixels until one of them is changed.
class TPicture {
 public:
  TPicture() = default;
  // A picture that did not come from a PNG (it never yields animation frames).
  TPicture(QImage image) : FImage(std::move(image)) {}  // NOLINT: implicit on purpose

  // Decodes one PNG image. Data that is not a PNG, or that fails to decode, gives an empty
  // picture.
  static TPicture FromPng(const QByteArray& data);
  static TPicture FromPngFile(const QString& path);

  const QImage& Image() const { return FImage; }
  int Width() const { return FImage.width(); }
  int Height() const { return FImage.height(); }
  bool Empty() const { return FImage.isNull(); }
  // The picture holds a decoded PNG image.
  bool IsPng() const { return FIsPng && !FImage.isNull(); }
  // PNG colour type and bit depth from the header (meaningful only when IsPng()).
  int PngColourType() const { return FPngColourType; }
  int PngBitDepth() const { return FPngBitDepth; }
  // An 8-bit RGB or RGBA PNG: three colour bytes per pixel, as frame strips need.
  bool IsTrueColourPng() const {
    return IsPng() && FPngBitDepth == 8 && (FPngColourType == 2 || FPngColourType == 6);
  }

 private:
  friend class TImgBtn;
  QImage FImage;
  bool FIsPng = false;
  int FPngColourType = -1;
  int FPngBitDepth = 0;
};

class TImgBtn : public QWidget, public IButton {
  Q_OBJECT

 public:
  // Which picture and frame list the button shows.
  enum TButtonState : int32_t { Disabled = 0, Down = 1, Over = 2, Up = 3 };

  explicit TImgBtn(QWidget* parent = nullptr);
  ~TImgBtn() override;

  // The picture on screen. Setting it replaces it by a copy; with AutoSize on, the control
  // takes the picture's size (see ApplyAutoSize).
  const TPicture& Picture() const { return FPicture; }
  void SetPicture(const TPicture& picture);

  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool value);

  // True shows UpPict and enters Up; false shows DisPict and enters Disabled. Always the plain
  // picture, never a frame. A disabled button receives no mouse input and raises no click.
  void SetEnabled(bool value) override;

  uint32_t FramesCount() const { return FFramesCount; }
  // Restarts the animation at frame 0; a count other than 0 rebuilds every frame list on the
  // next tick. 0 is stored as 1.
  void SetFramesCount(uint32_t value);

  uint32_t Interval() const { return FInterval; }
  // The timer's period in milliseconds. 0 stops the timer, as a zero period does for the
  // platform timer this control was designed on; any other value (re)starts it.
  void SetInterval(uint32_t value);

  const TPicture& OverPict() const { return FOverPict; }
  const TPicture& DownPict() const { return FDownPict; }
  const TPicture& UpPict() const { return FUpPict; }
  const TPicture& DisPict() const { return FDisPict; }
  // Each writer stores a copy and rebuilds that picture's frame list at once; the picture on
  // screen changes at the next event or tick.
  void SetOverPict(const TPicture& picture);
  void SetDownPict(const TPicture& picture);
  void SetUpPict(const TPicture& picture);
  void SetDisPict(const TPicture& picture);

  // Rebuilds `frames` from `picture`. A picture of the button's size needs no frames; a
  // truecolour PNG exactly as wide as the button and FramesCount times as high yields
  // FramesCount frames (band 0 as it is, each later band XOR-ed onto the frame before it, the
  // alpha of band 0 for all); any other PNG shows a message box naming the button and leaves
  // `frames` empty, as does a picture that is not a PNG (without a box).
  void preprocess(const TPicture& picture, std::vector<TPicture>& frames);

  TButtonState State() const { return FState; }
  bool Pressed() const { return FPressed; }
  bool FramesReady() const { return FFramesReady; }
  uint32_t FrameIndex() const { return FFrameIndex; }
  const std::vector<TPicture>& Frames(TButtonState state) const;
  const QTimer& Timer() const { return FTimer; }

 signals:
  // A left-button press and release on the enabled button.
  void clicked();

 public slots:
  // The timer's tick: builds the frame lists when they are due, shows the current picture of
  // the state and advances the frame.
  void OnTimer();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void MouseDown(QMouseEvent* event, bool doubleClick);
  void MouseUp(QMouseEvent* event);
  void OnMouseEnter();
  void OnMouseLeave();
  // Shows the current frame of `state` (its plain picture when it has no frames).
  void ShowStateOf(TButtonState state);
  void ApplyAutoSize();
  const TPicture& PictOf(TButtonState state) const;

  TPicture FPicture;
  bool FAutoSize = false;
  TPicture FOverPict;
  TPicture FDownPict;
  TPicture FUpPict;
  TPicture FDisPict;
  std::vector<TPicture> FOverFrames;
  std::vector<TPicture> FDownFrames;
  std::vector<TPicture> FUpFrames;
  std::vector<TPicture> FDisFrames;
  QTimer FTimer;
  bool FPressed = false;
  // A single left press is under way, so its release inside the button is a click.
  bool FClickArmed = false;
  bool FFramesReady = false;
  uint32_t FFramesCount = 1;
  uint32_t FFrameIndex = 0;
  uint32_t FInterval = 1000;  // ms
  TButtonState FState = Up;
};
