#pragma once
// The update list publisher: turns a game folder into the folder that the update server
// serves: "files.xml", one bzip2 copy per file and the bundle script "download.php".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace publish {

// A failure that ends a publish; its text is meant for the operator.
class PublishError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::filesystem::path GameDir;
  std::filesystem::path ServerDir;
  // fnmatch patterns (no flags: "*" also matches "/") on the relative path with "/" separators.
  std::vector<std::string> Critical;
  std::vector<std::string> Once;
  // The launcher's own file; listed as the "self" entry under its file name.
  std::optional<std::filesystem::path> Self;
  // The time of publishing in days since 1899-12-30; the clock when not set.
  std::optional<double> Now;
  // Compression threads; 0: one per logical processor.
  unsigned Threads = 0;
};

struct Summary {
  size_t Files = 0;       // entries in the list, the "self" entry included
  size_t Compressed = 0;  // copies written by this publish
  size_t Reused = 0;      // copies kept because the file's MD5 did not change
  size_t Removed = 0;     // copies of files that are gone from the game folder
  std::vector<std::string> Warnings;
};

// Publishes `options.GameDir` into `options.ServerDir` (created when missing). Files whose MD5
// is unchanged since the previous publish into the same folder keep their timestamp and copy;
// changed and new files get the time of publishing, later than every earlier timestamp of the
// list. "files.xml" is replaced atomically after every copy is in place; copies of removed
// files are deleted after that. Raises PublishError.
Summary Publish(const Options& options);

// Parses the command line (without the program name). Returns the options, or nullopt with
// `error` set ("" for --help).
std::optional<Options> ParseArguments(const std::vector<std::string>& args, std::string& error);

// Days since 1899-12-30 00:00 UTC for a POSIX time in seconds: 44964.0 is 6 February 2023.
double DaysSince1899(double unixSeconds);

// An attribute value with the XML special characters escaped ("&" as "&amp;").
std::string XmlEscape(const std::string& text);

// The 16 upper-case hexadecimal digits of a double's 64-bit pattern.
std::string TimestampHex(double timestamp);

}  // namespace publish
