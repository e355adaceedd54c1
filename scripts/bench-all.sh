#!/usr/bin/env bash
# Runs every benchmark; each prints its own measurements and ratios.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
for b in build/host/bench-*; do
  [[ -x $b ]] || continue
  echo "== $b"
  "$b" || status=1
done
echo "== host: command round trip and start-up against a bare WebKitGTK program"
node bench/host/run.mjs || status=1
for cfg in bench/*/vitest.bench.config.ts bench/vitest.bench.config.ts; do
  [[ -f $cfg ]] || continue
  echo "== $cfg"
  npx vitest run --config "$cfg" || status=1
done
exit $status
