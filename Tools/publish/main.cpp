// varnholt-publish: publishes a game folder as the update server's folder.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "Publisher.h"

namespace {

// Printed alone on stdout for --help, and after the error message on stderr when the command line
// is wrong.
const char Usage[] =
    "usage: varnholt-publish GAME_DIR SERVER_DIR [--critical GLOB]... [--once GLOB]...\n"
    "                        [--self LAUNCHER_FILE]\n"
    "\n"
    "Writes into SERVER_DIR the update list \"files.xml\", a bzip2 copy of every file of\n"
    "GAME_DIR (its path plus \".bz2\") and the bundle script \"download.php\".\n"
    "\n"
    "  --critical GLOB  files whose relative path (\"/\" separators) matches GLOB are always\n"
    "                   verified by their digest; \"*\" also matches \"/\"\n"
    "  --once GLOB      matching files are fetched only while they are missing\n"
    "  --self FILE      list FILE as the launcher itself (under its file name)\n"
    "\n"
    "Publishing again into the same SERVER_DIR keeps the timestamp and the copy of every\n"
    "unchanged file. SOURCE_DATE_EPOCH (seconds), when set, replaces the clock.\n";

}  // namespace

int main(int argc, char** argv) {
  // ParseArguments takes the arguments without the program name, so argv[0] is skipped.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto options = publish::ParseArguments(args, error);
  if (!options) {
    // An empty error is ParseArguments' signal for --help, which is a success and exits with 0.
    if (error.empty()) {
      std::fputs(Usage, stdout);
      return 0;
    }
    std::fprintf(stderr, "varnholt-publish: %s\n\n%s", error.c_str(), Usage);
    // Status 2 means a wrong command line; a failed publish below returns 1.
    return 2;
  }
  // An empty SOURCE_DATE_EPOCH counts as unset, and the publish then keeps its own choice of time.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    char* end = nullptr;
    const double seconds = std::strtod(epoch, &end);
    // strtod stops at the first character that is not part of a number, so any leftover ("12x", or
    // "abc" where nothing is consumed) means the value is rejected.
    if (*end) {
      std::fprintf(stderr, "varnholt-publish: SOURCE_DATE_EPOCH is not a number\n");
      return 2;
    }
    // The variable holds seconds, but Options::Now is a day count, so it is converted first.
    options->Now = publish::DaysSince1899(seconds);
  }
  try {
    const publish::Summary summary = publish::Publish(*options);
    // Warnings go to stderr but do not change the exit status.
    for (const std::string& warning : summary.Warnings)
      std::fprintf(stderr, "varnholt-publish: warning: %s\n", warning.c_str());
    std::printf("%zu files listed: %zu compressed, %zu unchanged, %zu removed\n", summary.Files,
                summary.Compressed, summary.Reused, summary.Removed);
  } catch (const std::exception& e) {
    // This catches PublishError and any other standard exception thrown during the publish.
    std::fprintf(stderr, "varnholt-publish: %s\n", e.what());
    return 1;
  }
  return 0;
}
