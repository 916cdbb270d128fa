#!/usr/bin/env bash
# Benchmark of the launcher's update engine against the plain command-line tools on the same
# data, served by the reference update server (PHP's built-in server) on 127.0.0.1:
#
#   full install into an empty folder:  varnholt-launcher --console (all cores, and pinned to
#                                       fewer decoder threads with VARNHOLT_THREADS)
#                                       vs the launcher with its window open (on Xvfb with a
#                                       compositor and a window manager),
#                                       curl | bzip2 -dc, curl | lbzip2 -dc -n 2 and
#                                       curl | bzip2 -dc with one batch per core, and the
#                                       decoding floors of one core (bzip2) and of all (lbzip2)
#   full check of a complete folder:    varnholt-launcher --console --full-check
#                                       vs md5sum, one process per core
#
# on two data sets (many files of mixed sizes; two huge archives and the usual small files), and
# the launcher's peak memory. Every installation is compared with the data set's MD5 list
# afterwards, so a fast wrong result fails the run. See bench/README.md.
#
#   bash bench/run.sh
#
# Environment (all optional):
#   BENCH_SETS="mixed big" the data sets to run, in this order
#   BENCH_SIZE_MB=1000     size of the "mixed" data set in decimal MB (reused from bench/work/)
#   BENCH_BIG_MB=250       size of each of the two archives of the "big" data set
#   BENCH_BIG_REST_MB=100  size of the other files of the "big" data set
#   BENCH_THREADS=1        launcher rows pinned to these decoder thread counts ("" for none)
#   BENCH_BASELINES=1      0: leave out the curl baselines (launcher and floors only)
#   BENCH_REPEAT=1         runs of each contender; the best (shortest) run is reported
#   BENCH_DROP_CACHES=0    1: sync and drop the page cache before every timed run (needs root
#                          and a writable /proc/sys/vm/drop_caches; otherwise the runs are warm)
#   BENCH_PARALLEL=1       0: leave out the "one batch per core" bzip2 baseline
#   BENCH_FLOOR=1          0: leave out the reference lines "all copies as one stream into
#                          bzip2 -dc / lbzip2 -dc -n <cores>" (the decoders' own speed on one
#                          core and on all: no HTTP, no files)
#   BENCH_WINDOW=1         0: leave out the install with the launcher's window open (and build
#                          the launcher without its window)
#   BENCH_BUILD=build-bench  build folder (configured and built unless BENCH_NO_BUILD=1)
#   BENCH_WORK=bench/work  where data sets, server folders and installations live
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bench="$root/bench"

sets=${BENCH_SETS:-mixed big}
size_mb=${BENCH_SIZE_MB:-1000}
big_mb=${BENCH_BIG_MB:-250}
big_rest_mb=${BENCH_BIG_REST_MB:-100}
thread_rows=${BENCH_THREADS-1}
baselines=${BENCH_BASELINES:-1}
repeat=${BENCH_REPEAT:-1}
drop=${BENCH_DROP_CACHES:-0}
parallel=${BENCH_PARALLEL:-1}
floor=${BENCH_FLOOR:-1}
window=${BENCH_WINDOW:-1}
build=${BENCH_BUILD:-$root/build-bench}
work=$(realpath -m "${BENCH_WORK:-$bench/work}")
cores=$(nproc)
seed=1

for v in "BENCH_SIZE_MB=$size_mb" "BENCH_BIG_MB=$big_mb" "BENCH_BIG_REST_MB=$big_rest_mb"; do
  if ! [[ ${v#*=} =~ ^[0-9]+$ ]] || ((${v#*=} < 1)); then
    echo "${v%%=*} must be a whole number >= 1" >&2
    exit 2
  fi
done
for t in $thread_rows; do
  [[ $t =~ ^[0-9]+$ ]] && ((t >= 1)) || { echo "BENCH_THREADS must list whole numbers >= 1" >&2; exit 2; }
done
for set in $sets; do
  [[ $set == mixed || $set == big ]] || { echo "BENCH_SETS may list mixed and big" >&2; exit 2; }
done
if ! [[ $repeat =~ ^[0-9]+$ ]] || ((repeat < 1)); then
  echo "BENCH_REPEAT must be a whole number >= 1" >&2
  exit 2
fi

log() { printf '%s\n' "$*" >&2; }
die() { log "bench: $*"; exit 1; }

bash scripts/setup.sh >&2

if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
  log "Building in $build ..."
  # The console and the window rows run the same executable.
  gui=OFF
  [ "$window" = 1 ] && gui=ON
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENABLE_GUI=$gui \
    -DENABLE_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target varnholt-launcher varnholt-publish skinwright >/dev/null
fi
launcher_bin="$build/varnholt-launcher"
publish_bin="$build/Tools/publish/varnholt-publish"
skinwright_bin="$build/Tools/skinwright/skinwright"
for b in "$launcher_bin" "$publish_bin" "$skinwright_bin"; do [ -x "$b" ] || die "missing $b"; done

run="$work/run"
rm -rf "$run"
mkdir -p "$run"
results="$run/results"
: >"$results"
# What each data set was, for the report: "set<TAB>description".
: >"$run/sets"

# CPU seconds (user + system, waited-for children included) of the server and its workers.
server_pid=
server_cpu() {
  local ticks pid
  ticks=$(getconf CLK_TCK)
  for pid in "$server_pid" $(pgrep -P "$server_pid" 2>/dev/null || true); do
    awk '{ print $14 + $15 + $16 + $17 }' "/proc/$pid/stat" 2>/dev/null || true
  done | awk -v t="$ticks" '{ s += $1 } END { printf "%.2f", s / t }'
}
stop_server() {
  [ -n "$server_pid" ] || return 0
  local children
  mapfile -t children < <(pgrep -P "$server_pid" 2>/dev/null || true)
  kill "$server_pid" "${children[@]}" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}
x_pids=()
stop_all() {
  local i
  # The window manager and the compositor before the X server.
  for ((i = ${#x_pids[@]} - 1; i >= 0; i--)); do
    kill "${x_pids[i]}" 2>/dev/null || true
    wait "${x_pids[i]}" 2>/dev/null || true
  done
  stop_server
}
trap stop_all EXIT

# The window's display: Xvfb on a free display number, xcompmgr as the compositor and openbox as
# the window manager, as on a player's desktop (the window is translucent, so the compositor
# blends it on every repaint).
display=
if [ "$window" = 1 ]; then
  for tool in Xvfb xcompmgr openbox xdotool xprop xwininfo; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
  done
  mkdir -p "$run/xdg" "$run/openbox"
  chmod 700 "$run/xdg"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$run/display" \
    >"$run/Xvfb.log" 2>&1 &
  x_pids+=($!)
  for _ in $(seq 1 100); do
    [ -n "$(cat "$run/display")" ] && break
    sleep 0.1
  done
  [ -n "$(cat "$run/display")" ] || die "Xvfb did not start: $(tail -n5 "$run/Xvfb.log")"
  display=":$(head -n1 "$run/display")"
  DISPLAY=$display xcompmgr >"$run/xcompmgr.log" 2>&1 &
  x_pids+=($!)
  DISPLAY=$display XDG_CONFIG_HOME="$run/openbox" openbox --sm-disable >"$run/openbox.log" 2>&1 &
  x_pids+=($!)
  for _ in $(seq 1 100); do
    DISPLAY=$display xwininfo -root -children 2>/dev/null | grep -q '"xcompmgr"' &&
      DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
      break
    sleep 0.1
  done
  DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
    die "the compositor or the window manager did not start on $display"
fi

# CPU seconds of the display's programs (X server, compositor, window manager) so far.
display_cpu() {
  local ticks pid
  ticks=$(getconf CLK_TCK)
  for pid in "${x_pids[@]}"; do
    awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || true
  done | awk -v t="$ticks" '{ s += $1 } END { printf "%.2f", s / t }'
}

# Dropping the page cache needs root and a writable /proc/sys/vm/drop_caches.
cache_state=warm
if [ "$drop" = 1 ]; then
  if sync && echo 3 2>/dev/null >/proc/sys/vm/drop_caches; then
    cache_state=cold
  else
    log "bench: cannot drop the page cache (no write access to /proc/sys/vm/drop_caches); runs are warm"
    drop=0
  fi
fi
# Before every timed run: nothing left to write back from the previous one (and, when asked,
# nothing cached).
prepare_cache() {
  sync
  if [ "$drop" = 1 ]; then echo 3 >/proc/sys/vm/drop_caches; fi
}

# measure GROUP NAME LOG_PREFIX COMMAND...: one timed run; appends
# "set<TAB>group<TAB>name<TAB>seconds rss_kb user sys server_cpu" to the results.
measure() {
  local group=$1 name=$2 prefix=$3
  shift 3
  prepare_cache
  local before after rc=0
  before=$(server_cpu)
  /usr/bin/time -f '%e %M %U %S' -o "$prefix.time" "$@" >"$prefix.out" 2>"$prefix.err" || rc=$?
  after=$(server_cpu)
  if ((rc != 0)); then
    log "bench: $name failed (exit code $rc); its output:"
    tail -n 20 "$prefix.out" "$prefix.err" >&2
    die "$name failed"
  fi
  printf '%s\t%s\t%s\t%s %s\n' "$set" "$group" "$name" "$(tail -n1 "$prefix.time")" \
    "$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.2f", b - a }')" >>"$results"
}

# verify DIR EXTRA...: DIR holds exactly the data set's files with their digests, plus EXTRA.
verify() {
  local dir=$1
  shift
  (cd "$dir" && md5sum --quiet -c "$manifest") >&2 || die "$dir differs from the data set"
  local extra
  extra=$( (cd "$dir" && find . -type f | sed 's#^\./##' | sort) |
    comm -23 - <( (cat "$lists/paths"; printf '%s\n' "$@") | sort))
  [ -z "$extra" ] || die "$dir holds files that are not in the data set: $(head -n3 <<<"$extra")"
}

# --- The contenders. -------------------------------------------------------------------------
# launcher_install ROUND [THREADS]: the launcher on all cores, or pinned to THREADS decoders.
launcher_install() {
  local dir="$run/install-launcher" prefix="$run/$set-launcher-install-$1${2:+-t$2}" name=launcher
  [ -z "${2:-}" ] || name="launcher, VARNHOLT_THREADS=$2"
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$launcher" "$dir/varnholt-launcher"
  (
    cd "$dir"
    if [ -n "${2:-}" ]; then export VARNHOLT_THREADS=$2; else unset VARNHOLT_THREADS; fi
    measure install "$name" "$prefix" ./varnholt-launcher --console
  )
  [ ! -s "$prefix.err" ] || die "the launcher reported: $(head -c 500 "$prefix.err")"
  verify "$dir" varnholt-launcher bin/data.dat
}

# The launcher as a player starts it, without --console: its window opens on the benchmark's
# display and runs the update on its own controls. The window stays open after the run, so its
# end is taken from the state file (written after the last file) and the window is then closed
# as a player would (Alt+F4): the time is the launcher's own, from its start to its exit,
# including the window's start-up, up to 20 ms of polling and the close.
launcher_window_install() {
  local dir="$run/install-window" prefix="$run/$set-window-install-$1" name="launcher, window open"
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$launcher" "$dir/varnholt-launcher"
  prepare_cache
  local before after rc=0 pid limit xbefore xafter
  before=$(server_cpu)
  xbefore=$(display_cpu)
  (cd "$dir" && exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY="$display" \
    XDG_RUNTIME_DIR="$run/xdg" DBUS_SESSION_BUS_ADDRESS="unix:path=$run/xdg/no-bus" \
    /usr/bin/time -f '%e %M %U %S' -o "$prefix.time" ./varnholt-launcher \
    >"$prefix.out" 2>"$prefix.err") &
  pid=$!
  limit=$((SECONDS + 3600))
  while [ ! -e "$dir/bin/data.dat" ]; do
    if ! kill -0 "$pid" 2>/dev/null || ((SECONDS > limit)); then
      pkill -P "$pid" 2>/dev/null || true  # the launcher, under /usr/bin/time
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      tail -n 20 "$prefix.out" "$prefix.err" >&2
      die "$name ended without finishing the installation (a message box?)"
    fi
    sleep 0.02
  done
  # Three separate calls: chained after a search, xdotool sends the keys to the found window and
  # dies on the release once the window is gone, leaving Alt+F4 held down; the key's repeat
  # would then close every later window.
  local id
  limit=$((SECONDS + 30))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS <= limit)); do
    id=$(DISPLAY=$display xdotool search --onlyvisible --name 'Varnholt Updater' 2>/dev/null |
      head -n1)
    if [ -n "$id" ]; then
      DISPLAY=$display timeout 5 xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
      DISPLAY=$display xdotool key alt+F4 >/dev/null 2>&1 || true
    fi
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    pkill -P "$pid" 2>/dev/null || true
    die "$name: the window did not close on Alt+F4"
  fi
  wait "$pid" || rc=$?
  after=$(server_cpu)
  xafter=$(display_cpu)
  ((rc == 0)) || die "$name: exit code $rc after Alt+F4 ($(head -c 500 "$prefix.err"))"
  # A sixth figure: the display's CPU seconds during the run.
  printf '%s\t%s\t%s\t%s %s %s\n' "$set" install "$name" "$(tail -n1 "$prefix.time")" \
    "$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.2f", b - a }')" \
    "$(awk -v a="$xbefore" -v b="$xafter" 'BEGIN { printf "%.2f", b - a }')" >>"$results"
  [ ! -s "$prefix.out" ] || die "$name wrote to standard output (a console run?): $(head -c 300 "$prefix.out")"
  verify "$dir" varnholt-launcher bin/data.dat
  rm -rf "$dir"
}

baseline_install() {  # NAME TAG "DECOMPRESSOR" JOBS RUN
  local name=$1 tag=$2 decompressor=$3 jobs=$4 dir="$run/install-$2"
  rm -rf "$dir"
  mkdir -p "$dir"
  measure install "$name" "$run/$set-$tag-$5" bash -c '
    set -euo pipefail
    cd "$1" && xargs -d "\n" -a "$2" mkdir -p
    printf "%s\n" "$3"/* | xargs -d "\n" -P "$4" -n 1 bash "$5" "$6" "$1" "$7"
  ' _ "$dir" "$lists/dirs" "$lists/batches" "$jobs" "$bench/fetch.sh" "$base" "$decompressor"
  verify "$dir"
  rm -rf "$dir"
}

# The decoders alone: every copy, read from the server's folder, as one stream into
# DECOMPRESSOR (both decode concatenated streams), the output thrown away.
decoder_floor() {  # NAME TAG "DECOMPRESSOR" RUN
  measure install "$1" "$run/$set-$2-$4" bash -c '
    set -euo pipefail
    read -r -a decompress <<<"$3"
    cd "$1" && sed "s/\$/.bz2/" "$2" | xargs -d "\n" cat | "${decompress[@]}" >/dev/null
  ' _ "$server" "$lists/paths" "$3"
}

launcher_check() {
  local dir="$run/install-launcher" prefix="$run/$set-launcher-check-$1"
  touch "$run/check.stamp"
  sleep 0.01
  (cd "$dir" && measure check "launcher --full-check" "$prefix" ./varnholt-launcher --console --full-check)
  [ ! -s "$prefix.err" ] || die "the launcher reported: $(head -c 500 "$prefix.err")"
  local touched
  touched=$(cd "$dir" && find . -type f -newer "$run/check.stamp" | head -n3)
  [ -z "$touched" ] || die "the full check of a complete installation wrote files: $touched"
}

md5_check() {
  local dir="$run/install-launcher" prefix="$run/$set-md5sum-$1"
  (cd "$dir" && measure check "md5sum, $cores processes" "$prefix" \
    xargs -d '\n' -a "$lists/paths.bysize" -P "$cores" -n 32 md5sum)
  sort -k2 "$prefix.out" | cmp -s - <(sort -k2 "$manifest") || die "md5sum's digests differ from the data set"
}

mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }

# --- One data set: make (or reuse), publish, serve, run every contender. ----------------------
run_set() {
  local total big
  if [ "$set" = mixed ]; then
    total=$size_mb big=0
    set_dir="$work/data-${size_mb}MB"
  else
    total=$((2 * big_mb + big_rest_mb)) big=$big_mb
    set_dir="$work/data-big-${big_mb}MB-${big_rest_mb}MB"
  fi
  game="$set_dir/game"
  manifest="$set_dir/manifest.md5"
  local identity fresh_data
  identity="size=$total big=$big seed=$seed generator=$(md5sum "$bench/makedata.php" | cut -c1-32)"
  if [ "$(cat "$set_dir/game.done" 2>/dev/null)" != "$identity" ]; then
    log "Making the data set \"$set\" ($total MB) in $game ..."
    rm -rf "$set_dir"
    mkdir -p "$set_dir"
    php "$bench/makedata.php" "$game" "$total" "$manifest" "$seed" "$big" >&2
    chmod +x "$game/bin/varnholt"
    echo "$identity" >"$set_dir/game.done"
    fresh_data=1
  else
    log "Reusing the data set \"$set\" in $game"
    fresh_data=0
  fi

  # Publish (unchanged files keep their copies, so a second publish only hashes).
  server="$set_dir/server"
  log "Publishing into $server ..."
  "$publish_bin" "$game" "$server" --critical 'bin/*' >&2

  # "size path" of every file, largest first; the folders; the baselines' batches (64 files
  # each, dealt round-robin from the size order, so every batch has a similar mix).
  lists="$set_dir/lists"
  rm -rf "$lists"
  mkdir -p "$lists/batches"
  awk '{ print substr($0, 35) }' "$manifest" >"$lists/paths"
  (cd "$game" && xargs -d '\n' -a "$lists/paths" stat -c '%s %n') | sort -k1,1nr >"$lists/bysize"
  awk '{ print $2 }' "$lists/bysize" >"$lists/paths.bysize"
  sed -n 's#/[^/]*$##p' "$lists/paths" | sort -u >"$lists/dirs"
  local file_count batch_count data_bytes copy_bytes large_copies largest
  file_count=$(wc -l <"$lists/paths")
  batch_count=$(((file_count + 63) / 64))
  ((batch_count >= cores)) || batch_count=$cores
  awk -v nb="$batch_count" -v dir="$lists/batches" \
    '{ f = sprintf("%s/%05d", dir, (NR - 1) % nb); print $2 > f }' "$lists/bysize"
  data_bytes=$(awk '{ s += $1 } END { print s }' "$lists/bysize")
  copy_bytes=$(cd "$server" && sed 's/$/.bz2/' "$lists/paths" | xargs -d '\n' stat -c '%s' |
    awk '{ s += $1 } END { print s }')
  large_copies=$(cd "$server" && sed 's/$/.bz2/' "$lists/paths" | xargs -d '\n' stat -c '%s' |
    awk '$1 > 9437184 { n++ } END { print n + 0 }')
  largest=$(head -n1 "$lists/bysize" | awk '{ print $1 }')
  local note
  [ "$fresh_data" = 1 ] && note="made by this run" || note="made earlier"
  printf '%s\t%s\t%s\n' "$set" "$data_bytes" "Data set \"$set\" ($note): $(mb "$data_bytes") MB in $file_count files (largest $(mb "$largest") MB); bzip2 copies $(mb "$copy_bytes") MB ($(awk -v a="$data_bytes" -v b="$copy_bytes" 'BEGIN { printf "%.2f", a / b }')x), $large_copies of them above 9 MiB (fetched alone by the launcher)" >>"$run/sets"

  # The server and the configured launcher.
  local port
  port=$(php -r '$s = stream_socket_server("tcp://127.0.0.1:0"); $n = stream_socket_get_name($s, false);
    echo substr($n, strrpos($n, ":") + 1);')
  base="http://127.0.0.1:$port/"
  # Workers let the parallel baseline's requests run side by side; the launcher asks one at a time.
  PHP_CLI_SERVER_WORKERS=$cores php -S "127.0.0.1:$port" -t "$server" >"$run/$set-server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "${base}files.xml" && break
    sleep 0.1
  done
  curl -sf -o /dev/null "${base}files.xml" || die "the server on $base does not answer"

  launcher="$run/varnholt-launcher"
  cp "$launcher_bin" "$launcher"
  "$skinwright_bin" set "$launcher" --update-url "$base" --game-exe 'bin\varnholt' \
    --skip-desktop-icon 1 --shortcut-name Varnholt >/dev/null

  # Warm runs start alike: the server's copies are read once now, so that the first contender
  # does not pay for reading them from the disk (the installations are written in each run).
  if [ "$cache_state" = warm ]; then
    (cd "$server" && sed 's/$/.bz2/' "$lists/paths" | xargs -d '\n' cat >/dev/null)
  fi

  log "Running the data set \"$set\" ($repeat round(s)) ..."
  local r t
  for r in $(seq 1 "$repeat"); do
    launcher_install "$r"
    for t in $thread_rows; do launcher_install "$r" "$t"; done
    if [ "$window" = 1 ]; then launcher_window_install "$r"; fi
    if [ "$floor" = 1 ]; then
      decoder_floor "(floor) all copies as one stream, bzip2 -dc" floor "bzip2 -dc" "$r"
      decoder_floor "(floor) all copies as one stream, lbzip2 -dc -n $cores" floor-all \
        "lbzip2 -dc -n $cores" "$r"
    fi
    if [ "$baselines" = 1 ]; then
      baseline_install "curl | bzip2 -dc" bzip2 "bzip2 -dc" 1 "$r"
      baseline_install "curl | lbzip2 -dc -n 2" lbzip2 "lbzip2 -dc -n 2" 1 "$r"
      if [ "$parallel" = 1 ]; then
        baseline_install "curl | bzip2 -dc, $cores batches at once" bzip2-par "bzip2 -dc" "$cores" "$r"
      fi
    fi
  done
  # The checks read the launcher's last installation.
  for r in $(seq 1 "$repeat"); do
    launcher_check "$r"
    md5_check "$r"
  done
  rm -rf "$run/install-launcher"
  stop_server
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for set in $sets; do run_set; done

# --- The report. ---------------------------------------------------------------------------
report() {
echo "Varnholt launcher benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Machine: $cores cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')),"\
  "$(awk '/MemTotal/ { printf "%.0f GB", $2 / 1e6 }' /proc/meminfo) RAM, load average"\
  "at the start: $load_start, at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$cache_state" = cold ]; then
  echo "Page cache: cold (synced and dropped before every run)"
else
  echo "Page cache: warm (the server's copies were read before the runs; synced before every run,"\
    "nothing dropped; the full checks read the files that the launcher just wrote)"
fi
echo "Server: PHP built-in server, $cores workers; runs per contender: $repeat (the shortest is shown)"
local set bytes description
while IFS=$'\t' read -r set bytes description; do
  echo
  echo "$description"
  awk -F'\t' -v set="$set" -v bytes="$bytes" '
    $1 != set { next }
    {
      split($4, f, " ")
      key = $2 SUBSEP $3
      if (!(key in best) || f[1] < best[key]) {
        best[key] = f[1]; cpu[key] = f[3] + f[4]; srv[key] = f[5]
      }
      if (f[2] > rss[key]) rss[key] = f[2]
      runs[key] = runs[key] (runs[key] == "" ? "" : " ") f[1]
      if (!(key in seen)) { seen[key] = 1; order[++n] = key }
      if ($3 == "launcher" || $3 == "launcher --full-check") launcher[$2] = key
    }
    END {
      title["install"] = "Full install into an empty folder"
      title["check"] = "Full check of a complete installation (nothing to download)"
      for (g = 1; g <= 2; g++) {
        group = g == 1 ? "install" : "check"
        printf "%s\n", title[group]
        printf "  %-44s %8s %8s %8s %10s %10s %12s\n", "", "seconds", "MB/s", "CPU s", "server CPU", "max RSS MB", "launcher/this"
        for (i = 1; i <= n; i++) {
          split(order[i], k, SUBSEP)
          if (k[1] != group) continue
          t = best[order[i]]
          ratio = (order[i] == launcher[group]) ? "-" : sprintf("%.2f", best[launcher[group]] / (t > 0 ? t : 0.01))
          printf "  %-44s %8.2f %8.1f %8.2f %10.2f %10.1f %12s\n", k[2], t, bytes / 1e6 / (t > 0 ? t : 0.01), cpu[order[i]], srv[order[i]], rss[order[i]] / 1024, ratio
          if (runs[order[i]] ~ / /) printf "  %-44s all runs: %s s\n", "", runs[order[i]]
        }
        if (g == 1) print ""
      }
    }' "$results"
  if [ "$window" = 1 ]; then
    awk -F'\t' -v set="$set" '
      $1 != set { next }
      { split($4, f, " "); if (!($3 in best) || f[1] < best[$3]) { best[$3] = f[1]; display[$3] = f[6] } }
      END {
        c = best["launcher"]; w = best["launcher, window open"]
        printf "Window open / console: %.2f (%.2f s against %.2f s; the goal is at most 1.10)\n", w / (c > 0 ? c : 0.01), w, c
        printf "The display (Xvfb, xcompmgr, openbox) used %.2f CPU s during that window run.\n", display["launcher, window open"]
      }' "$results"
  fi
done <"$run/sets"
echo
echo "MB = 1,000,000 bytes of installed (uncompressed) data. launcher/this > 1: the launcher took longer."
echo "CPU s = user + system seconds of the contender (all its processes); server CPU = the PHP server's."
echo "max RSS = largest resident set of one process (for the launcher: the launcher itself)."
echo "Every installation matched the data set's MD5 list; logs and figures are in $run."
}
echo
report | tee "$run/report.txt"
