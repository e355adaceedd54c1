#!/usr/bin/env bash
# ESLint over the interface, its tests and the benchmarks, then the host's format check
# when the tree has one. Fails when either finds something.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
npx eslint --max-warnings 0 ui tests bench || status=1
if [[ -x scripts/check-format.sh ]]; then
  scripts/check-format.sh || status=1
elif [[ -f scripts/check-format.sh ]]; then
  bash scripts/check-format.sh || status=1
fi
exit $status
