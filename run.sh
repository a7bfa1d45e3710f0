#!/usr/bin/env bash
# Installs what is missing, builds, and starts the editor.
# With no board attached, the editor runs on a simulated board: the board
# simulator serves a pseudo-terminal and builds a small host device tree for it,
# and the editor finds it there through the whole real stack.
#
#   ./run.sh                 editor; simulated board when no board is attached
#   ./run.sh --sim           always use the simulated board
#   ./run.sh --scenario NAME simulated network scenario (see: build/bin/pyl71-sim --help)
set -euo pipefail
cd "$(dirname "$0")"

force_sim=0
scenario=network
while [ $# -gt 0 ]; do
  case "$1" in
    --sim) force_sim=1 ;;
    --scenario) scenario=${2:?--scenario needs a name}; force_sim=1; shift ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

board_attached() {
  [ "$force_sim" -eq 0 ] && [ -x build/bin/pyl71 ] && [ "$(build/bin/pyl71 list --count 2>/dev/null || echo 0)" -gt 0 ]
}

sim_pid=""
work=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "$work" ] && rm -rf "$work"
  return 0
}
trap cleanup EXIT INT TERM

if ! board_attached; then
  echo "No board attached: starting the simulated board (scenario: $scenario)."
  work=$(mktemp -d /tmp/pyl71-run.XXXXXX)
  build/bin/pyl71-sim --fake-host "$work" --scenario "$scenario" >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 100); do
    [ -e "$work/dev/ttyACM0" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log"; echo "run.sh: the simulator ended" >&2; exit 1; }
    sleep 0.05
  done
  export PYL71_SYSFS_ROOT="$work/sys" PYL71_DEV_ROOT="$work/dev"
fi

if [ -x build/bin/PylEditor71J ]; then
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: running the editor under xvfb-run (nothing will be seen)." >&2
    xvfb-run -a build/bin/PylEditor71J
  else
    build/bin/PylEditor71J
  fi
else
  # Until the editor is built: a short live exchange with the board.
  build/bin/pyl71 list
  build/bin/pyl71 read 0x0F02
  build/bin/pyl71 write 0x0010 0x1234
  build/bin/pyl71 read 0x0010 4
fi
