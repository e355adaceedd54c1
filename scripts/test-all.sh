#!/usr/bin/env bash
# Runs every suite (C++ unit tests, interface tests, end-to-end tests in the real host)
# and ends with one line "N passed, N failed" over all of them.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
passed=0
failed=0
broken=()

# A file whose setup failed has no failed test, only skipped ones: it counts as one failure.
# A run that exited badly with nothing counted failed (counts as broken).
count_vitest() {  # file suite exit-status
  if [[ -s $1 ]]; then
    read -r p f < <(node -e 'const r=require(process.argv[1]);console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTestSuites||0) + r.testResults.filter(t=>t.status==="failed"&&!t.assertionResults.some(a=>a.status==="failed")).length)' "$1")
    passed=$((passed + p)); failed=$((failed + f))
    echo "== $2: $p passed, $f failed"
    if (($3 != 0 && f == 0)); then
      broken+=("$2"); echo "== $2: exited with status $3"
    fi
  else
    broken+=("$2"); echo "== $2: no result"
  fi
}

echo "== C++ unit tests"
ctest --test-dir "$BUILD" --output-on-failure -j2 2>&1 | tee "$out/ctest.log"
ctest_status=${PIPESTATUS[0]}
if line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$out/ctest.log"); then
  f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + t - f)); failed=$((failed + f))
  echo "== C++ unit tests: $((t - f)) passed, $f failed"
elif ((ctest_status != 0)); then
  broken+=("C++ unit tests")
fi

echo "== type check of the interface"
if ! npx tsc --noEmit -p tsconfig.json; then
  broken+=("type check")
fi

echo "== lint"
if ! scripts/lint.sh; then
  broken+=("lint")
fi

echo "== interface and backend tests"
npx vitest run --reporter=default --reporter=json --outputFile.json="$out/unit.json"
count_vitest "$out/unit.json" "interface and backend tests" $?

echo "== crash loop (bounded; make proof runs the long one)"
npx vitest run --config vitest.proof.config.ts tests/proof/crashLoop.proof.ts --reporter=default --reporter=json --outputFile.json="$out/crash.json"
count_vitest "$out/crash.json" "crash loop" $?

echo "== end-to-end tests (real host under Xvfb)"
npx vitest run --config vitest.e2e.config.ts --reporter=default --reporter=json --outputFile.json="$out/e2e.json"
count_vitest "$out/e2e.json" "end-to-end tests" $?

echo "== crash rounds in the real counter (bounded; make proof runs the long one)"
npx vitest run --config vitest.proof.config.ts tests/proof/hostCrash.proof.ts --reporter=default --reporter=json --outputFile.json="$out/host-crash.json"
count_vitest "$out/host-crash.json" "crash rounds in the real counter" $?

if ((${#broken[@]})); then
  echo "suites that failed without a count: ${broken[*]}"
  failed=$((failed + ${#broken[@]}))
fi
echo "$passed passed, $failed failed"
((failed == 0))
