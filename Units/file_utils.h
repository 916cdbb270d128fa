#pragma once
// The update list's entry record, hash decoding, path conversions and the state file.

#include <array>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

// An error raised inside the update engine; the worker reports its text with the standard
// error report and ends the run. The text is UTF-8.
class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Md5Digest = std::array<uint8_t, 16>;

// One entry of the update list. The default value (all zero, empty path) is the terminating
// entry of a work list.
struct File {
  uint8_t Critical = 0;
  uint8_t Once = 0;
  std::u16string Path;  // relative to the installation folder, backslash separators
  Md5Digest Hash{};
  int64_t Size = 0;  // bytes of the compressed copy on the server; 0: nothing to fetch
  double Timestamp = 0.0;

  File() = default;
  // Decodes the first 32 characters of `hashText`; raises "Invalid hash: " + the text when it
  // is shorter or holds another character than a hexadecimal digit among them.
  File(bool critical, bool once, std::u16string path, std::string_view hashText, int64_t size,
       uint64_t timestampBits);

  bool IsTerminator() const { return Size == 0 && Path.empty(); }
};

// Sets `file.Hash` from exactly 32 hexadecimal digits; raises "Invalid hash: " + text otherwise.
void ParseHash(File& file, std::string_view text);

// Case-insensitive comparison of paths by the rules of the user's locale (ICU collator at
// secondary strength). An empty path sorts before every other path. Thread-safe.
bool LessByPath(const File& a, const File& b);

struct LessByPathOrder {
  bool operator()(const File& a, const File& b) const { return LessByPath(a, b); }
};
using EntrySet = std::set<File, LessByPathOrder>;

// Longest path in UTF-16 code units (UTF-8 bytes for PathToUtf8) that the conversions keep.
constexpr size_t MaxPathUnits = 4095;

// UTF-8 bytes to a path. A result of 4,095 units or more shows the "Too long: " warning and is
// cut to at most 4,095 units, never inside a surrogate pair.
std::u16string PathFromUtf8(std::string_view bytes);
// A path to UTF-8. An encoding of 4,095 bytes or more shows the "Too long: " warning and is cut
// to at most 4,095 bytes at a character boundary.
std::string PathToUtf8(std::u16string_view text);

// The state file: the launcher's folder, the folder part of `gameExe` and "data.dat".
std::string StateFilePath(std::u16string_view gameExe);
// Reads up to 8 bytes of the state file as a little-endian double; missing high bytes are 0.
// Without the file: 0.0. A file that exists but cannot be opened raises an EngineError.
double ReadStateFile(const std::string& path);
// Creates or truncates the state file and writes the 8 bytes of `timestamp`; raises an
// EngineError when the file cannot be created or written.
void WriteStateFile(const std::string& path, double timestamp);
