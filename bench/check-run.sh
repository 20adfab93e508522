#!/usr/bin/env bash
# The wall time of a full passing velmora-check run against a simulator whose client syncs
# at once, against the floor the pacing sets (5 tests x 5 s + 2 s = 27 s), and the CPU time
# velmora-check used: once on a quiet machine and once while one busy loop per core runs
# beside it (stopped with the run).
#   bench/check-run.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
sim=
load=()
trap '[ -n "$sim" ] && kill $sim 2>/dev/null; [ ${#load[@]} -gt 0 ] && kill "${load[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

"$build/sim/dropbox-sim" --make-certs "$work/certs" >/dev/null
token="sl.bench-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
"$build/sim/dropbox-sim" --root "$work/cloud" --cert "$work/certs/server.pem" \
  --key "$work/certs/server.key" --token "$token" --client "$work/Dropbox" \
  --client-delay 20 --ready-file "$work/ready" >/dev/null &
sim=$!
for _ in $(seq 200); do [ -s "$work/ready" ] && break; sleep 0.05; done
for _ in $(seq 100); do [ -d "$work/Dropbox/Apps/Velmora" ] && break; sleep 0.05; done
url=$(sed -E 's/.* api=([^ ]+).*/\1/' "$work/ready")

TIMEFORMAT='%R %U %S'
measure() {
  local label=$1 times wall user system
  times=$( { time VELMORA_CA_BUNDLE="$work/certs/ca.pem" VELMORA_DROPBOX_API_URL="$url" \
    VELMORA_DROPBOX_CONTENT_URL="$url" VELMORA_ACCESS_TOKEN="$token" \
    "$build/cli/velmora-check" --folder "$work/Dropbox" --quiet >/dev/null; } 2>&1 )
  read -r wall user system <<< "$times"
  awk -v l="$label" -v w="$wall" -v u="$user" -v s="$system" 'BEGIN {
    printf "full passing run, %s: wall %.2f s, floor 27 s, ratio %.3f; velmora-check CPU %.3f s (user %.3f, system %.3f)\n",
           l, w, w / 27, u + s, u, s }'
}

measure "quiet"
# One busy loop per core, bounded by the run: both cores are busy while it runs.
for _ in $(seq "$(nproc)"); do
  ( while :; do :; done ) &
  load+=($!)
done
measure "both cores busy"
kill "${load[@]}" 2>/dev/null
wait "${load[@]}" 2>/dev/null || true
load=()
