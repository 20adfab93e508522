#!/usr/bin/env bash
# How close velmora-check --precise comes to the time dropbox-sim's client really takes.
# The simulator's client applies every change exactly --client-delay after it saw it; for
# delays of 100 ms, 500 ms and 2 s this prints, per test result, the error of the reported
# duration against that delay (median and maximum), a run's wall time and CPU, and the API
# calls its waits made per test on the API host (the long polls go to the notify host and
# are not counted), beside one run of the default (paced) mode. Once on a quiet
# machine, once with one busy loop per core.
#   bench/precise-timing.sh [BUILD_DIR] [RUNS_PER_DELAY]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
work=$(mktemp -d)
sim=
load=()
trap '[ -n "$sim" ] && kill $sim 2>/dev/null; [ ${#load[@]} -gt 0 ] && kill "${load[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

"$build/sim/dropbox-sim" --make-certs "$work/certs" >/dev/null
token="sl.bench-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"

start_sim() {
  rm -rf "$work/cloud" "$work/Dropbox" "$work/ready"
  "$build/sim/dropbox-sim" --root "$work/cloud" --cert "$work/certs/server.pem" \
    --key "$work/certs/server.key" --token "$token" --client "$work/Dropbox" \
    --client-delay "$1" --ready-file "$work/ready" >/dev/null 2>"$work/sim.log" &
  sim=$!
  for _ in $(seq 200); do [ -s "$work/ready" ] && break; sleep 0.05; done
  for _ in $(seq 200); do [ -d "$work/Dropbox/Apps/Velmora" ] && break; sleep 0.05; done
  api=$(sed -E 's/.* api=([^ ]+).*/\1/' "$work/ready")
  notify=$(sed -nE 's/.* notify=([^ ]+).*/\1/p' "$work/ready")
}
stop_sim() {
  kill "$sim" 2>/dev/null
  wait "$sim" 2>/dev/null || true
  sim=
}
control() {
  curl -s --cacert "$work/certs/ca.pem" -X POST -H 'Content-Type: application/json' \
    -d '{}' "$api/control/$1"
}

TIMEFORMAT='%R %U %S'
# One run; appends "seconds" per test to $work/durations and prints "wall cpu calls".
run_check() {
  local times wall user system log
  control requests/clear >/dev/null
  times=$( { time VELMORA_CA_BUNDLE="$work/certs/ca.pem" VELMORA_DROPBOX_API_URL="$api" \
    VELMORA_DROPBOX_CONTENT_URL="$api" VELMORA_DROPBOX_NOTIFY_URL="${notify:-$api}" \
    VELMORA_ACCESS_TOKEN="$token" "$build/cli/velmora-check" --folder "$work/Dropbox" \
    --quiet "$@" --csv "$work/run.csv" >/dev/null; } 2>&1 )
  read -r wall user system <<< "$times"
  awk -F'","' 'NR > 1 { gsub(/"/, "", $4); print $4 }' "$work/run.csv" >> "$work/durations"
  log=$(control requests)
  # The calls that look at the cloud while a test waits; one get_metadata is the tidy-up's.
  calls=$(printf '%s' "$log" | grep -oE '"/2/files/(get_metadata|list_folder/get_latest_cursor|list_folder/longpoll|list_folder/continue)"' | wc -l)
  echo "$wall $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }') $(( (calls - 1) ))"
}

# Median and maximum of |duration - delay| in milliseconds.
errors() {
  awk -v d="$1" '{ e = ($1 - d / 1000) * 1000; if (e < 0) e = -e; print e }' "$work/durations" |
    sort -n | awk '{ v[NR] = $1 } END {
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%7.1f %7.1f", m, v[NR] }'
}

table() {
  echo "== $1"
  printf '%-8s %-9s %12s %9s %8s %8s %10s    %s\n' "delay" "mode" "median err" "max err" \
    "wall s" "CPU s" "API/test" "reported (s)"
  for delay in 100 500 2000; do
    start_sim "$delay"
    : > "$work/durations"
    wall_sum=0 cpu_max=0 calls_max=0
    for _ in $(seq "$runs"); do
      read -r wall cpu calls <<< "$(run_check --precise)"
      wall_sum=$(awk -v a="$wall_sum" -v b="$wall" 'BEGIN { print a + b }')
      cpu_max=$(awk -v a="$cpu_max" -v b="$cpu" 'BEGIN { print (b > a) ? b : a }')
      calls_max=$(( calls > calls_max ? calls : calls_max ))
    done
    printf '%-8s %-9s %9s ms %6s ms %8.2f %8.3f %10s    %s\n' "${delay}ms" precise \
      $(errors "$delay" | awk '{ print $1, $2 }') \
      "$(awk -v s="$wall_sum" -v n="$runs" 'BEGIN { print s / n }')" "$cpu_max" \
      "$(awk -v c="$calls_max" 'BEGIN { printf "%.1f", c / 5 }')" \
      "$(tail -n 5 "$work/durations" | tr '\n' ' ')"
    : > "$work/durations"
    read -r wall cpu calls <<< "$(run_check)"
    printf '%-8s %-9s %9s ms %6s ms %8.2f %8.3f %10s    %s\n' "${delay}ms" paced \
      $(errors "$delay" | awk '{ print $1, $2 }') "$wall" "$cpu" \
      "$(awk -v c="$calls" 'BEGIN { printf "%.1f", c / 5 }')" "$(tr '\n' ' ' < "$work/durations")"
    stop_sim
  done
}

table "quiet machine"
for _ in $(seq "$(nproc)"); do
  ( while :; do :; done ) &
  load+=($!)
done
table "both cores busy"
