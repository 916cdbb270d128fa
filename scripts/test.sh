#!/usr/bin/env bash
# Builds everything and runs every test: the full build (window included), then the update
# engine's tests again under AddressSanitizer and UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then each fuzz target for a short time (FUZZ_SECONDS, default 20) when clang
# is there. Installs what is missing first. The last line sums up every run; skipped tests are
# counted apart, and a fuzz target that finds a crash counts as a failed test.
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
    echo "Total: 0 passed, 1 failed, 0 skipped"
    exit 1
  fi
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build build -j "$jobs" || { echo "Total: 0 passed, 1 failed, 0 skipped"; exit 1; }

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=ON \
  -DENABLE_GUI=OFF >/dev/null || exit 1
# Only the engine's test programs (label "engine") run in this build.
cmake --build build-sanitize -j "$jobs" --target engine_tests resources_tests e2e_tests desktop_tests ||
  { echo "Total: 0 passed, 1 failed, 0 skipped"; exit 1; }

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENABLE_TSAN=ON \
  -DENABLE_GUI=OFF >/dev/null || exit 1
# The engine's own tests are the ones with threads of their own.
cmake --build build-tsan -j "$jobs" --target engine_tests desktop_tests || { echo "Total: 0 passed, 1 failed, 0 skipped"; exit 1; }

fuzz=0
clang=$(command -v clang || command -v clang-14 || true)
clangxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -n "$clang" ] && [ -n "$clangxx" ]; then
  CC=$clang CXX=$clangxx cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DENABLE_FUZZERS=ON -DENABLE_GUI=OFF -DENABLE_TESTS=OFF >/dev/null || exit 1
  cmake --build build-fuzz -j "$jobs" --target fuzzers || { echo "Total: 0 passed, 1 failed, 0 skipped"; exit 1; }
  fuzz=1
fi

passed=0
failed=0
skipped=0
status=0
run_ctest() {  # build folder, label filter (may be empty)
  local log
  log=$(mktemp)
  (cd "$1" && ctest --output-on-failure -j "$jobs" --timeout 600 ${2:+-L "$2"}) 2>&1 | tee "$log"
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    local total fails skips
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    # ctest counts a skipped test (GTEST_SKIP) as not failed; it lists it under "did not run".
    skips=$(grep -cE '^[[:space:]]+[0-9]+ - .* \((Skipped|Disabled)\)$' "$log" || true)
    passed=$((passed + total - fails - skips))
    failed=$((failed + fails))
    skipped=$((skipped + skips))
    [ "$fails" -eq 0 ] || status=1
  else
    failed=$((failed + 1))
    status=1
  fi
  rm -f "$log"
}

# Each fuzz target for FUZZ_SECONDS on a copy of its seed corpus; a crash, a leak or a broken
# promise of the code under test makes it fail. Paths are absolute: a target may change its
# working directory.
run_fuzzers() {
  local seconds=${FUZZ_SECONDS:-20} work target rc
  work=$(mktemp -d)
  for target in "$root"/build-fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    local name
    name=$(basename "$target")
    mkdir -p "$work/$name"
    cp "$root/fuzz/corpus/$name"/* "$work/$name/" 2>/dev/null || true
    rc=0
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/" "$work/$name" >"$work/$name.log" 2>&1 || rc=$?
    if [ "$rc" -eq 0 ]; then
      echo "$name: passed ($(grep -m1 -oE 'stat::number_of_executed_units: *[0-9]+' "$work/$name.log" |
        grep -oE '[0-9]+$') inputs in $seconds s)"
      passed=$((passed + 1))
    else
      tail -n 40 "$work/$name.log"
      echo "$name: FAILED (exit code $rc; the input that broke it is in $root/build-fuzz/artifacts)"
      mkdir -p "$root/build-fuzz/artifacts"
      cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* \
        "$root/build-fuzz/artifacts/" 2>/dev/null || true
      failed=$((failed + 1))
      status=1
    fi
  done
  rm -rf "$work"
}

echo "== Tests =="
run_ctest build ""
echo "== Update engine under AddressSanitizer and UndefinedBehaviorSanitizer =="
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-sanitize engine
echo "== Update engine under ThreadSanitizer =="
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest build-tsan engine
if [ "$fuzz" = 1 ]; then
  echo "== Fuzz targets, ${FUZZ_SECONDS:-20} s each =="
  run_fuzzers
else
  echo "== Fuzz targets: clang is missing, not run =="
fi

echo "Total: $passed passed, $failed failed, $skipped skipped"
exit $status
