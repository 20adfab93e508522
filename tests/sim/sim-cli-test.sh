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
# Values out of range, and two listeners on one port, are refused before anything starts.
for bad in "--notify-port 65536" "--port 4242 --notify-port 4242" "--client-delay 3600001" \
           "--client-jitter 3600001" "--longpoll-backoff 3601"; do
  set +e
  # shellcheck disable=SC2086 # the options are split on purpose
  "$sim" $bad --root x --cert c --key k 2> "$dir/err3"; status3=$?
  set -e
  [ $status3 -eq 2 ] || fail "'$bad' was accepted (exit status $status3)"
done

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
