#!/usr/bin/env bash
# Times one curl::Post of a small JSON body over loopback TLS, as a whole process, against
# the curl command-line tool making the same request; prints the medians and their ratio,
# then the module's own overhead against bare libcurl inside one process.
#   bench/curl-post.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-50}
bin="$build/bench/curl_post_bench"
dir=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; rm -rf "$dir"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=Bench CA' \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
printf 'subjectAltName=DNS:localhost\n' > "$dir/ext"
openssl req -newkey rsa:2048 -nodes -subj '/CN=localhost' -keyout "$dir/server.key" \
  -out "$dir/server.csr" 2>/dev/null
openssl x509 -req -days 1 -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
  -CAcreateserial -extfile "$dir/ext" -out "$dir/server.pem" 2>/dev/null

"$bin" serve "$dir/server.pem" "$dir/server.key" > "$dir/port" &
server=$!
for _ in $(seq 50); do [ -s "$dir/port" ] && break; sleep 0.1; done
url="https://localhost:$(cat "$dir/port")/echo"
export VELMORA_CA_BUNDLE="$dir/ca.pem"
body='{"path": "/Test_2026-12-12 10-00-00/file.txt", "include_media_info": false}'

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_runs() {
  for _ in $(seq "$runs"); do
    start=$(date +%s%N); "$@" >/dev/null; end=$(date +%s%N)
    echo $(( (end - start) / 1000 ))
  done | median
}
ours=$(time_runs "$build/bench/curl_post_once" "$url")
theirs=$(time_runs curl -sS --cacert "$dir/ca.pem" -H 'Authorization: Bearer token' \
  -H 'Content-Type: application/json' --data-binary "$body" "$url")
echo "whole process, $runs runs: curl_post_once median ${ours} us, curl CLI median ${theirs} us," \
  "ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.3f", a / b}')"
"$bin" compare "$url" "$runs"
