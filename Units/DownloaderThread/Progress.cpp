// Size, percentage and speed texts of transfers, and the callbacks of the list transfer.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/Clock.h"
#include "Platform/Text.h"
#include "Units/DownloaderThread/DownloaderThread.h"

namespace {

template <typename... Args>
std::u16string Format(const char* format, Args... args) {
  // snprintf cuts any text longer than 127 bytes and always ends it with a null, so every caller's
  // text stays short.
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return Platform::Utf8ToUtf16(buffer);
}

// Ends the list transfer of a list beyond MaxListBytes; the box comes with the transfer's
// failure. Returns what makes libcurl abort.
size_t ListTooLarge(TDownloaderThread& worker) {
  // The limit is shown in whole MiB, rounded down by the shift.
  worker.ListFailureText = u"The update list is larger than " +
                           Platform::Utf8ToUtf16(std::to_string(MaxListBytes >> 20)) + u" MiB.";
  // libcurl aborts the transfer when a callback returns a count other than the one it was given.
  return 0;
}

}  // namespace

// The units are decimal; for example, 2500000 gives "2.5 MB/s", while 999 stays in B/s.
std::u16string FormatSpeed(double s) {
  if (s < 1000) return Format("%.0f B/s", s);
  if (s < 1000000) return Format("%.0f KB/s", s * 0.001);
  return Format("%.1f MB/s", s * 0.000001);
}

std::u16string FormatTransferred(int64_t received, int64_t total) {
  const double r = static_cast<double>(received);
  const double t = static_cast<double>(total);
  // From 1000000001 bytes on, the size is shown in GB with one decimal, so 1500000000 becomes "1.5
  // GB of ".
  std::u16string text = received > 1000000000 ? Format("%.1lf GB of ", r * 0.000000001)
                                              : Format("%.0lf MB of ", r * 0.000001);
  text +=
      total > 1000000000 ? Format("%.1lf GB", t * 0.000000001) : Format("%.0lf MB", t * 0.000001);
  // Nothing expected: nothing done yet.
  const int64_t percent = total == 0 ? 0 : (100 * received) / total;
  // For example, 250000000 of 1000000000 gives 25; integer division rounds down.
  text += Format(" (%u%%)", static_cast<uint32_t>(percent));
  return text;
}

size_t ListHeader(char* line, size_t size, size_t count, void* data) {
  auto& worker = *static_cast<TDownloaderThread*>(data);
  const size_t n = size * count;
  const std::string_view header(line, n);
  // Every other header line is accepted unchanged, because returning n lets the transfer go on.
  if (header.find("Content-Length:") == std::string_view::npos) return n;

  // The number is taken from after the first colon; %lld skips the space that follows it.
  const std::string value(header.substr(header.find(':') + 1));
  long long length = 0;
  if (std::sscanf(value.c_str(), "%lld", &length) != 1) return n;  // no usable size
  // The size is checked before it is stored, so an oversized list never sets the progress
  // maximums.
  if (length > static_cast<long long>(MaxListBytes)) return ListTooLarge(worker);
  worker.ListExpected = length;
  worker.SetFilePosition(0).SetFileMax(length).SetTotalPosition(0).SetTotalMax(length);
  worker.Publish();
  return n;
}

size_t ListWrite(char* data, size_t size, size_t count, void* context) {
  auto& worker = *static_cast<TDownloaderThread*>(context);
  const size_t n = size * count;
  // Comparing n with the room left avoids the sum overflowing. The size never exceeds
  // MaxListBytes, because every append passes this check.
  if (n > MaxListBytes - worker.ListBody->size()) return ListTooLarge(worker);
  worker.ListBody->append(data, n);
  const auto received = static_cast<int64_t>(worker.ListBody->size());
  // Without a usable Content-Length, what has arrived is all that is known to come.
  const int64_t expected = worker.ListExpected >= 0 ? worker.ListExpected : received;
  worker.SetSizeText(Format("%.1lf MB of %.1f MB", static_cast<double>(received) * 0.000001,
                            static_cast<double>(expected) * 0.000001));
  worker.SetFilePosition(received).SetTotalPosition(received);

  const int64_t elapsed = Platform::PerformanceCounter() - worker.SampleTime;
  if (elapsed > 0) {
    // The speed is the average since SampleTime; for example, 3000000 bytes after two seconds of
    // counter ticks gives "1.5 MB/s".
    const double seconds = static_cast<double>(elapsed) / static_cast<double>(worker.Frequency);
    worker.SetSpeedText(FormatSpeed(static_cast<double>(received) / seconds));
  } else {
    worker.SetSpeedText(u"0 B/s");
  }
  worker.Publish();
  return n;
}

void ReportTransfer(TDownloaderThread& worker) {
  const uint64_t r = worker.Received;
  worker.SetSizeText(
      FormatTransferred(static_cast<int64_t>(r), static_cast<int64_t>(worker.RunTotal)));
  const int64_t now = Platform::PerformanceCounter();
  // The size text changes on every call, but the speed only after more than one second of ticks.
  // It is measured over that interval, and then the sample restarts.
  if (now - worker.SampleTime > worker.Frequency) {
    const double seconds =
        static_cast<double>(now - worker.SampleTime) / static_cast<double>(worker.Frequency);
    worker.SetSpeedText(FormatSpeed(static_cast<double>(r - worker.SampleReceived) / seconds));
    worker.SampleTime = now;
    worker.SampleReceived = r;
  }
}
