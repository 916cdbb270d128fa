// The window's shape as pure functions: premultiplication, the controls' region with the holes
// of transparent button pixels, the drag mask and the drag decision.

#include <gtest/gtest.h>

#include "Units/MainWnd/Shape.h"

namespace {

QImage Filled(QSize size, QColor colour) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

ShapeControl Button(QRect bounds, QImage picture, bool hasAlpha) {
  ShapeControl c;
  c.Bounds = bounds;
  c.IsButton = true;
  c.Picture = std::move(picture);
  c.PictureHasAlpha = hasAlpha;
  return c;
}

}  // namespace

TEST(Shape, PremultipliesEveryChannelWithRounding) {
  struct Case {
    QRgb In;
    QRgb Out;
  } cases[] = {
      {qRgba(200, 200, 200, 128), qRgba(100, 100, 100, 128)},
      {qRgba(10, 20, 30, 255), qRgba(10, 20, 30, 255)},
      {qRgba(255, 7, 99, 0), qRgba(0, 0, 0, 0)},
      // Rounded to the nearest: 255 at alpha 1 gives 1, 1 at alpha 1 gives 0.
      {qRgba(255, 1, 0, 1), qRgba(1, 0, 0, 1)},
  };
  for (const Case& c : cases) {
    QImage picture(1, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, c.In);
    const QImage out = Premultiply(picture);
    ASSERT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(reinterpret_cast<const QRgb*>(out.constScanLine(0))[0], c.Out) << std::hex << c.In;
  }
  // A picture without alpha comes out opaque and unchanged.
  const QImage rgb = Filled(QSize(2, 2), QColor(1, 2, 3)).convertToFormat(QImage::Format_RGB888);
  EXPECT_EQ(reinterpret_cast<const QRgb*>(Premultiply(rgb).constScanLine(1))[1],
            qRgba(1, 2, 3, 255));
}

TEST(Shape, TransparentButtonPixelsCutExactlyThemselves) {
  QImage picture = Filled(QSize(4, 3), QColor(9, 9, 9, 255));
  picture.setPixel(0, 0, qRgba(0, 0, 0, 0));
  picture.setPixel(3, 2, qRgba(0, 0, 0, 0));
  picture.setPixel(1, 1, qRgba(0, 0, 0, 1));  // alpha 1 stays in the region
  const QRegion region = BuildWindowRegion({Button(QRect(10, 20, 4, 3), picture, true)});
  EXPECT_FALSE(region.contains(QPoint(10, 20)));
  EXPECT_FALSE(region.contains(QPoint(13, 22)));
  EXPECT_TRUE(region.contains(QPoint(11, 21)));
  EXPECT_TRUE(region.contains(QPoint(11, 20)));
  EXPECT_EQ(QRegion(QRect(10, 20, 4, 3)) - region, QRegion(10, 20, 1, 1) + QRegion(13, 22, 1, 1));

  // Without an alpha channel (or with one colour keyed out) nothing is cut.
  const QRegion plain = BuildWindowRegion({Button(QRect(10, 20, 4, 3), picture, false)});
  EXPECT_EQ(plain, QRegion(10, 20, 4, 3));
}

TEST(Shape, OverlappingButtonsDecideInTheirOrder) {
  // The first button is transparent at (6, 5). A later button over that pixel adds its
  // rectangle first and then cuts its own transparent pixels: the pixel is out again when it
  // is transparent there too, and back in when it is opaque there.
  QImage first = Filled(QSize(2, 1), QColor(0, 0, 0, 255));
  first.setPixel(1, 0, qRgba(0, 0, 0, 0));
  QImage transparent = Filled(QSize(2, 1), QColor(0, 0, 0, 255));
  transparent.setPixel(0, 0, qRgba(0, 0, 0, 0));
  const QImage opaque = Filled(QSize(2, 1), QColor(0, 0, 0, 255));
  EXPECT_EQ(BuildWindowRegion({Button(QRect(5, 5, 2, 1), first, true),
                               Button(QRect(6, 5, 2, 1), transparent, true)}),
            QRegion(5, 5, 1, 1) + QRegion(7, 5, 1, 1));
  EXPECT_EQ(BuildWindowRegion(
                {Button(QRect(5, 5, 2, 1), first, true), Button(QRect(6, 5, 2, 1), opaque, true)}),
            QRegion(5, 5, 3, 1));
}

TEST(Shape, HiddenControlsAddNothingButThePanel) {
  ShapeControl panel;
  panel.Bounds = QRect(0, 55, 100, 40);
  panel.Visible = false;
  panel.IsPanel = true;
  ShapeControl hiddenLabel;
  hiddenLabel.Bounds = QRect(200, 0, 10, 10);
  hiddenLabel.Visible = false;
  hiddenLabel.Tag = 1;
  ShapeControl background;
  background.Bounds = QRect(0, 0, 300, 300);
  background.IsBackground = true;
  ShapeControl label;
  label.Bounds = QRect(10, 200, 30, 8);
  label.Tag = 1;
  const std::vector<ShapeControl> controls = {background, panel, hiddenLabel, label};
  EXPECT_EQ(BuildWindowRegion(controls), QRegion(0, 55, 100, 40) + QRegion(10, 200, 30, 8));

  // Drag areas: the visible label only; the panel and the background never.
  const QImage mask = PaintDragMask(QSize(300, 300), controls);
  EXPECT_NE(mask.pixelColor(10, 200), QColor(Qt::black));
  EXPECT_EQ(mask.pixelColor(50, 60), QColor(Qt::black));
  EXPECT_EQ(mask.pixelColor(205, 5), QColor(Qt::black));
}

TEST(Shape, DragDecisionFollowsRegionMaskAndPicture) {
  // A 20x10 picture, opaque but for its left column.
  QImage picture = Filled(QSize(20, 10), QColor(50, 50, 50, 255));
  for (int y = 0; y < 10; ++y) picture.setPixel(0, y, qRgba(0, 0, 0, 0));
  ShapeControl label;
  label.Bounds = QRect(2, 2, 5, 2);
  label.Tag = 1;
  ShapeControl button = Button(QRect(10, 2, 4, 4), Filled(QSize(4, 4), Qt::red), true);
  button.Tag = 1;  // a button never drags, whatever its tag
  ShapeControl panel;
  panel.Bounds = QRect(2, 6, 5, 3);
  panel.Visible = false;
  panel.IsPanel = true;
  const std::vector<ShapeControl> controls = {label, button, panel};
  const QRegion region = BuildWindowRegion(controls);
  const QImage mask = PaintDragMask(picture.size(), controls);

  struct Case {
    QPoint At;
    bool Drags;
  } cases[] = {
      {{3, 3}, true},    // label
      {{11, 3}, false},  // button
      {{3, 7}, false},   // the hidden panel's place
      {{16, 8}, true},   // picture that no control covers
      {{0, 5}, false},   // fully transparent picture
      {{25, 5}, false},  // outside the window
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsDragPoint(c.At, mask, region, picture), c.Drags) << c.At.x() << "," << c.At.y();

  // The input shape takes what the picture shows and what the controls cover.
  const QRegion input = InputShape(picture, region);
  EXPECT_FALSE(input.contains(QPoint(0, 5)));
  EXPECT_TRUE(input.contains(QPoint(16, 8)));
  EXPECT_TRUE(input.contains(QPoint(3, 7)));
}
