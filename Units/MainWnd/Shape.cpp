/*
 * Computes the window's shape from the controls' layout and pictures: a premultiplied copy of the
 * background, the controls' region with holes for transparent button pixels, a drag mask and the
 * input shape. RowRuns turns a per-pixel selection into a region of one-pixel-high horizontal
 * runs, and serves both for the button holes and for the background's opaque area. IsDragPoint
 * combines the results: the controls' region decides whether the drag mask or the background's
 * alpha answers.
 */
#include "Units/MainWnd/Shape.h"

#include <QPainter>

namespace {

// The pixels of `image` (ARGB32) that `take` selects, as one-row rectangles offset by
// `origin`, built band by band so that QRegion takes them in one go.
template <typename Take>
QRegion RowRuns(const QImage& image, QPoint origin, Take take) {
  // Each run of selected pixels in a row becomes one rectangle. For example, a 4-pixel row with
  // alphas 0,0,255,0, selecting alpha 0, yields two rects: x 0 width 2, and x 3 width 1.
  std::vector<QRect> rects;
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    int x = 0;
    while (x < image.width()) {
      if (!take(row[x])) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < image.width() && take(row[x])) ++x;
      rects.emplace_back(origin.x() + start, origin.y() + y, x - start, 1);
    }
  }
  QRegion region;
  // An image with no selected pixels leaves the region empty.
  if (!rects.empty()) region.setRects(rects.data(), static_cast<int>(rects.size()));
  return region;
}

}  // namespace

QImage Premultiply(const QImage& picture) {
  const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
  QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < source.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < source.width(); ++x) {
      const unsigned a = static_cast<unsigned>(qAlpha(in[x]));
      const auto mul = [a](int c) {
        // Adding 127 rounds to the nearest value: colour 200 with alpha 128 gives (25600+127)/255
        // = 100, and alpha 255 leaves every colour unchanged.
        return static_cast<int>((static_cast<unsigned>(c) * a + 127) / 255);
      };
      dst[x] = qRgba(mul(qRed(in[x])), mul(qGreen(in[x])), mul(qBlue(in[x])), static_cast<int>(a));
    }
  }
  return out;
}

QRegion BuildWindowRegion(const std::vector<ShapeControl>& controls) {
  QRegion region;
  // Panels are added regardless of Visible, so a hidden news panel still keeps its place in the
  // region.
  for (const ShapeControl& c : controls)
    if (c.IsPanel) region |= c.Bounds;
  for (const ShapeControl& c : controls) {
    if (!c.Visible || c.IsBackground) continue;
    region |= c.Bounds;
    if (c.IsButton && c.PictureHasAlpha && !c.Picture.isNull()) {
      const QImage picture = c.Picture.convertToFormat(QImage::Format_ARGB32);
      // The button's rectangle was just OR-ed in, so XOR-ing its alpha-0 pixels takes them back
      // out of the region.
      region ^= RowRuns(picture, c.Bounds.topLeft(), [](QRgb p) { return qAlpha(p) == 0; });
    }
  }
  return region;
}

QImage PaintDragMask(QSize size, const std::vector<ShapeControl>& controls) {
  QImage mask(size, QImage::Format_Grayscale8);
  // Unpainted pixels stay 0, which IsDragPoint reads as no drag.
  mask.fill(0);
  QPainter painter(&mask);
  for (const ShapeControl& c : controls)
    if (c.Visible && c.Tag != 0 && !c.IsButton) painter.fillRect(c.Bounds, Qt::white);
  return mask;
}

QRegion OpaqueRegion(const QImage& picture) {
  const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  return RowRuns(argb, QPoint(0, 0), [](QRgb p) { return qAlpha(p) > 0; });
}

QRegion InputShape(const QImage& background, const QRegion& controlsRegion) {
  return OpaqueRegion(background) | controlsRegion;
}

bool IsDragPoint(QPoint point, const QImage& dragMask, const QRegion& controlsRegion,
                 const QImage& background) {
  // Inside the controls' region the mask alone decides, so a transparent background pixel under a
  // tagged control still drags. valid() turns away points outside the mask's size.
  if (controlsRegion.contains(point)) {
    if (!dragMask.valid(point)) return false;
    return dragMask.constScanLine(point.y())[point.x()] != 0;
  }
  // Outside the controls, any alpha above 0 drags, the same test OpaqueRegion uses, so all of the
  // visible background moves the window.
  if (!background.valid(point)) return false;
  return qAlpha(background.pixel(point)) > 0;
}
