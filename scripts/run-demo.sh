#!/usr/bin/env bash
# Starts the local backend with the demo shop and opens the counter built with the demo
# profile. Without a display it runs the counter under Xvfb, drives a scripted demo and
# saves screenshots (and receipts as PDF) in artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p artifacts
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM

if [[ -f dev-backend/main.mjs ]]; then
  log=artifacts/dev-backend.log
  export ORVANI_DEV_JWT_SECRET
  ORVANI_DEV_JWT_SECRET=$(node -p 'require("./config/demo.json").devJwtSecret')
  setsid node dev-backend/main.mjs --api-port 24321 --back-office-port 24322 --seed demo >"$log.json" 2>"$log" &
  pids+=($!)
  for _ in $(seq 1 300); do
    [[ -s $log.json ]] && break
    sleep 0.1
  done
  [[ -s $log.json ]] || { echo "the dev backend did not start; see $log"; exit 1; }
  echo "dev backend ready: $(cat "$log.json")"
  ca=$(node -p 'JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).caCertPath' "$log.json")
  export ORVANI_DEV_TLS_CERT
  ORVANI_DEV_TLS_CERT="$(dirname "$ca")/tls/server.crt"
fi

demo_sign_in() {
  node -e 'const c = require("./config/demo.json");
    console.log(`\nDemo sign-in\n  email:    ${c.demoSignInEmail}\n  password: ${c.demoSignInPassword}`)'
}

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  # The counter keeps the terminal until it closes, so the sign-in comes first.
  demo_sign_in
  build/host/orvani-counter "$@"
else
  echo "no display: running the scripted demo under Xvfb (screenshots in artifacts/)"
  status=0
  ORVANI_DEMO=1 npx vitest run --config vitest.e2e.config.ts tests/e2e/demo.e2e.ts || status=$?
  demo_sign_in
  exit "$status"
fi
