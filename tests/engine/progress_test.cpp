/*
 * Checks how a transfer speed and a received-of-total amount are turned into display text.
 */
#include <gtest/gtest.h>

#include "Units/DownloaderThread/DownloaderThread.h"
#include "support/Recorders.h"

namespace {

using testsupport::Utf8;

// Below 1000 B/s the speed rounds to whole bytes, so 999.6 becomes 1000 B/s. From 1000 it shows
// whole KB, and from a million MB with one decimal.
TEST(FormatSpeed, UnitsAndRounding) {
  const std::pair<double, const char*> cases[] = {
      {0, "0 B/s"},
      {999.4, "999 B/s"},
      {999.6, "1000 B/s"},
      {1000, "1 KB/s"},
      {999999.6, "1000 KB/s"},
      {1000000, "1.0 MB/s"},
      {12345678, "12.3 MB/s"},
  };
  for (const auto& [speed, text] : cases) EXPECT_EQ(Utf8(FormatSpeed(speed)), text) << speed;
}

// The percentage is truncated, so 123,456,789 of 2.5 billion shows 4% rather than 5%. A zero total
// shows 0%, and sizes switch to GB only above 1,000,000,000.
TEST(FormatTransferred, SizesAndTruncatedPercentage) {
  struct Case {
    int64_t Received, Total;
    const char* Text;
  };
  const Case cases[] = {
      {123456789, 2500000000, "123 MB of 2.5 GB (4%)"},
      {1000000000, 1000000000, "1000 MB of 1000 MB (100%)"},
      {1000000001, 2000000000, "1.0 GB of 2.0 GB (50%)"},
      {999, 1000, "0 MB of 0 MB (99%)"},
      {0, 5000000, "0 MB of 5 MB (0%)"},
      {0, 0, "0 MB of 0 MB (0%)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8(FormatTransferred(c.Received, c.Total)), c.Text);
}

}  // namespace
