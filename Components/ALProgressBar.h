#pragma once
// TALProgressBar: a progress bar drawn from pictures. A background, the part of a full-length
// bar picture that the position fills (revealed in place, never stretched), an optional peak
// picture on the bar's leading edge and an optional decoration on top. Range and position are
// 64-bit. Every frame is composed off screen into an opaque 24-bit buffer and shown at once:
// each writer repaints before it returns.
//
// Window thread only.

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "Units/DownloaderThread/Controls.h"

class QPaintEvent;

enum TProgressDirection : int32_t {
  pdLeftToRight = 0,
  pdRightToLeft = 1,
  pdBottomToTop = 2,
  pdTopToBottom = 3,
};

// A rectangle as left, top, right, bottom; right and bottom are exclusive.
struct ProgressRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  bool operator==(const ProgressRect&) const = default;
};

// The numbers of a bar that decide what a frame shows.
struct ProgressMetrics {
  int32_t Width = 0;  // the control's size, pixels
  int32_t Height = 0;
  int32_t Direction = pdLeftToRight;  // a value outside 0 to 3 grows like pdBottomToTop
  int64_t Min = 0;
  int64_t Max = 100;
  int64_t Position = 0;
  bool HasPeak = false;  // the peak picture is not empty
  int32_t PeakWidth = 0;
  int32_t PeakHeight = 0;
  int32_t PeakOffsetX = 0;
  int32_t PeakOffsetY = 0;
};

// What a frame draws between the background and the decoration.
struct ProgressLayout {
  bool HasBar = false;               // Position > Min and Max > Min
  int32_t Length = 0;                // filled length along the bar's axis, 0 to the extent
  ProgressRect Bar;                  // copied from the same rectangle of the bar picture
  std::optional<ProgressRect> Peak;  // where the peak picture is drawn (scaled into it)
};

// The filled length and the rectangles of one frame. Pure; never divides by zero. The length
// is computed without overflow for any 64-bit values and is at most the extent, so a position
// at or beyond Max fills the whole bar.
ProgressLayout ComputeProgressLayout(const ProgressMetrics& metrics);

class TALProgressBar : public QWidget, public IProgressBar {
  Q_OBJECT

 public:
  explicit TALProgressBar(QWidget* parent = nullptr);
  ~TALProgressBar() override;

  TProgressDirection Direction() const { return FDirection; }
  const QImage& Background() const { return FBackground; }
  const QImage& Bar() const { return FBar; }
  const QImage& Decoration() const { return FDecoration; }
  int32_t DecorationOffsetX() const { return FDecorationOffsetX; }
  int32_t DecorationOffsetY() const { return FDecorationOffsetY; }
  int64_t Min() const { return FMin; }
  int64_t Max() const override { return FMax; }
  const QImage& Peak() const { return FPeak; }
  int32_t PeakOffsetX() const { return FPeakOffsetX; }
  int32_t PeakOffsetY() const { return FPeakOffsetY; }
  int64_t Position() const override { return FPosition; }

  // Writers store the value as given (no validation, clamping or ordering of Min, Max and
  // Position) and repaint before they return.
  void SetProgressDirection(TProgressDirection value);
  // Stores a copy without its alpha (colour values unchanged) and takes its size.
  void SetBackground(const QImage& picture);
  // Stores a copy without its alpha; the control's size stays.
  void SetBar(const QImage& picture);
  // Stores a copy with its alpha.
  void SetDecoration(const QImage& picture);
  void SetPeak(const QImage& picture);
  void SetDecorX(int32_t value);
  void SetDecorY(int32_t value);
  void SetPeakX(int32_t value);
  void SetPeakY(int32_t value);
  void SetMin(int64_t value);
  void SetMax(int64_t value) override;
  void SetPosition(int64_t value) override;

  ProgressMetrics Metrics() const;
  // Composes the current frame into the buffer and returns it: opaque, 24 bits per pixel,
  // the control's size. Pixels that no picture covers are black.
  const QImage& ComposeFrame();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TProgressDirection FDirection = pdLeftToRight;
  QImage FBackground;
  QImage FBar;
  QImage FDecoration;
  int32_t FDecorationOffsetX = 0;
  int32_t FDecorationOffsetY = 0;
  int64_t FMin = 0;
  int64_t FMax = 100;
  QImage FPeak;
  int32_t FPeakOffsetX = 0;
  int32_t FPeakOffsetY = 0;
  int64_t FPosition = 0;
  QImage FBuffer;  // Format_RGB888: every frame is composed here first
};
