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
echo "== one catalog page: PostgREST alone, through the stand-in's gateway, through the data client"
node bench/sync/pagetime.mjs || status=1
echo "== interface benchmarks (search, checkout, first sync, upload, back-office pane)"
npx vitest run --config bench/vitest.bench.config.ts || status=1
exit $status
