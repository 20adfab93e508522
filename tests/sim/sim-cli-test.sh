#!/usr/bin/env bash
# dropbox-sim as a program: help, bad arguments, readiness and a clean stop.
set -euo pipefail
sim=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$sim" --help > "$dir/help" || fail "--help exit status"
for option in --root --cert --key --port --ready-file --token --token-lifetime --client \
              --client-delay --client-direction --no-deletions --auto-approve --redirect-uri \
              --make-certs --notify-port --longpoll-backoff --client-jitter --client-log \
              /control/fault /control/notify/settings /control/journal/trim; do
  grep -q -- "$option" "$dir/help" || fail "--help does not explain $option"
done

set +e
"$sim" --bogus 2> "$dir/err"; status=$?
set -e
[ $status -eq 2 ] || fail "unknown option exit status $status"
grep -q "unknown option '--bogus'" "$dir/err" || fail "unknown option message"
set +e
"$sim" --root "$dir/r" 2> "$dir/err"; status=$?
"$sim" --port abc --root x --cert c --key k 2> "$dir/err2"; status2=$?
set -e
[ $status -eq 2 ] && grep -q -- "--cert and --key are required" "$dir/err" || fail "missing cert"
[ $status2 -eq 2 ] && grep -q "bad value 'abc' for option '--port'" "$dir/err2" || fail "bad port"

"$sim" --make-certs "$dir/certs" > /dev/null
[ "$(stat -c %a "$dir/certs/server.key")" = 600 ] || fail "key file is readable by others"
"$sim" --root "$dir/root" --cert "$dir/certs/server.pem" --key "$dir/certs/server.key" \
  --ready-file "$dir/ready" > "$dir/out" &
pid=$!
for _ in $(seq 100); do [ -s "$dir/ready" ] && break; sleep 0.05; done
grep -Eq '^ready port=[0-9]+ api=https://localhost:[0-9]+ content=https://localhost:[0-9]+ web=https://localhost:[0-9]+ notify=https://localhost:[0-9]+$' "$dir/ready" || fail "ready line: $(cat "$dir/ready")"
kill -INT $pid
wait $pid || fail "exit status after SIGINT"
[ ! -e "$dir/ready" ] || fail "ready file left behind"
echo "dropbox-sim program checks passed"
