#!/usr/bin/env bash
# Runs the launcher against a demo update server on 127.0.0.1: builds everything, makes a demo
# game (a few hundred files of mixed sizes, a few above 9 MiB), publishes it with
# varnholt-publish, serves it with the reference server (PHP's built-in server), writes its
# address into a copy of the launcher with skinwright and starts that launcher in a demo
# installation folder. Everything lives under demo/ (safe to delete).
#
#   bash scripts/demo.sh [launcher options]     e.g. --full-check
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
demo="$root/demo"

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target varnholt-launcher varnholt-publish skinwright

game="$demo/game"
if [ ! -f "$game/.complete" ]; then
  echo "Making the demo game in $game ..."
  rm -rf "$game"
  mkdir -p "$game/bin" "$game/data/textures" "$game/data/sounds" "$game/data/maps" "$game/config"
  printf '#!/bin/sh\necho "Varnholt would start here (in $(pwd))."\n' >"$game/bin/varnholt"
  chmod +x "$game/bin/varnholt"
  printf 'resolution=1920x1080\nvolume=80\n' >"$game/config/options.ini"
  # Large files: fetched alone.
  for i in 1 2 3; do head -c $((10 * 1024 * 1024 + i * 1000)) /dev/urandom >"$game/data/maps/region$i.pak"; done
  # Many small and middle-sized files, partly compressible like game data.
  for i in $(seq 1 300); do
    dir=$([ $((i % 2)) -eq 0 ] && echo textures || echo sounds)
    size=$(((i * 7919) % 200000 + 100))
    { head -c $((size / 2)) /dev/urandom; (yes "varnholt asset $i" || true) | head -c $((size / 2)); } >"$game/data/$dir/asset$i.dat"
  done
  touch "$game/.complete"
fi

port=${VARNHOLT_DEMO_PORT:-8765}
# The launcher as the operator ships it: its settings written by skinwright. The same file is
# published as the list's launcher entry, so the demo installation does not replace itself.
configured="$demo/varnholt-launcher"
cp "$root/build/varnholt-launcher" "$configured"
"$root/build/Tools/skinwright/skinwright" set "$configured" \
  --update-url "http://127.0.0.1:$port/" --news-url "http://127.0.0.1:$port/news.html" \
  --shortcut-name "Varnholt" --skip-desktop-icon 1 --game-exe 'bin\varnholt'

server="$demo/server"
mkdir -p "$server"
"$root/build/Tools/publish/varnholt-publish" "$game" "$server" --critical 'bin/*' \
  --once 'config/*' --self "$configured"
cp "$root/scripts/demo-site/news.html" "$server/news.html"

php -S "127.0.0.1:$port" -t "$server" >"$demo/server.log" 2>&1 &
server_pid=$!
trap 'kill $server_pid 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  curl -s -o /dev/null "http://127.0.0.1:$port/files.xml" && break
  sleep 0.1
done

install="$demo/install"
mkdir -p "$install"
[ -f "$install/varnholt-launcher" ] || cp "$configured" "$install/varnholt-launcher"

echo "Serving $server on http://127.0.0.1:$port/ ; installing into $install"
# The news panel's browser refuses its sandbox when run as root (containers, CI machines).
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
cd "$install"
./varnholt-launcher "$@"
