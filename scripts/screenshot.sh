#!/usr/bin/env bash
# Writes docs/window.png: the launcher's window at the end of an update run, on a desktop of one
# colour, made by the window tests' own harness (Xvfb, xcompmgr, openbox; a small game served
# on 127.0.0.1). Builds what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target gui_tests
mkdir -p docs
VARNHOLT_WINDOW_SCREENSHOT="$PWD/docs/window.png" build/tests/gui/gui_tests \
  --gtest_filter=WindowTest.OpensOnTheDesktopAndRunsTheUpdateToItsEnd
