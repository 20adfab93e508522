#!/usr/bin/env bash
# Runs sdk-test.mjs against a dropbox-sim started for it.
#   run-sdk-test.sh DROPBOX_SIM
set -euo pipefail
sim=$1
here=$(cd "$(dirname "$0")" && pwd)
[ -d "$here/node_modules/dropbox" ] || npm ci --prefix "$here" --no-audit --no-fund >/dev/null
dir=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT

"$sim" --make-certs "$dir/certs" >/dev/null
token="sl.sdk-test-$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')"
"$sim" --root "$dir/root" --cert "$dir/certs/server.pem" --key "$dir/certs/server.key" \
  --token "$token" --ready-file "$dir/ready" >/dev/null &
pid=$!
for _ in $(seq 200); do [ -s "$dir/ready" ] && break; sleep 0.05; done
url=$(sed -E 's/.* api=([^ ]+).*/\1/' "$dir/ready")
SIM_URL=$url SIM_TOKEN=$token NODE_EXTRA_CA_CERTS="$dir/certs/ca.pem" node "$here/sdk-test.mjs"
