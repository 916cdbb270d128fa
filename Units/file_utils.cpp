/*
 * Builds update-list entries from hexadecimal MD5 text and orders them by path with a per-thread
 * ICU collator. It also converts paths between UTF-8 and UTF-16, cutting any over-long result at a
 * character boundary after a warning. It reads and writes the state file, which holds the eight
 * little-endian bytes of a double.
 */
#include "Units/file_utils.h"

#include <fcntl.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "Platform/Files.h"
#include "Platform/MessageBox.h"
#include "Platform/Text.h"

namespace {

// Returns -1 for any character that is not a hexadecimal digit, which lets DecodeHash reject the
// text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the first 32 characters of `text` into `out`; raises "Invalid hash: " + text.
void DecodeHash(std::string_view text, Md5Digest& out) {
  // Characters after the first 32 are ignored here. ParseHash demands exactly 32.
  if (text.size() < 32) throw EngineError("Invalid hash: " + std::string(text));
  Md5Digest digest{};
  for (size_t i = 0; i < 16; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) throw EngineError("Invalid hash: " + std::string(text));
    // The high nibble comes first, so "a5" gives 0xA5.
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  // `out` is assigned only after all 16 bytes have decoded, so a throw leaves the previous hash in
  // place.
  out = digest;
}

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};

// One collator per thread: ICU collators must not be shared between threads.
UCollator* PathCollator() {
  // The lambda runs once per thread, on the first call, and the unique_ptr closes the collator
  // when the thread ends.
  thread_local std::unique_ptr<UCollator, CollatorCloser> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The user's locale; the C/POSIX locale sorts by code point and tells letter cases apart,
    // so it takes the root collation instead.
    const char* locale = uloc_getDefault();
    if (std::strcmp(locale, "en_US_POSIX") == 0) locale = "";
    UCollator* c = ucol_open(locale, &status);
    // If the locale's collator fails to open, the root collation is tried as a fallback.
    if (U_FAILURE(status)) {
      status = U_ZERO_ERROR;
      c = ucol_open("", &status);  // the root locale
    }
    // `c` may be null. LessByPath then falls back to comparing code units.
    if (c) ucol_setStrength(c, UCOL_SECONDARY);
    return std::unique_ptr<UCollator, CollatorCloser>(c);
  }();
  return collator.get();
}

void TooLongWarning(const std::u16string& shown) {
  Platform::ShowMessageBox(u"Too long: \"" + shown + u"\"", u"Warning", Platform::BoxIcon::Warning);
}

std::string ErrnoText(int error) {
  return std::strerror(error);
}

}  // namespace

// timestampBits are the raw bits of the double, not a number to convert.
File::File(bool critical, bool once, std::u16string path, std::string_view hashText, int64_t size,
           uint64_t timestampBits)
    : Critical(critical ? 1 : 0),
      Once(once ? 1 : 0),
      Path(std::move(path)),
      Size(size),
      Timestamp(std::bit_cast<double>(timestampBits)) {
  DecodeHash(hashText, Hash);
}

void ParseHash(File& file, std::string_view text) {
  if (text.size() != 32) throw EngineError("Invalid hash: " + std::string(text));
  DecodeHash(text, file.Hash);
}

bool LessByPath(const File& a, const File& b) {
  // Two empty paths compare false both ways, and an empty path is less than any non-empty one.
  if (a.Path.empty() || b.Path.empty()) return a.Path.empty() && !b.Path.empty();
  UCollator* collator = PathCollator();
  if (!collator) return a.Path < b.Path;
  // Only UCOL_LESS counts as less. Paths that differ only in case, such as "A.txt" and "a.txt",
  // are equal under this order, so an EntrySet keeps only one of them.
  return ucol_strcoll(collator, a.Path.data(), static_cast<int32_t>(a.Path.size()), b.Path.data(),
                      static_cast<int32_t>(b.Path.size())) == UCOL_LESS;
}

std::u16string PathFromUtf8(std::string_view bytes) {
  std::u16string text = Platform::Utf8ToUtf16(bytes);
  // A result of exactly 4,095 units shows the warning yet keeps every unit.
  if (text.size() < MaxPathUnits) return text;
  TooLongWarning(Platform::Utf8ToUtf16(bytes));
  size_t keep = MaxPathUnits;
  // Never cut between the two halves of a surrogate pair.
  if (keep < text.size() && text[keep] >= 0xDC00 && text[keep] <= 0xDFFF && keep > 0 &&
      text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF)
    --keep;
  text.resize(keep);
  return text;
}

std::string PathToUtf8(std::u16string_view text) {
  std::string bytes = Platform::Utf16ToUtf8(text);
  if (bytes.size() < MaxPathUnits) return bytes;
  TooLongWarning(std::u16string(text));
  size_t keep = MaxPathUnits;
  // Back up to the start of the character that the cut would split.
  if (keep < bytes.size())
    while (keep > 0 && (static_cast<unsigned char>(bytes[keep]) & 0xC0) == 0x80) --keep;
  bytes.resize(keep);
  return bytes;
}

std::string StateFilePath(std::u16string_view gameExe) {
  return Platform::ExeFolder() + Platform::NativePath(Platform::ExtractFilePath(gameExe)) +
         "data.dat";
}

double ReadStateFile(const std::string& path) {
  if (!Platform::FileExists(path)) return 0.0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EngineError("Cannot open file \"" + path + "\". " + ErrnoText(errno));
  unsigned char buffer[8] = {};
  size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    // An end of file or a read error stops the loop, and unread bytes stay zero.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  uint64_t bits = 0;
  // The bytes are assembled from byte 7 down, so buffer[0] becomes the lowest byte.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | buffer[i];
  return std::bit_cast<double>(bits);
}

void WriteStateFile(const std::string& path, double timestamp) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw EngineError("Cannot create file \"" + path + "\". " + ErrnoText(errno));
  uint64_t bits = std::bit_cast<uint64_t>(timestamp);
  unsigned char buffer[8];
  for (unsigned char& b : buffer) {
    b = static_cast<unsigned char>(bits & 0xFF);
    bits >>= 8;
  }
  const ssize_t n = ::write(fd, buffer, sizeof buffer);
  // errno is saved before close can change it. A short write without an error, or a failed close,
  // is reported as EIO.
  const int error = errno;
  const bool closed = ::close(fd) == 0;
  if (n != static_cast<ssize_t>(sizeof buffer) || !closed)
    throw EngineError("Cannot write file \"" + path + "\". " + ErrnoText(n < 0 ? error : EIO));
}
