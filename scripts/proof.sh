#!/usr/bin/env bash
# The proof that nothing is lost: the crash loop (the SQL tool and the real counter),
# migrations and installs killed halfway, the fault matrix, full and read-only disks, two
# programs on one store, load, fuzzing, and the host's tests and the SQL tool under
# AddressSanitizer and UBSan. Ends with one table; fails when any part did. Sizes come
# from the environment (defaults below).
# Run it in a network namespace of its own: the stand-in server takes loopback ports.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
PROOF_BUILD=${PROOF_BUILD:-build-proof}
export PROOF_SALE_ROUNDS=${PROOF_SALE_ROUNDS:-250}
export PROOF_PASS_ROUNDS=${PROOF_PASS_ROUNDS:-20}
export PROOF_HOST_ROUNDS=${PROOF_HOST_ROUNDS:-15}
export PROOF_LOAD_SECONDS=${PROOF_LOAD_SECONDS:-60}
export PROOF_PROPERTY_RUNS=${PROOF_PROPERTY_RUNS:-5000}
MIGRATION_ROUNDS=${MIGRATION_ROUNDS:-40}
INSTALL_REPEATS=${INSTALL_REPEATS:-4}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
FUZZ_TARGETS=(dispatcher_message sql_arguments back_office_url json_parse)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export PROOF_REPORT=$out/crash.json PROOF_HOST_REPORT=$out/host-crash.json PROOF_FAULT_REPORT=$out/faults.json PROOF_LOAD_REPORT=$out/load.json
rows=()    # "part|result|figures"
failed=0
row() {  # part status figures
  rows+=("$1|$2|$3")
  [[ $2 == pass ]] || failed=$((failed + 1))
}
status() { (($1 == 0)) && echo pass || echo FAIL; }
vitest_proof() {  # name file [extra args]
  local name=$1 file=$2
  shift 2
  echo "== $name"
  npx vitest run --config vitest.proof.config.ts "$@" "$file" 2>&1 | tee "$out/$name.log" | grep -E '✓|×|Tests |FAIL|Error' | head -40
  return "${PIPESTATUS[0]}"
}
gtest_counts() {  # log → "N passed, M failed"
  local p f
  p=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?.*/\1/p' "$1" | tail -1)
  f=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below.*/\1/p' "$1" | tail -1)
  echo "${p:-0} passed, ${f:-0} failed"
}

# 1. The crash loop through the real SQL tool and the stand-in server.
vitest_proof crash-loop tests/proof/crashLoop.proof.ts
crash=$?
figures=$(node -e 'try{const r=require(process.argv[1]);const k=r.killsBy||{};console.log(`rounds ${r.rounds}, kills ${r.kills} (sale ${k.sale}, catalog page ${k["catalog page"]}, balances ${k.balances}, upload ${k.upload}, other ${k.other}), bills ${r.bills}, lost ${r.lost}, duplicated ${r.duplicated}, orphan lines ${r.orphans}, stock off ${r.stockOff}`)}catch{console.log("no result")}' "$PROOF_REPORT")
row "crash loop: sales, uploads, pages, balances" "$(status $crash)" "$figures"

# The same promise in the real counter: sales through its screen, the program killed.
vitest_proof host-crash tests/proof/hostCrash.proof.ts
hc=$?
figures=$(node -e 'try{const r=require(process.argv[1]);const k=r.killsBy;console.log(`rounds ${r.rounds}, kills ${r.kills} (sale ${k.sale}, upload ${k.upload}, catalog page ${k["catalog page"]}), bills shown ${r.bills}, lost ${r.lost}, duplicated ${r.duplicated}, orphan lines ${r.orphans}, stock off ${r.stockOff}`)}catch{console.log("no result")}' "$PROOF_HOST_REPORT")
row "crash loop: the real counter killed" "$(status $hc)" "$figures"

# 2. Migrations of an old store and update installs, killed at random moments.
echo "== migrations killed"
ORVANI_CRASH_ROUNDS=$MIGRATION_ROUNDS "$BUILD/host/orvani_sql_tests" --gtest_filter='CrashTest.*' >"$out/migrate.log" 2>&1
m=$?
row "crash loop: migration of an old store" "$(status $m)" "$(grep -o 'migration kills: .*' "$out/migrate.log" || echo 'no result')"
echo "== installs killed"
"$BUILD/host/orvani_update_tests" --gtest_filter='Install.SurvivesBeingKilledAtAnyMoment' --gtest_repeat="$INSTALL_REPEATS" >"$out/install.log" 2>&1
i=$?
row "crash loop: update install" "$(status $i)" "$INSTALL_REPEATS runs of 25 kills: $(grep -c '^\[       OK \]' "$out/install.log") passed"

# 3. The fault matrix, disks and a second program.
vitest_proof fault-matrix tests/proof/faultMatrix.proof.ts
fm=$?
while IFS='|' read -r cell ok; do
  row "fault: $cell" "$ok" ""
done < <(node -e 'try{for(const c of require(process.argv[1]))console.log(`${c.cell}|${c.pass?"pass":"FAIL"}`)}catch{console.log("fault matrix|FAIL")}' "$PROOF_FAULT_REPORT")
((fm == 0)) || row "fault matrix run" FAIL "see the log above"
vitest_proof disk tests/proof/disk.proof.ts
d=$?
row "disk full, read-only, two programs" "$(status $d)" "$(grep -oE 'Tests .*' "$out/disk.log" | tail -1 | sed 's/\x1b\[[0-9;]*m//g')"

# 4. Load.
vitest_proof load tests/proof/load.proof.ts
l=$?
figures=$(node -e 'try{const r=require(process.argv[1]);console.log(`${r.counters} counters ${r.seconds} s: ${r.bills} bills (${r.billsPerSecond}/s, ${r.retries} sent twice), ${r.pages} pages, errors ${(r.errorRate*100).toFixed(2)}%, lost ${r.lost}, duplicated ${r.duplicated}, server memory ${r.serverMemoryMb.start}/${r.serverMemoryMb.peak}/${r.serverMemoryMb.end} MB (start/peak/end)`)}catch{console.log("no result")}' "$PROOF_LOAD_REPORT")
row "load" "$(status $l)" "$figures"

# 5. Property tests of the text rules, with more runs than the everyday suite.
echo "== text rule properties"
npx vitest run tests/proof/textRules.test.ts >"$out/props.log" 2>&1
p=$?
row "text rule properties" "$(status $p)" "$PROOF_PROPERTY_RUNS runs each; $(grep -oE 'Tests .*' "$out/props.log" | tail -1 | sed 's/\x1b\[[0-9;]*m//g')"

# 6. Fuzzing and sanitisers: one clang build with libFuzzer, ASan and UBSan.
echo "== sanitised build ($PROOF_BUILD)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# clang warns where gcc does not (string literals joined in a test's table): not an error here.
if CC=clang CXX=clang++ cmake -S . -B "$PROOF_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANI_PROFILE="${PROFILE:-demo}" \
     -DORVANI_FUZZ=ON -DCMAKE_CXX_FLAGS=-Wno-error=string-concatenation >"$out/cfg.log" 2>&1 &&
   cmake --build "$PROOF_BUILD" -j"${JOBS:-2}" --target host-tests orvani_sql_tests orvani-sql \
     "${FUZZ_TARGETS[@]/#/fuzz-}" >"$out/build.log" 2>&1; then
  for t in "${FUZZ_TARGETS[@]}"; do
    echo "== fuzz $t (${FUZZ_SECONDS} s)"
    work=$out/corpus-$t
    mkdir -p "$work"
    before=$(find "host/fuzz/regressions/$t" -type f ! -name .keep | wc -l)
    "$PROOF_BUILD/host/fuzz-$t" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="host/fuzz/regressions/$t/" "$work" "host/fuzz/corpus/$t" >"$out/fuzz-$t.log" 2>&1
      fz=$?
    execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$out/fuzz-$t.log" | tail -1)
    found=$(($(find "host/fuzz/regressions/$t" -type f ! -name .keep | wc -l) - before))
    row "fuzz $t" "$(status $((fz + found)))" "${FUZZ_SECONDS} s, ${execs:-0} execs, $found crashes (kept in host/fuzz/regressions/$t)"
  done
  echo "== host tests under ASan+UBSan"
  "$PROOF_BUILD/host/host-tests" >"$out/asan-host.log" 2>&1
  a=$?
  row "ASan+UBSan: host unit tests" "$(status $a)" "$(gtest_counts "$out/asan-host.log")"
  echo "== SQL layer tests under ASan+UBSan"
  ORVANI_CRASH_ROUNDS=4 "$PROOF_BUILD/host/orvani_sql_tests" >"$out/asan-sql.log" 2>&1
  a=$?
  row "ASan+UBSan: SQL layer tests" "$(status $a)" "$(gtest_counts "$out/asan-sql.log")"
  echo "== the sanitised SQL tool under the store tests and a short crash loop"
  ORVANI_SQL_TOOL=$PWD/$PROOF_BUILD/host/orvani-sql npx vitest run ui/store ui/counter/checkout.store.test.ts \
    ui/counter/search.store.test.ts >"$out/asan-tool.log" 2>&1
  a=$?
  ORVANI_SQL_TOOL=$PWD/$PROOF_BUILD/host/orvani-sql PROOF_SALE_ROUNDS=20 PROOF_PASS_ROUNDS=3 PROOF_REPORT=$out/asan-crash.json \
    npx vitest run --config vitest.proof.config.ts tests/proof/crashLoop.proof.ts >>"$out/asan-tool.log" 2>&1
  a=$((a + $?))
  row "ASan+UBSan: orvani-sql tool" "$(status $a)" "store tests and 20 crash rounds: $(grep -oE 'Tests .*' "$out/asan-tool.log" | sed 's/\x1b\[[0-9;]*m//g' | paste -sd ';')"
else
  tail -n 30 "$out/cfg.log" "$out/build.log"
  row "sanitised build" FAIL "see the build log above"
fi

echo
printf '%-46s | %-4s | %s\n' "part" "ok" "figures"
printf '%s\n' "-----------------------------------------------+------+------------------------------------------"
for r in "${rows[@]}"; do
  IFS='|' read -r part ok figures <<<"$r"
  printf '%-46s | %-4s | %s\n' "$part" "$ok" "$figures"
done
echo "proof: $((${#rows[@]} - failed)) parts passed, $failed failed"
((failed == 0))
