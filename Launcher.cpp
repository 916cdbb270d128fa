// The launcher's entry: starts the front end and nothing else.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Console.h"
#include "Platform/Application.h"
#include "Platform/Process.h"
#ifdef VARNHOLT_WINDOW
#include "Units/MainWnd/MainWnd.h"
#endif

namespace {

void Usage() {
  std::fputs(
      "usage: varnholt-launcher [--console] [--full-check]\n"
      "  (no option)   open the launcher's window (the console run when no display is reachable)\n"
      "  --console     update the installation in the current folder without a window\n"
      "  --full-check  verify every file by its digest\n",
      stderr);
}

}  // namespace

// Options are read in order: the first unknown one prints the usage and returns 1, and --help or
// -h returns 0 before any later option is looked at, so "--console --bogus" ends with 1.
int main(int argc, char** argv) {
  bool fullCheck = false;
  bool console = false;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--full-check") {
      fullCheck = true;
    } else if (option == "--console") {
      console = true;
    } else if (option == "--help" || option == "-h") {
      Usage();
      return 0;
    } else {
      std::fprintf(stderr, "varnholt-launcher: unknown option \"%s\"\n", argv[i]);
      Usage();
      return 1;
    }
    // Only recognised options reach this point, so the saved launch arguments never hold a help
    // flag or an unknown option.
    arguments.push_back(option);
  }
  Platform::SetLaunchArguments(arguments);
  Platform::SetApplicationTitle(u"Varnholt");
#ifdef VARNHOLT_WINDOW
  if (!console) {
    // Without --console, a missing display falls through to the console run with a note on
    // standard error.
    if (DisplayReachable()) return RunWindow(argc, argv, fullCheck);
    std::fputs("No display: running in the console; use --console to say so\n", stderr);
  }
#else
  (void)console;
#endif
  return RunConsole(fullCheck);
}
