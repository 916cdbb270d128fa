#include "Components/ALProgressBar.h"

#include <QPainter>
#include <algorithm>

namespace {

// The picture's colour values with every pixel made opaque (the alpha is dropped, not blended
// against anything).
QImage WithoutAlpha(const QImage& picture) {
  if (picture.isNull()) return {};
  QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[x] |= 0xFF000000u;
  }
  image.reinterpretAsFormat(QImage::Format_RGB32);
  return image;
}

QRect ToQRect(const ProgressRect& r) {
  return QRect(QPoint(r.Left, r.Top), QSize(r.Right - r.Left, r.Bottom - r.Top));
}

}  // namespace

ProgressLayout ComputeProgressLayout(const ProgressMetrics& m) {
  ProgressLayout layout;
  if (!(m.Position > m.Min && m.Max > m.Min)) return layout;
  layout.HasBar = true;

  const int32_t w = m.Width;
  const int32_t h = m.Height;
  const bool horizontal = m.Direction == pdLeftToRight || m.Direction == pdRightToLeft;
  const int32_t extent = std::max(horizontal ? w : h, 0);
  // Both differences are positive and fit in 64 unsigned bits; their product with the
  // extent needs up to 96 bits. The result is capped at the extent before it is narrowed.
  const uint64_t filled = static_cast<uint64_t>(m.Position) - static_cast<uint64_t>(m.Min);
  const uint64_t range = static_cast<uint64_t>(m.Max) - static_cast<uint64_t>(m.Min);
  const unsigned __int128 length = static_cast<unsigned __int128>(filled) * extent / range;
  const int32_t l =
      length > static_cast<unsigned __int128>(extent) ? extent : static_cast<int32_t>(length);
  layout.Length = l;

  switch (m.Direction) {
    case pdLeftToRight:
      layout.Bar = {0, 0, l, h};
      break;
    case pdRightToLeft:
      layout.Bar = {w - l, 0, w, h};
      break;
    case pdTopToBottom:
      layout.Bar = {0, 0, w, l};
      break;
    default:  // pdBottomToTop and any value outside the enumeration
      layout.Bar = {0, h - l, w, h};
      break;
  }

  if (m.HasPeak && m.Position < m.Max) {
    const int32_t pw = m.PeakWidth;
    const int32_t ph = m.PeakHeight;
    const int32_t dx = m.PeakOffsetX;
    const int32_t dy = m.PeakOffsetY;
    // Centred on the leading edge; integer division truncates toward zero, so an odd-sized
    // peak is drawn one pixel shorter along the bar's axis.
    switch (m.Direction) {
      case pdLeftToRight:
        layout.Peak =
            ProgressRect{l - pw / 2 + dx, (h - ph) / 2 + dy, l + pw / 2 + dx, (h + ph) / 2 + dy};
        break;
      case pdRightToLeft:
        layout.Peak = ProgressRect{(w - l) - pw / 2 + dx, (h - ph) / 2 + dy, (w - l) + pw / 2 + dx,
                                   (h + ph) / 2 + dy};
        break;
      case pdTopToBottom:
        layout.Peak =
            ProgressRect{(w - pw) / 2 + dx, l - ph / 2 + dy, (w + pw) / 2 + dx, l + ph / 2 + dy};
        break;
      default:
        layout.Peak = ProgressRect{(w - pw) / 2 + dx, (h - l) - ph / 2 + dy, (w + pw) / 2 + dx,
                                   (h - l) + ph / 2 + dy};
        break;
    }
  }
  return layout;
}

TALProgressBar::TALProgressBar(QWidget* parent) : QWidget(parent) {
  // Every pixel of the control is painted by each frame.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(200, 20);
}

TALProgressBar::~TALProgressBar() = default;

void TALProgressBar::SetProgressDirection(TProgressDirection value) {
  FDirection = value;
  repaint();
}

void TALProgressBar::SetBackground(const QImage& picture) {
  FBackground = WithoutAlpha(picture);
  resize(FBackground.size());
  repaint();
}

void TALProgressBar::SetBar(const QImage& picture) {
  FBar = WithoutAlpha(picture);
  repaint();
}

void TALProgressBar::SetDecoration(const QImage& picture) {
  FDecoration = picture;
  repaint();
}

void TALProgressBar::SetPeak(const QImage& picture) {
  FPeak = picture;
  repaint();
}

void TALProgressBar::SetDecorX(int32_t value) {
  FDecorationOffsetX = value;
  repaint();
}

void TALProgressBar::SetDecorY(int32_t value) {
  FDecorationOffsetY = value;
  repaint();
}

void TALProgressBar::SetPeakX(int32_t value) {
  FPeakOffsetX = value;
  repaint();
}

void TALProgressBar::SetPeakY(int32_t value) {
  FPeakOffsetY = value;
  repaint();
}

void TALProgressBar::SetMin(int64_t value) {
  FMin = value;
  repaint();
}

void TALProgressBar::SetMax(int64_t value) {
  FMax = value;
  repaint();
}

void TALProgressBar::SetPosition(int64_t value) {
  FPosition = value;
  repaint();
}

ProgressMetrics TALProgressBar::Metrics() const {
  ProgressMetrics m;
  m.Width = width();
  m.Height = height();
  m.Direction = FDirection;
  m.Min = FMin;
  m.Max = FMax;
  m.Position = FPosition;
  m.HasPeak = !FPeak.isNull();
  m.PeakWidth = FPeak.width();
  m.PeakHeight = FPeak.height();
  m.PeakOffsetX = FPeakOffsetX;
  m.PeakOffsetY = FPeakOffsetY;
  return m;
}

const QImage& TALProgressBar::ComposeFrame() {
  const QSize size(width(), height());
  if (FBuffer.size() != size) FBuffer = QImage(size, QImage::Format_RGB888);
  if (FBuffer.isNull()) return FBuffer;  // a control without area has nothing to draw
  FBuffer.fill(Qt::black);

  QPainter painter(&FBuffer);
  if (!FBackground.isNull()) painter.drawImage(QPoint(0, 0), FBackground);

  const ProgressLayout layout = ComputeProgressLayout(Metrics());
  if (layout.HasBar) {
    // The bar picture is revealed in place: the same rectangle of source and destination.
    // Where the picture is smaller than the rectangle, what lies beneath stays.
    const QRect bar = ToQRect(layout.Bar).intersected(FBar.rect());
    if (!bar.isEmpty()) {
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      painter.drawImage(bar.topLeft(), FBar, bar);
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (layout.Peak) painter.drawImage(ToQRect(*layout.Peak), FPeak);
  }
  if (!FDecoration.isNull()) {
    painter.drawImage(QPoint(FDecorationOffsetX, FDecorationOffsetY), FDecoration);
  }
  painter.end();
  return FBuffer;
}

void TALProgressBar::paintEvent(QPaintEvent*) {
  const QImage& frame = ComposeFrame();
  if (frame.isNull()) return;
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), frame);
}
