#!/usr/bin/env bash
# One batch of the baseline installs: fetches the bzip2 copy of every file named in BATCH_FILE
# (one relative path a line) from BASE_URL with a single curl process, and pipes each copy into
# its own decompressor (DECOMPRESSOR, e.g. "bzip2 -dc" or "lbzip2 -dc -n 2"), which writes the
# file under DEST. The copies travel through named pipes, so nothing compressed touches the
# disk and curl needs no process per file; run.sh starts one or more batches at a time.
#
#   bash fetch.sh BASE_URL DEST "DECOMPRESSOR" BATCH_FILE
set -euo pipefail
base=$1 dest=$2 decompressor=$3 batch=$4
read -r -a decompress <<<"$decompressor"
mapfile -t paths <"$batch"
((${#paths[@]})) || exit 0

pipes=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$pipes"
}
trap cleanup EXIT

fifos=()
for i in "${!paths[@]}"; do fifos+=("$pipes/$i"); done
mkfifo "${fifos[@]}"

# Every decompressor waits on its pipe until curl opens it; curl opens an output when the first
# bytes of that transfer arrive and closes it at the transfer's end.
curl_args=()
for i in "${!paths[@]}"; do
  "${decompress[@]}" <"$pipes/$i" >"$dest/${paths[i]}" &
  pids+=($!)
  curl_args+=(-o "$pipes/$i" "$base${paths[i]}.bz2")
done
curl -sS --fail --globoff "${curl_args[@]}"

failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
pids=()
exit "$failed"
