#!/usr/bin/env bash
# Start-up time of the Lumora program: from its process start to the broker's "registered"
# line for it, over N starts of one installation (its home kept, as on a device that starts
# every morning; with --fresh a new installation each time), under with-test-env (Xvfb,
# D-Bus session, keyring).
#   with-test-env bench/startup_harness.sh [--fresh] BUILD_DIR [N]
# Runs its own broker on 127.0.0.77:8443 with a development CA in a scratch folder.
set -euo pipefail
fresh=0
if [ "${1:-}" = --fresh ]; then fresh=1; shift; fi
build=$(cd "${1:?build folder}" && pwd)
runs=${2:-20}
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d /tmp/lumora-startup.XXXXXX)
trap 'kill $broker 2>/dev/null; rm -rf "$scratch"' EXIT
pins=$("$top/scripts/dev-pki" 127.0.0.77 "$scratch/pki" | sed -n 's/^brokerPins: //p')
cat >"$scratch/broker.json" <<JSON
{"host": "127.0.0.77", "port": 8443, "certificate": "pki/chain.pem", "privateKey": "pki/key.pem",
 "database": "broker.db"}
JSON
cat >"$scratch/lumora.json" <<JSON
{"brokerHost": "127.0.0.77", "brokerPins": "$pins", "extraCaFile": "$scratch/pki/ca.pem"}
JSON
(cd "$scratch" && exec "$build/broker/lumora-broker" --config broker.json >broker.log 2>&1) &
broker=$!
until grep -q listening "$scratch/broker.log" 2>/dev/null; do
  kill -0 $broker 2>/dev/null || { cat "$scratch/broker.log" >&2; exit 1; }
  sleep 0.05
done
export HOME=$scratch/home
mkdir -p "$HOME"
now_ms() { date +%s%3N; }
for i in $(seq 0 "$runs"); do
  if [ $fresh = 1 ]; then
    export HOME=$scratch/home$i
    mkdir -p "$HOME"
    # Caches of the machine, not of the installation, when asked to keep them (to see what
    # the first start spends on them).
    [ -n "${KEEP_CACHE:-}" ] && cp -r "$KEEP_CACHE" "$HOME/.cache"
  fi
  before=$(grep -c ' registered' "$scratch/broker.log" || true)
  start=$(now_ms)
  "$build/host/Lumora" --config "$scratch/lumora.json" >"$scratch/lumora.log" 2>&1 &
  pid=$!
  until [ "$(grep -c ' registered' "$scratch/broker.log" || true)" -gt "$before" ]; do
    sleep 0.002
    kill -0 $pid 2>/dev/null || { echo "Lumora ended before it registered:" >&2; cat "$scratch/lumora.log" >&2; exit 1; }
  done
  took=$(( $(now_ms) - start ))
  kill $pid; wait $pid 2>/dev/null || true
  # The first start makes the installation's identity: it is shown apart.
  if [ "$i" -eq 0 ]; then echo "first start: $took ms"; else echo "$took"; fi
done | {
  read -r first
  echo "$first"
  sort -n | awk '{ v[++n] = $1 } END {
    printf "later starts: %d runs, p50 %d ms, min %d, max %d\n", n, v[int((n + 1) / 2)], v[1], v[n] }'
}
