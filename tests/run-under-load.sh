#!/usr/bin/env bash
# Runs the CTest suite of a build folder N times in a row with K busy-loop
# processes beside it, as a loaded CI machine would, and counts the runs that
# passed, and prints the calls that tests repeated because the earlier revision's
# answer window ran out (BUILD_DIR/test-retries.log, see tests/support/LateAnswers.h).
# Extra arguments go to ctest (e.g. -R devlib, -E install.deb).
#
#   tests/run-under-load.sh [-n RUNS] [-k BUSY] [-d BUILD_DIR] [-j JOBS] [-- CTEST_ARGS...]
#
# Defaults: 10 runs, 2 busy loops, build/, as many ctest jobs as cores. The
# busy loops are this script's own children and end with it.
set -uo pipefail
cd "$(dirname "$0")/.."

runs=10 busy=2 dir=build jobs=$(nproc)
while getopts "n:k:d:j:h" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    k) busy=$OPTARG ;;
    d) dir=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) sed -n '2,12p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ ${1:-} == -- ]] && shift

loops=()
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null; done
  loops=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < busy; i++)); do
  (while :; do :; done) &
  loops+=($!)
done

passed=0 failed=0 retries=0
log_dir=$dir/run-under-load
mkdir -p "$log_dir"
for ((run = 1; run <= runs; run++)); do
  log=$log_dir/run-$run.log
  start=$SECONDS
  rm -f "$dir/test-retries.log"
  if (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 300 "$@") >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "run $run/$runs: passed ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    echo "run $run/$runs: FAILED ($((SECONDS - start)) s), see $log:"
    grep -E '^\s*[0-9]+ - |tests passed' "$log" | sed 's/^/    /'
  fi
  if [ -s "$dir/test-retries.log" ]; then
    n=$(grep -c . "$dir/test-retries.log")
    retries=$((retries + n))
    echo "    $n retries:"; sed 's/^/      /' "$dir/test-retries.log"
    cp "$dir/test-retries.log" "$log_dir/retries-$run.log"
  fi
done
echo "under load ($busy busy loops, $jobs ctest jobs, $dir): $passed of $runs runs passed, $retries retries"
[[ $failed -eq 0 ]]
