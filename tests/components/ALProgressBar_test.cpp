/*
 * Checks the progress bar in two layers. ComputeProgressLayout is tested alone against a table of
 * metrics, each row giving the expected filled length, bar rectangle and peak rectangle or none.
 * The widget is then tested through ComposeFrame, whose pixels are compared with pictures whose
 * values encode their own column and row. The last tests cover a new control's defaults, resizing
 * to the background, 64-bit values through IProgressBar, and writers that must repaint before they
 * return.
 */
#include "Components/ALProgressBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWindow>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Found by argument-dependent lookup when a comparison of rectangles fails.
void PrintTo(const ProgressRect& r, std::ostream* out) {
  *out << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}

namespace {

// The window's bars: 553x7, a 62x9 peak, peak offset -27, range 0 to 100, left to right.
ProgressMetrics WindowBar(int64_t position) {
  ProgressMetrics m;
  m.Width = 553;
  m.Height = 7;
  m.Direction = pdLeftToRight;
  m.Min = 0;
  m.Max = 100;
  m.Position = position;
  m.HasPeak = true;
  m.PeakWidth = 62;
  m.PeakHeight = 9;
  m.PeakOffsetX = -27;
  return m;
}

// A 10x200 vertical bar with a 6x9 peak offset by (1, 2), a quarter full.
ProgressMetrics VerticalBar(int32_t direction) {
  ProgressMetrics m;
  m.Width = 10;
  m.Height = 200;
  m.Direction = direction;
  m.Position = 25;
  m.HasPeak = true;
  m.PeakWidth = 6;
  m.PeakHeight = 9;
  m.PeakOffsetX = 1;
  m.PeakOffsetY = 2;
  return m;
}

// One row of the layout table; Length, Bar and Peak are compared only when HasBar is true.
struct LayoutCase {
  std::string Name;
  ProgressMetrics Metrics;
  bool HasBar;
  int32_t Length;
  ProgressRect Bar;
  std::optional<ProgressRect> Peak;
};

std::vector<LayoutCase> LayoutCases() {
  constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();
  constexpr int64_t Int64Min = std::numeric_limits<int64_t>::min();
  std::vector<LayoutCase> cases;
  // 553 * 50 / 100 is 276.5, kept as 276. The peak centres on 276 - 27 = 249, so it spans 249 - 31
  // = 218 to 280; across the bar, (7 - 9) / 2 gives a top of -1 and a bottom of 8.
  cases.push_back({"half of the window's bar",
                   WindowBar(50),
                   true,
                   276,
                   {0, 0, 276, 7},
                   ProgressRect{218, -1, 280, 8}});
  {
    // The same half as 50 of 100, so the ratio must be taken without narrowing to 32 bits.
    ProgressMetrics m = WindowBar(5'000'000'000);
    m.Max = 10'000'000'000;
    cases.push_back(
        {"values beyond 32 bits", m, true, 276, {0, 0, 276, 7}, ProgressRect{218, -1, 280, 8}});
  }
  {
    ProgressMetrics m = WindowBar(150);
    m.Min = 100;
    m.Max = 100;
    cases.push_back({"Max equals Min", m, false, 0, {}, std::nullopt});
  }
  cases.push_back({"position at Min", WindowBar(0), false, 0, {}, std::nullopt});
  {
    ProgressMetrics m = WindowBar(5);
    m.Min = 10;
    cases.push_back({"position below Min", m, false, 0, {}, std::nullopt});
  }
  {
    // Position -3 is 2 of the 10 steps above -5: 553 * 2 / 10 = 110.6 gives 110, and the peak
    // spans 110 - 27 - 31 = 52 to 114.
    ProgressMetrics m = WindowBar(-3);
    m.Min = -5;
    m.Max = 5;
    cases.push_back({"negative range", m, true, 110, {0, 0, 110, 7}, ProgressRect{52, -1, 114, 8}});
  }
  // A full bar has no peak; beyond Max the length is clamped to the width.
  cases.push_back({"position at Max", WindowBar(100), true, 553, {0, 0, 553, 7}, std::nullopt});
  cases.push_back(
      {"position beyond Max", WindowBar(1000), true, 553, {0, 0, 553, 7}, std::nullopt});
  {
    // (Position - Min) * width does not fit in 64 bits.
    ProgressMetrics m = WindowBar(Int64Max);
    m.Min = Int64Min;
    m.Max = 0;
    cases.push_back({"full 64-bit span beyond Max", m, true, 553, {0, 0, 553, 7}, std::nullopt});
  }
  {
    // 2^64 - 2 of 2^64 - 1 steps: 552.99 truncates to 552, and the peak, centred on 525, runs to
    // 556, past the bar's width without clipping.
    ProgressMetrics m = WindowBar(Int64Max - 1);
    m.Min = Int64Min;
    m.Max = Int64Max;
    cases.push_back(
        {"almost full 64-bit span", m, true, 552, {0, 0, 552, 7}, ProgressRect{494, -1, 556, 8}});
  }
  {
    // 100 of 553 fills 100 columns counted from the right end, 453 to 553.
    ProgressMetrics m = WindowBar(100);
    m.Max = 553;
    m.Direction = pdRightToLeft;
    // The offset keeps its sign: the peak centres on 453 - 27.
    cases.push_back(
        {"right to left", m, true, 100, {453, 0, 553, 7}, ProgressRect{395, -1, 457, 8}});
  }
  // Along the bar, 200 * 25 / 100 = 50 rows. Across, (10 - 6) / 2 + 1 = 3 to 9; along, the peak is
  // centred on the filled end plus PeakOffsetY, 50 + 2 = 52.
  cases.push_back({"top to bottom",
                   VerticalBar(pdTopToBottom),
                   true,
                   50,
                   {0, 0, 10, 50},
                   ProgressRect{3, 48, 9, 56}});
  // The filled part runs from 200 - 50 = 150 to the bottom, and the peak centres on 150 + 2, so
  // the Y offset keeps its sign as the X offset does.
  cases.push_back({"bottom to top",
                   VerticalBar(pdBottomToTop),
                   true,
                   50,
                   {0, 150, 10, 200},
                   ProgressRect{3, 148, 9, 156}});
  // A direction other than the four named ones is laid out as bottom to top.
  cases.push_back({"unknown direction grows upward",
                   VerticalBar(7),
                   true,
                   50,
                   {0, 150, 10, 200},
                   ProgressRect{3, 148, 9, 156}});
  {
    ProgressMetrics m = WindowBar(50);
    m.HasPeak = false;
    cases.push_back({"no peak picture", m, true, 276, {0, 0, 276, 7}, std::nullopt});
  }
  return cases;
}

// An empty bar is checked only for having no peak; its length and rectangle are not compared.
TEST(ProgressLayout, FilledLengthAndRectangles) {
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.Name);
    const ProgressLayout layout = ComputeProgressLayout(c.Metrics);
    EXPECT_EQ(layout.HasBar, c.HasBar);
    if (!c.HasBar) {
      EXPECT_FALSE(layout.Peak.has_value());
      continue;
    }
    EXPECT_EQ(layout.Length, c.Length);
    EXPECT_EQ(layout.Bar, c.Bar);
    EXPECT_EQ(layout.Peak, c.Peak);
  }
}

QColor Rgb(const QImage& image, int x, int y) {
  return image.pixelColor(x, y);
}

// Within 2 of the expected value per channel: Qt's blending rounds.
void ExpectNear(const QColor& actual, int r, int g, int b) {
  EXPECT_NEAR(actual.red(), r, 2);
  EXPECT_NEAR(actual.green(), g, 2);
  EXPECT_NEAR(actual.blue(), b, 2);
}

// Source-over of one channel, rounded to nearest: top 255 at alpha 128 over 10 gives (32640 + 1270
// + 127) / 255 = 133.
int BlendChannel(int top, int alpha, int under) {
  return (top * alpha + under * (255 - alpha) + 127) / 255;
}

// The window's bar with pictures whose pixels tell where they came from.
class ProgressFrame : public ::testing::Test {
 protected:
  static constexpr int BackR = 10, BackG = 20, BackB = 30;
  static constexpr int PeakAlpha = 128;

  void SetUp() override {
    // Fully transparent: removing the alpha must keep these colour values.
    QImage background(553, 7, QImage::Format_ARGB32);
    background.fill(qRgba(BackR, BackG, BackB, 0));
    // Kept in a field so the tests can recompute any of its pixels with BarPixel.
    BarPicture = QImage(553, 7, QImage::Format_ARGB32);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 553; ++x) BarPicture.setPixel(x, y, BarPixel(x, y));
    QImage peak(62, 9, QImage::Format_ARGB32);
    // A half-transparent white peak, so each pixel under it is a predictable blend.
    peak.fill(qRgba(255, 255, 255, PeakAlpha));

    Bar.SetBackground(background);
    Bar.SetBar(BarPicture);
    Bar.SetPeak(peak);
    // The same -27 offset as WindowBar, so the layout table's peak columns 218 to 279 apply here.
    Bar.SetPeakX(-27);
  }

  // Red holds x modulo 256, green the 256-column block times 100 plus the row times 10, blue is
  // constant; x 300, y 2 gives (44, 120, 200). Alpha 90 shows whether the frame keeps bar colours
  // as stored rather than blending them.
  static QRgb BarPixel(int x, int y) { return qRgba(x % 256, x / 256 * 100 + y * 10, 200, 90); }

  QImage BarPicture;
  TALProgressBar Bar;
};

TEST_F(ProgressFrame, RevealsBarInPlaceAndBlendsPeak) {
  Bar.SetPosition(50);
  const QImage frame = Bar.ComposeFrame();
  ASSERT_EQ(frame.size(), QSize(553, 7));
  // The frame is opaque RGB888, so the pixel comparisons below ignore alpha.
  EXPECT_FALSE(frame.hasAlphaChannel());
  EXPECT_EQ(frame.format(), QImage::Format_RGB888);

  for (int y = 0; y < 7; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    // Left of the peak: the bar picture's own pixels, opaque, colours as stored.
    for (int x : {0, 1, 100, 217}) {
      const QRgb bar = BarPixel(x, y);
      EXPECT_EQ(Rgb(frame, x, y), QColor(qRed(bar), qGreen(bar), qBlue(bar))) << "x " << x;
    }
    // Under the peak and over the bar (columns 218 to 275).
    for (int x : {218, 260, 275}) {
      const QRgb bar = BarPixel(x, y);
      ExpectNear(Rgb(frame, x, y), BlendChannel(255, PeakAlpha, qRed(bar)),
                 BlendChannel(255, PeakAlpha, qGreen(bar)),
                 BlendChannel(255, PeakAlpha, qBlue(bar)));
    }
    // Under the peak beyond the bar's end (columns 276 to 279): over the background.
    for (int x : {276, 279}) {
      ExpectNear(Rgb(frame, x, y), BlendChannel(255, PeakAlpha, BackR),
                 BlendChannel(255, PeakAlpha, BackG), BlendChannel(255, PeakAlpha, BackB));
    }
    // Past the peak the background shows, its colour values kept despite its zero alpha.
    for (int x : {280, 552}) EXPECT_EQ(Rgb(frame, x, y), QColor(BackR, BackG, BackB)) << x;
  }
}

TEST_F(ProgressFrame, FullBarHasNoPeakAndDecorationIsOnTop) {
  QImage decoration(4, 3, QImage::Format_ARGB32);
  decoration.fill(qRgba(255, 0, 0, 255));
  decoration.setPixel(0, 0, qRgba(0, 0, 0, 0));  // transparent: what lies beneath shows
  Bar.SetDecoration(decoration);
  Bar.SetDecorX(300);
  Bar.SetDecorY(2);
  Bar.SetPosition(100);

  const QImage frame = Bar.ComposeFrame();
  // At Max there is no peak: columns 276 and 279, under the peak at half, now show unblended bar
  // pixels.
  for (int x : {0, 276, 279, 552}) {
    const QRgb bar = BarPixel(x, 3);
    EXPECT_EQ(Rgb(frame, x, 3), QColor(qRed(bar), qGreen(bar), qBlue(bar))) << "x " << x;
  }
  // The decoration covers columns 300 to 303 and rows 2 to 4; its transparent corner at (300, 2)
  // lets the bar show.
  EXPECT_EQ(Rgb(frame, 301, 2), QColor(255, 0, 0));
  EXPECT_EQ(Rgb(frame, 303, 4), QColor(255, 0, 0));
  const QRgb under = BarPixel(300, 2);
  EXPECT_EQ(Rgb(frame, 300, 2), QColor(qRed(under), qGreen(under), qBlue(under)));

  // At Min the bar and the peak go; the background and decoration stay.
  Bar.SetPosition(0);
  const QImage empty = Bar.ComposeFrame();
  EXPECT_EQ(Rgb(empty, 0, 3), QColor(BackR, BackG, BackB));
  EXPECT_EQ(Rgb(empty, 250, 3), QColor(BackR, BackG, BackB));
  EXPECT_EQ(Rgb(empty, 301, 2), QColor(255, 0, 0));
}

TEST_F(ProgressFrame, RightToLeftRevealsTheRightEnd) {
  Bar.SetPeak(QImage());  // an empty peak is skipped
  Bar.SetProgressDirection(pdRightToLeft);
  Bar.SetMax(553);
  Bar.SetPosition(100);
  const QImage frame = Bar.ComposeFrame();
  // The column just left of 553 - 100 = 453 is still background.
  EXPECT_EQ(Rgb(frame, 452, 0), QColor(BackR, BackG, BackB));
  for (int x : {453, 500, 552}) {
    const QRgb bar = BarPixel(x, 0);
    EXPECT_EQ(Rgb(frame, x, 0), QColor(qRed(bar), qGreen(bar), qBlue(bar))) << "x " << x;
  }
}

TEST_F(ProgressFrame, WidgetShowsTheComposedFrame) {
  Bar.SetPosition(50);
  // grab renders the widget into a pixmap, so this checks that painting draws exactly
  // ComposeFrame's image.
  const QImage shown = Bar.grab().toImage();
  const QImage frame = Bar.ComposeFrame();
  ASSERT_EQ(shown.size(), frame.size());
  for (int x : {0, 217, 250, 278, 552}) EXPECT_EQ(Rgb(shown, x, 3), Rgb(frame, x, 3)) << x;
}

TEST(ALProgressBar, NewControlAndSizing) {
  TALProgressBar bar;
  EXPECT_EQ(bar.size(), QSize(200, 20));
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), 100);
  EXPECT_EQ(bar.Position(), 0);
  EXPECT_EQ(bar.Direction(), pdLeftToRight);
  EXPECT_TRUE(bar.Peak().isNull());
  EXPECT_TRUE(bar.Decoration().isNull());
  // Nothing set: a black opaque frame of the control's size.
  const QImage frame = bar.ComposeFrame();
  ASSERT_EQ(frame.size(), QSize(200, 20));
  EXPECT_EQ(frame.pixelColor(199, 19), QColor(0, 0, 0));

  // Setting a background resizes the control to it and drops its alpha; setting a bar picture does
  // not resize it.
  bar.SetBackground(QImage(300, 10, QImage::Format_ARGB32));
  EXPECT_EQ(bar.size(), QSize(300, 10));
  EXPECT_FALSE(bar.Background().hasAlphaChannel());
  bar.SetBar(QImage(100, 5, QImage::Format_ARGB32));
  EXPECT_EQ(bar.size(), QSize(300, 10));

  // The engine drives the bar through its interface and reads it back.
  IProgressBar& engineView = bar;
  // Values above 32 bits pass unchanged through the interface.
  engineView.SetMax(10'000'000'000);
  engineView.SetPosition(5'000'000'000);
  EXPECT_EQ(engineView.Max(), 10'000'000'000);
  EXPECT_EQ(engineView.Position(), 5'000'000'000);
}

// Counts the frames the control paints.
class CountingBar : public TALProgressBar {
 public:
  // Incremented on each paintEvent, before the base class draws.
  int Paints = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    ++Paints;
    TALProgressBar::paintEvent(event);
  }
};

TEST(ALProgressBar, WritersRepaintBeforeReturning) {
  CountingBar bar;
  bar.show();
  // Let the window system expose the window; bounded, not timed.
  for (int i = 0; i < 1000 && !(bar.windowHandle() && bar.windowHandle()->isExposed()); ++i)
    QApplication::processEvents();
  ASSERT_TRUE(bar.windowHandle() && bar.windowHandle()->isExposed());
  // Drains paints already queued by showing, so the counts below start from a settled state.
  QApplication::processEvents();

  const int before = bar.Paints;
  bar.SetPosition(40);  // no event processing between the writer and the check
  // Each writer has painted once by the time it returns.
  EXPECT_EQ(bar.Paints, before + 1);
  bar.SetMax(200);
  EXPECT_EQ(bar.Paints, before + 2);
}

}  // namespace
