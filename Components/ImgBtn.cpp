#include "Components/ImgBtn.h"

#include <QByteArray>
#include <QEnterEvent>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <string>

#include "Platform/MessageBox.h"

namespace {

constexpr int PngHeaderSize = 26;  // bytes: signature, IHDR length and type, width, height,
                                   // bit depth, colour type

bool ReadPngHeader(const QByteArray& data, int& bitDepth, int& colourType) {
  static const char Signature[] = "\x89PNG\r\n\x1a\n";
  if (data.size() < PngHeaderSize) return false;
  if (!std::equal(Signature, Signature + 8, data.constData())) return false;
  if (data.mid(12, 4) != "IHDR") return false;
  bitDepth = static_cast<unsigned char>(data[24]);
  colourType = static_cast<unsigned char>(data[25]);
  return true;
}

}  // namespace

TPicture TPicture::FromPng(const QByteArray& data) {
  TPicture picture;
  int bitDepth = 0;
  int colourType = -1;
  if (!ReadPngHeader(data, bitDepth, colourType)) return picture;
  QImage image = QImage::fromData(data, "PNG");
  if (image.isNull()) return picture;
  picture.FImage = std::move(image);
  picture.FIsPng = true;
  picture.FPngBitDepth = bitDepth;
  picture.FPngColourType = colourType;
  return picture;
}

TPicture TPicture::FromPngFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return FromPng(file.readAll());
}

TImgBtn::TImgBtn(QWidget* parent) : QWidget(parent) {
  connect(&FTimer, &QTimer::timeout, this, &TImgBtn::OnTimer);
  FTimer.start(static_cast<int>(FInterval));
}

TImgBtn::~TImgBtn() {
  FTimer.stop();
}

void TImgBtn::SetPicture(const TPicture& picture) {
  FPicture = picture;
  ApplyAutoSize();
  update();
}

void TImgBtn::SetAutoSize(bool value) {
  FAutoSize = value;
  ApplyAutoSize();
}

// With AutoSize on the control takes the size of the picture it shows, except for a frame
// strip of this button (its width, FramesCount times its height): the control keeps the size
// of one frame, so that the next rebuild still measures the strip against a frame and the
// whole strip on screen is clipped to its first band.
void TImgBtn::ApplyAutoSize() {
  if (!FAutoSize || FPicture.Empty()) return;
  const bool strip =
      FFramesCount > 1 && FPicture.Width() == width() &&
      static_cast<int64_t>(FPicture.Height()) == static_cast<int64_t>(height()) * FFramesCount;
  if (!strip) resize(FPicture.Image().size());
}

void TImgBtn::SetEnabled(bool value) {
  if (value) {
    SetPicture(FUpPict);
    FState = Up;
  } else {
    SetPicture(FDisPict);
    FState = Disabled;
    // A disabled widget receives no mouse release, so a press under way ends here.
    FPressed = false;
    FClickArmed = false;
  }
  update();
  QWidget::setEnabled(value);
}

void TImgBtn::SetFramesCount(uint32_t value) {
  FFrameIndex = 0;
  if (value != 0) {
    FFramesCount = value;
    FFramesReady = false;
  } else {
    FFramesCount = 1;
  }
}

void TImgBtn::SetInterval(uint32_t value) {
  FInterval = value;
  if (value == 0) {
    FTimer.stop();
  } else {
    FTimer.start(static_cast<int>(std::min<uint32_t>(value, INT_MAX)));
  }
}

void TImgBtn::SetOverPict(const TPicture& picture) {
  FOverPict = picture;
  preprocess(FOverPict, FOverFrames);
}

void TImgBtn::SetDownPict(const TPicture& picture) {
  FDownPict = picture;
  preprocess(FDownPict, FDownFrames);
}

void TImgBtn::SetUpPict(const TPicture& picture) {
  FUpPict = picture;
  preprocess(FUpPict, FUpFrames);
}

void TImgBtn::SetDisPict(const TPicture& picture) {
  FDisPict = picture;
  preprocess(FDisPict, FDisFrames);
}

void TImgBtn::preprocess(const TPicture& picture, std::vector<TPicture>& frames) {
  frames.clear();
  const int w = width();
  const int h = height();
  if (picture.Width() == w && picture.Height() == h) return;
  if (!picture.IsPng()) return;

  const int64_t stripHeight = static_cast<int64_t>(h) * FFramesCount;
  // Strips are decoded from rows of three colour bytes per pixel; palette and grey images do
  // not have that layout and are refused like a strip of the wrong size.
  if (picture.Width() == w && picture.Height() == stripHeight && picture.IsTrueColourPng()) {
    // Colour and alpha kept apart (not premultiplied), so that XOR works on the stored bytes.
    const QImage strip = picture.Image().convertToFormat(QImage::Format_ARGB32);
    auto makeFrame = [&picture](QImage image) {
      TPicture frame;
      frame.FImage = std::move(image);
      frame.FIsPng = true;
      frame.FPngBitDepth = picture.FPngBitDepth;
      frame.FPngColourType = picture.FPngColourType;
      return frame;
    };
    QImage frame = strip.copy(0, 0, w, h);
    frames.reserve(FFramesCount);
    frames.push_back(makeFrame(frame));
    for (uint32_t i = 1; i < FFramesCount; ++i) {
      QImage next = frame.copy();
      for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<QRgb*>(next.scanLine(y));
        const auto* band = reinterpret_cast<const QRgb*>(
            strip.constScanLine(static_cast<int>(static_cast<int64_t>(i) * h + y)));
        for (int x = 0; x < w; ++x) out[x] ^= band[x] & 0x00FFFFFFu;  // alpha stays band 0's
      }
      frames.push_back(makeFrame(next));
      frame = next;
    }
    return;
  }

  const std::u16string caption = QStringLiteral("%1x%2; %3x%4")
                                     .arg(picture.Width())
                                     .arg(picture.Height())
                                     .arg(w)
                                     .arg(stripHeight)
                                     .toStdU16String();
  const std::u16string text =
      u"Wymiarowości się nie zgadzają w \"" + objectName().toStdU16String() + u"\".";
  Platform::ShowMessageBox(text, caption, Platform::BoxIcon::None);
}

const std::vector<TPicture>& TImgBtn::Frames(TButtonState state) const {
  switch (state) {
    case Disabled:
      return FDisFrames;
    case Down:
      return FDownFrames;
    case Over:
      return FOverFrames;
    case Up:
      break;
  }
  return FUpFrames;
}

const TPicture& TImgBtn::PictOf(TButtonState state) const {
  switch (state) {
    case Disabled:
      return FDisPict;
    case Down:
      return FDownPict;
    case Over:
      return FOverPict;
    case Up:
      break;
  }
  return FUpPict;
}

void TImgBtn::ShowStateOf(TButtonState state) {
  const std::vector<TPicture>& frames = Frames(state);
  // One frame index serves all four lists; a list built for another count since the last
  // change of FramesCount falls back to the plain picture rather than read past its end.
  if (!frames.empty() && FFrameIndex < frames.size()) {
    SetPicture(frames[FFrameIndex]);
  } else {
    SetPicture(PictOf(state));
  }
}

void TImgBtn::OnTimer() {
  if (!FFramesReady) {
    FFramesReady = true;
    preprocess(FOverPict, FOverFrames);
    preprocess(FDownPict, FDownFrames);
    preprocess(FUpPict, FUpFrames);
    preprocess(FDisPict, FDisFrames);
  }
  ShowStateOf(FState);
  FFrameIndex = (FFrameIndex + 1) % FFramesCount;
}

void TImgBtn::paintEvent(QPaintEvent*) {
  if (FPicture.Empty()) return;
  QPainter painter(this);
  painter.drawImage(0, 0, FPicture.Image());
}

void TImgBtn::MouseDown(QMouseEvent* event, bool doubleClick) {
  if (event->button() == Qt::LeftButton && isEnabled()) {
    ShowStateOf(Down);
    FPressed = true;
    FState = Down;
    // The second press of a double click shows the pressed picture but makes no second click.
    FClickArmed = !doubleClick;
  }
  // A button is never a drag area: presses stay here instead of reaching the window.
  event->accept();
}

void TImgBtn::MouseUp(QMouseEvent* event) {
  const bool left = event->button() == Qt::LeftButton;
  const bool click =
      left && FClickArmed && isEnabled() && rect().contains(event->position().toPoint());
  if (left && isEnabled()) {
    ShowStateOf(Up);
    FState = Up;
  }
  FPressed = false;
  if (left) FClickArmed = false;
  event->accept();
  // Last, so that a handler may disable or hide the button.
  if (click) emit clicked();
}

void TImgBtn::mousePressEvent(QMouseEvent* event) {
  MouseDown(event, false);
}

void TImgBtn::mouseDoubleClickEvent(QMouseEvent* event) {
  MouseDown(event, true);
}

void TImgBtn::mouseReleaseEvent(QMouseEvent* event) {
  MouseUp(event);
}

void TImgBtn::OnMouseEnter() {
  if (isEnabled() && !FPressed) {
    ShowStateOf(Over);
    FState = Over;
  }
}

void TImgBtn::OnMouseLeave() {
  if (isEnabled() && !FPressed) {
    ShowStateOf(Up);
    FState = Up;
  }
}

void TImgBtn::enterEvent(QEnterEvent* event) {
  OnMouseEnter();
  QWidget::enterEvent(event);
}

void TImgBtn::leaveEvent(QEvent* event) {
  OnMouseLeave();
  QWidget::leaveEvent(event);
}
