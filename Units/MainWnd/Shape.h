#pragma once
// The window's shape: the premultiplied background picture, the region of the controls, the
// drag mask and the input shape. Pure functions of the pictures and the controls' layout, so
// that the window and the tests compute the same thing.

#include <QImage>
#include <QRect>
#include <QRegion>
#include <cstdint>
#include <vector>

// What the shape needs to know of one control of the form, in the form's order.
struct ShapeControl {
  QRect Bounds;  // in client pixels
  bool Visible = true;
  int32_t Tag = 0;
  bool IsButton = false;      // an image button: never a drag area
  bool IsPanel = false;       // the news panel's place: always part of the region
  bool IsBackground = false;  // the background picture itself: not part of the region
  // For a button: the picture it shows, and whether that picture is a PNG with a per-pixel
  // alpha channel (only those cut holes; single-colour transparency does not).
  QImage Picture;
  bool PictureHasAlpha = false;
};

// Each colour byte c of a pixel with alpha a becomes (c * a + 127) / 255, alpha stays; the
// result is QImage::Format_ARGB32_Premultiplied. A picture without alpha comes out opaque.
QImage Premultiply(const QImage& picture);

// The region of the controls: the panel's rectangle (even when it is hidden), then for every
// visible control but the background its rectangle (OR) and, for a button whose picture has
// an alpha channel, every pixel of alpha 0 XOR-ed in, button by button in the form's order.
QRegion BuildWindowRegion(const std::vector<ShapeControl>& controls);

// 8 bits per pixel of `size`: 0 everywhere but 255 over the visible, non-button controls
// with a non-zero tag.
QImage PaintDragMask(QSize size, const std::vector<ShapeControl>& controls);

// The pixels of `picture` whose alpha is above 0.
QRegion OpaqueRegion(const QImage& picture);

// Where the window accepts the mouse: what the background shows, plus the controls' region.
QRegion InputShape(const QImage& background, const QRegion& controlsRegion);

// True when a press at `point` (client pixels) drags the window: inside the controls' region
// where the drag mask is not black; outside it where the background is not fully transparent.
bool IsDragPoint(QPoint point, const QImage& dragMask, const QRegion& controlsRegion,
                 const QImage& background);
