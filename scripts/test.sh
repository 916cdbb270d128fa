#!/usr/bin/env bash
# Builds everything and runs every test: the full build (window included), then the update
# engine's tests again under AddressSanitizer and UndefinedBehaviorSanitizer. Installs what is
# missing first. The last line sums up both runs.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh || exit 1

jobs=$(nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export CTEST_OUTPUT_ON_FAILURE=1

if command -v clang-format >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null)
  if ((${#sources[@]})) && ! clang-format --dry-run --Werror "${sources[@]}" 2>/tmp/varnholt-format.log; then
    head -n 20 /tmp/varnholt-format.log
    echo "clang-format: the files above need formatting (clang-format -i)"
    echo "0 passed, 1 failed"
    exit 1
  fi
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build build -j "$jobs" || { echo "0 passed, 1 failed"; exit 1; }

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=ON \
  -DENABLE_GUI=OFF >/dev/null || exit 1
# Only the engine's test programs (label "engine") run in this build.
cmake --build build-sanitize -j "$jobs" --target engine_tests resources_tests e2e_tests desktop_tests ||
  { echo "0 passed, 1 failed"; exit 1; }

passed=0
failed=0
status=0
run_ctest() {  # build folder, label filter (may be empty)
  local log
  log=$(mktemp)
  (cd "$1" && ctest --output-on-failure -j "$jobs" --timeout 600 ${2:+-L "$2"}) 2>&1 | tee "$log"
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    local total fails
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - fails))
    failed=$((failed + fails))
    [ "$fails" -eq 0 ] || status=1
  else
    failed=$((failed + 1))
    status=1
  fi
  rm -f "$log"
}

echo "== Tests =="
run_ctest build ""
echo "== Update engine under AddressSanitizer and UndefinedBehaviorSanitizer =="
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-sanitize engine

echo "Total: $passed passed, $failed failed"
exit $status
