/*
 * Tests the image button, which shows one of four state pictures (Up, Over, Down, Disabled), each
 * optionally cut from a vertical PNG strip into animation frames. The fixture sends mouse and
 * hover events straight to the widget and calls OnTimer for ticks, so the picture shown changes at
 * a tick or a state change, not when a writer is called. Frame i of a strip is the XOR of bands 0
 * to i with the first band's alpha. A strip that does not fit raises a message box, caught by
 * RecordingMessageBoxes, whose caption gives the picture's size and the strip size expected.
 */
#include "Components/ImgBtn.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <string>
#include <vector>

#include "support/Recorders.h"

namespace {

QByteArray EncodePng(const QImage& image) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  // A failed save is reported as a test failure rather than stopping the helper.
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return data;
}

TPicture Png(const QImage& image) {
  // Going through PNG bytes gives a picture that records its PNG colour type and bit depth, which
  // the strip tests check.
  return TPicture::FromPng(EncodePng(image));
}

QImage Solid(int width, int height, QRgb colour) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// Colours and alphas from a fixed seed; alpha never 0, so that no colour is lost in the PNG.
QImage Noise(int width, int height, QImage::Format format, quint32 seed) {
  QRandomGenerator random(seed);
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, (random.generate() & 0x00FFFFFFu) | ((1 + random.bounded(255u)) << 24));
  // Converting to RGB32 drops alpha, which makes the PNG colour type 2 rather than 6.
  return image.convertToFormat(format);
}

// The text of the box for a refused strip; it names the button, so tests that check it set the
// object name StartBtn.
const std::u16string MismatchText = u"Wymiarowości się nie zgadzają w \"StartBtn\".";

// A 100x40 button named like the window's start button. Events are sent directly, so the
// button's own timer never fires during a test; ticks are driven by calling OnTimer.
class ButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Button.setObjectName("StartBtn");
    Button.resize(100, 40);
  }

  // Every picture these tests compare this way is solid, so its top-left pixel tells which one is
  // shown.
  QRgb Shown() const { return Button.Picture().Image().pixel(0, 0); }

  // The buttons mask holds the pressed button on press and none on release, as a real mouse
  // reports them.
  void Press(Qt::MouseButton button, QPoint at = {50, 20}) {
    QMouseEvent event(QEvent::MouseButtonPress, at, Button.mapToGlobal(at), button, button,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&Button, &event);
  }
  void DoubleClickPress(QPoint at = {50, 20}) {
    QMouseEvent event(QEvent::MouseButtonDblClick, at, Button.mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&Button, &event);
  }
  void Release(Qt::MouseButton button, QPoint at = {50, 20}) {
    QMouseEvent event(QEvent::MouseButtonRelease, at, Button.mapToGlobal(at), button, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&Button, &event);
  }
  void Enter() {
    const QPointF at(50, 20);
    QEnterEvent event(at, at, Button.mapToGlobal(at));
    QCoreApplication::sendEvent(&Button, &event);
  }
  void Leave() {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&Button, &event);
  }

  testsupport::RecordingMessageBoxes Boxes;
  TImgBtn Button;
};

TEST_F(ButtonTest, NewButtonShowsUpPictureAtFirstTick) {
  EXPECT_EQ(Button.State(), TImgBtn::Up);
  EXPECT_EQ(Button.FramesCount(), 1u);
  EXPECT_EQ(Button.Interval(), 1000u);
  EXPECT_TRUE(Button.Timer().isActive());
  EXPECT_EQ(Button.Timer().interval(), 1000);
  EXPECT_TRUE(Button.isEnabled());

  Button.SetUpPict(Png(Solid(100, 40, qRgb(200, 0, 0))));
  EXPECT_TRUE(Button.Picture().Empty()) << "a writer does not change the picture on screen";
  Button.OnTimer();
  EXPECT_EQ(Shown(), qRgb(200, 0, 0));
  // With one frame the index wraps straight back to 0.
  EXPECT_EQ(Button.FrameIndex(), 0u);
  Button.OnTimer();
  EXPECT_EQ(Button.FrameIndex(), 0u);
  // The painted widget shows the same picture.
  EXPECT_EQ(Button.grab().toImage().pixel(10, 10), qRgb(200, 0, 0));

  // A zero period stops the timer instead of spinning it.
  Button.SetInterval(0);
  EXPECT_FALSE(Button.Timer().isActive());
  Button.SetInterval(30);
  EXPECT_TRUE(Button.Timer().isActive());
  EXPECT_EQ(Button.Timer().interval(), 30);
}

TEST_F(ButtonTest, StripBecomesXorFramesWithFirstBandAlpha) {
  struct Case {
    const char* Name;
    QImage::Format Format;
    int ColourType;
  };
  // Colour types 6 (RGBA) and 2 (RGB) are both accepted as strips.
  for (const Case& c :
       {Case{"RGBA", QImage::Format_ARGB32, 6}, Case{"RGB", QImage::Format_RGB32, 2}}) {
    SCOPED_TRACE(c.Name);
    TImgBtn button;
    button.resize(100, 40);
    // Three frames of a 40-row button make the expected strip 100x120.
    button.SetFramesCount(3);
    const TPicture strip = Png(Noise(100, 120, c.Format, 7));
    ASSERT_TRUE(strip.IsPng());
    ASSERT_EQ(strip.PngColourType(), c.ColourType);
    button.SetUpPict(strip);

    const std::vector<TPicture>& frames = button.Frames(TImgBtn::Up);
    ASSERT_EQ(frames.size(), 3u);
    const QImage bands = strip.Image().convertToFormat(QImage::Format_ARGB32);
    for (int i = 0; i < 3; ++i) {
      const QImage frame = frames[i].Image().convertToFormat(QImage::Format_ARGB32);
      ASSERT_EQ(frame.size(), QSize(100, 40));
      for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 100; ++x) {
          QRgb colour = 0;
          // Frame i XORs the colours of bands 0 to i, so band i holds the change from frame i - 1
          // to frame i.
          for (int band = 0; band <= i; ++band) colour ^= bands.pixel(x, band * 40 + y);
          // Alpha comes from the first band alone, whatever the later bands hold.
          const QRgb expected = (colour & 0x00FFFFFFu) | (bands.pixel(x, y) & 0xFF000000u);
          ASSERT_EQ(frame.pixel(x, y), expected) << "frame " << i << " at " << x << "," << y;
        }
      }
    }

    // Ticks cycle through the frames; a state change keeps the phase.
    button.SetOverPict(strip);
    for (int i : {0, 1, 2, 0}) {
      button.OnTimer();
      EXPECT_EQ(button.Picture().Image(), frames[i].Image()) << "tick showing frame " << i;
    }
    // FrameIndex names the next frame to show: after ticks showing 0, 1, 2, 0 it is 1.
    ASSERT_EQ(button.FrameIndex(), 1u);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.State(), TImgBtn::Over);
    // Entering shows the Over list's frame at the current index at once, without a tick.
    EXPECT_EQ(button.Picture().Image(), button.Frames(TImgBtn::Over)[1].Image());

    // A new count restarts the animation and rebuilds every list at the next tick.
    button.SetFramesCount(2);
    EXPECT_EQ(button.FrameIndex(), 0u);
    EXPECT_FALSE(button.FramesReady());
    button.OnTimer();
    EXPECT_TRUE(button.FramesReady());
    EXPECT_TRUE(button.Frames(TImgBtn::Up).empty()) << "a 120-row strip does not fit 2 frames";
  }
  // Two refused lists in each of the two cases.
  EXPECT_EQ(Boxes.Boxes().size(), 4u) << "Up and Over strips refused once per rebuild";
}

TEST_F(ButtonTest, PicturesThatGiveNoFrames) {
  struct Case {
    const char* Name;
    TPicture Picture;
    int ColourType;           // -1: not a PNG
    const char16_t* Caption;  // null: no message box
  };
  // Grey (colour type 0) and palette (3) strips have the right size but are refused all the same,
  // so their captions show two equal sizes.
  QImage grey(100, 120, QImage::Format_Grayscale8);
  grey.fill(90);
  QImage palette = Noise(100, 120, QImage::Format_ARGB32, 3)
                       .convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
  // The caption reads the picture size, then the expected strip size, here 100 by 3 * 40. A single
  // button-sized picture or a picture that is not a PNG gives no frames and no box and is shown
  // plain.
  const std::vector<Case> cases = {
      {"strip of the wrong height", Png(Solid(100, 100, qRgb(1, 2, 3))), 6, u"100x100; 100x120"},
      {"palette strip", Png(palette), 3, u"100x120; 100x120"},
      {"grey strip", Png(grey), 0, u"100x120; 100x120"},
      {"single picture of the button's size", Png(Solid(100, 40, qRgb(4, 5, 6))), 6, nullptr},
      {"strip that is not a PNG", TPicture(Solid(100, 120, qRgb(7, 8, 9))), -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::RecordingMessageBoxes boxes;
    TImgBtn button;
    button.setObjectName("StartBtn");
    button.resize(100, 40);
    button.SetFramesCount(3);
    if (c.ColourType >= 0) {
      ASSERT_TRUE(c.Picture.IsPng());
      ASSERT_EQ(c.Picture.PngColourType(), c.ColourType);
    } else {
      ASSERT_FALSE(c.Picture.IsPng());
    }

    button.SetUpPict(c.Picture);
    EXPECT_TRUE(button.Frames(TImgBtn::Up).empty());
    // A refusal raises one box at the writer and one more at the first tick's rebuild; the second
    // tick does not rebuild.
    const size_t perRebuild = c.Caption ? 1 : 0;
    EXPECT_EQ(boxes.Boxes().size(), perRebuild);
    button.OnTimer();  // first tick: every list is rebuilt once more
    button.OnTimer();
    EXPECT_EQ(boxes.Boxes().size(), 2 * perRebuild);
    for (const testsupport::Box& box : boxes.Boxes()) {
      EXPECT_EQ(box.Caption, c.Caption);
      EXPECT_EQ(box.Text, MismatchText);
      EXPECT_EQ(box.Icon, Platform::BoxIcon::None);
    }
    EXPECT_EQ(button.Picture().Image(), c.Picture.Image()) << "the plain picture is shown";
  }
}

TEST_F(ButtonTest, MouseStateMachine) {
  constexpr QRgb UpColour = qRgb(200, 0, 0), OverColour = qRgb(0, 200, 0),
                 DownColour = qRgb(0, 0, 200), DisColour = qRgb(90, 90, 90);
  // Solid single pictures of the button's size, so no box is raised and Shown identifies the
  // state.
  Button.SetUpPict(Png(Solid(100, 40, UpColour)));
  Button.SetOverPict(Png(Solid(100, 40, OverColour)));
  Button.SetDownPict(Png(Solid(100, 40, DownColour)));
  Button.SetDisPict(Png(Solid(100, 40, DisColour)));
  int clicks = 0;
  QObject::connect(&Button, &TImgBtn::clicked, [&clicks] { ++clicks; });

  Enter();
  EXPECT_EQ(Shown(), OverColour);
  EXPECT_EQ(Button.State(), TImgBtn::Over);
  Leave();
  EXPECT_EQ(Shown(), UpColour);

  // Pressed, out and back in: the pressed picture stays until the release.
  Enter();
  Press(Qt::LeftButton);
  EXPECT_EQ(Shown(), DownColour);
  EXPECT_TRUE(Button.Pressed());
  Leave();
  EXPECT_EQ(Shown(), DownColour);
  Enter();
  EXPECT_EQ(Shown(), DownColour);
  EXPECT_EQ(Button.State(), TImgBtn::Down);
  Release(Qt::LeftButton);
  EXPECT_EQ(Shown(), UpColour) << "the normal picture, though the pointer is still over it";
  EXPECT_EQ(Button.State(), TImgBtn::Up);
  EXPECT_FALSE(Button.Pressed());
  EXPECT_EQ(clicks, 1);

  // The right button changes nothing on screen, but its release ends a press.
  Press(Qt::RightButton);
  EXPECT_EQ(Shown(), UpColour);
  EXPECT_FALSE(Button.Pressed());
  Press(Qt::LeftButton);
  // The press is over, but the Down picture stays until the next hover change.
  Release(Qt::RightButton);
  EXPECT_FALSE(Button.Pressed());
  EXPECT_EQ(Shown(), DownColour);
  Leave();
  EXPECT_EQ(Shown(), UpColour) << "hover works again once Pressed is cleared";
  // 150 lies outside the 100-column button.
  Release(Qt::LeftButton, {150, 20});  // released outside: no click
  EXPECT_EQ(clicks, 1);

  // A double click is one click.
  Press(Qt::LeftButton);
  Release(Qt::LeftButton);
  DoubleClickPress();
  EXPECT_EQ(Shown(), DownColour);
  Release(Qt::LeftButton);
  EXPECT_EQ(clicks, 2);

  // Disabled: the disabled picture at once, and the mouse changes nothing.
  Button.SetEnabled(false);
  // Disabling shows the Disabled picture without waiting for a tick, and later ticks keep it.
  EXPECT_EQ(Shown(), DisColour);
  EXPECT_EQ(Button.State(), TImgBtn::Disabled);
  EXPECT_FALSE(Button.isEnabled());
  Enter();
  Press(Qt::LeftButton);
  Leave();
  Release(Qt::LeftButton);
  EXPECT_EQ(Shown(), DisColour);
  EXPECT_EQ(clicks, 2);
  Button.OnTimer();
  EXPECT_EQ(Shown(), DisColour);

  Button.SetEnabled(true);
  EXPECT_EQ(Shown(), UpColour);
  EXPECT_EQ(Button.State(), TImgBtn::Up);
  EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(ButtonTest, DisablingDuringPressEndsIt) {
  Press(Qt::LeftButton);
  ASSERT_TRUE(Button.Pressed());
  Button.SetEnabled(false);  // the release will not reach a disabled widget
  Button.SetEnabled(true);
  // Disabling cleared Pressed, so hovering changes the state again.
  EXPECT_FALSE(Button.Pressed());
  Enter();
  EXPECT_EQ(Button.State(), TImgBtn::Over);
}

TEST_F(ButtonTest, FramesCountZeroIsStoredAsOne) {
  Button.SetFramesCount(3);
  Button.OnTimer();
  Button.OnTimer();
  ASSERT_EQ(Button.FrameIndex(), 2u);
  ASSERT_TRUE(Button.FramesReady());
  // Zero is stored as one and the index restarts at 0, while the frame lists stay marked ready.
  Button.SetFramesCount(0);
  EXPECT_EQ(Button.FramesCount(), 1u);
  EXPECT_EQ(Button.FrameIndex(), 0u);
  EXPECT_TRUE(Button.FramesReady());
  Button.OnTimer();
  EXPECT_EQ(Button.FrameIndex(), 0u);
}

TEST_F(ButtonTest, AutoSizeTakesPictureSizeButKeepsFrameSizeForStrips) {
  Button.SetAutoSize(true);
  // Measured against the button's size before it is shown: refused as a strip.
  Button.SetUpPict(Png(Solid(30, 20, qRgb(1, 1, 1))));
  ASSERT_EQ(Boxes.Boxes().size(), 1u);
  EXPECT_EQ(Boxes.Boxes()[0].Caption, u"30x20; 100x40");
  // Re-applying the state shows the plain picture, and auto size takes its 30x20.
  Button.SetEnabled(true);
  EXPECT_EQ(Button.size(), QSize(30, 20));

  Button.SetUpPict(TPicture());  // an empty picture leaves the size alone
  Button.SetEnabled(true);
  EXPECT_EQ(Button.size(), QSize(30, 20));

  // The strip is measured against this size, so the button is put back to 100x40 with 3 frames
  // before the strip is set.
  Button.resize(100, 40);
  Button.SetFramesCount(3);
  const TPicture strip = Png(Noise(100, 120, QImage::Format_ARGB32, 11));
  Button.SetUpPict(strip);
  Button.SetEnabled(true);  // the whole strip, as the plain picture
  // Auto size keeps the frame size rather than the strip's 100x120.
  EXPECT_EQ(Button.size(), QSize(100, 40));
  // The tick builds the frames and shows frame 0.
  Button.OnTimer();
  ASSERT_EQ(Button.Frames(TImgBtn::Up).size(), 3u);
  EXPECT_EQ(Button.Picture().Image(), Button.Frames(TImgBtn::Up)[0].Image());
  EXPECT_EQ(Button.size(), QSize(100, 40));
  EXPECT_EQ(Boxes.Boxes().size(), 1u) << "the strip fits the frame size";
}

TEST(Picture, FromPngKeepsColourLayout) {
  const TPicture rgba = Png(Solid(3, 2, qRgba(1, 2, 3, 4)));
  // An RGBA PNG of 8 bits per channel counts as true colour.
  EXPECT_TRUE(rgba.IsTrueColourPng());
  EXPECT_EQ(rgba.PngBitDepth(), 8);
  EXPECT_EQ(rgba.Image().size(), QSize(3, 2));

  // Bytes that are not a PNG give an empty picture.
  const TPicture notPng = TPicture::FromPng(QByteArray("GIF89a not a png at all"));
  EXPECT_TRUE(notPng.Empty());
  EXPECT_FALSE(notPng.IsPng());

  // Copies are independent values.
  TPicture copy = rgba;
  copy = TPicture(Solid(1, 1, 0));
  EXPECT_EQ(rgba.Image().size(), QSize(3, 2));
}

}  // namespace
