#!/usr/bin/env bash
# Processor use of the editor with its default windows open (register hint,
# 16-bit and 64-bit registers, global memory), running on the simulated board
# under a virtual X server.
#
#   bench/editor-cpu.sh [BUILD_DIR]       default: build
#
# For each chip scenario (idle: nothing changes; busy: the whole global memory
# is rewritten every 50 ms) the script starts the board simulator and the
# editor, answers the start-up question with No, lets the editor settle, then
# reads the editor's processor time from /proc over DURATION seconds (default
# 20). The figure is the editor's share of one core, all its threads together.
# Targets: under 5 % idle, under 20 % with the whole memory changing.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
duration=${DURATION:-20}
settle=${SETTLE:-5}
bin=$build/bin
for f in "$bin/PylEditor71J" "$bin/pyl71-sim"; do
  [ -x "$f" ] || { echo "editor-cpu.sh: $f is missing; build first (cmake --build $build)" >&2; exit 2; }
done
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "editor-cpu.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done

hz=$(getconf CLK_TCK)
work=""
sim_pid=""
xvfb_pid=""
editor_pid=""

stop() {
  # Only what this script started, by process id.
  for pid in "$editor_pid" "$sim_pid" "$xvfb_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  editor_pid="" sim_pid="" xvfb_pid=""
  if [ -n "$work" ]; then rm -rf "$work"; fi
  work=""
}
trap stop EXIT INT TERM

# utime + stime of a process, clock ticks (fields 14 and 15 of /proc/PID/stat,
# counted after the command name, which may contain blanks).
ticks() {
  local stat
  stat=$(cat "/proc/$1/stat")
  stat=${stat##*) }
  set -- $stat
  echo $(( ${12} + ${13} ))
}

wait_for() {  # seconds, command...
  local limit=$1; shift
  local end=$(( $(date +%s) + limit ))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.1
  done
}

free_display() {
  local n
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then echo "$n"; return; fi
  done
  return 1
}

measure() {
  local scenario=$1
  work=$(mktemp -d /tmp/pyl71-editor-cpu.XXXXXX)

  "$bin/pyl71-sim" --fake-host "$work" --scenario "$scenario" >"$work/sim.log" 2>&1 &
  sim_pid=$!
  wait_for 10 test -e "$work/dev/ttyACM0" || { cat "$work/sim.log" >&2; echo "simulator did not start" >&2; return 1; }

  local display
  display=:$(free_display)
  Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  wait_for 10 xdotool getmouselocation ||
    { echo "Xvfb did not start" >&2; return 1; }

  PYL71_SYSFS_ROOT="$work/sys" PYL71_DEV_ROOT="$work/dev" \
    "$bin/PylEditor71J" >"$work/editor.log" 2>&1 &
  editor_pid=$!

  # The start-up question comes after the 3 s title card and the board's open.
  local question
  wait_for 30 xdotool search --onlyvisible --name "選択してください" ||
    { cat "$work/editor.log" >&2; echo "the start-up question did not appear" >&2; return 1; }
  question=$(xdotool search --onlyvisible --name "選択してください" | head -1)
  # No: leave the chip as the scenario made it. Yes has the focus; Tab moves it to No.
  xdotool windowfocus --sync "$question" key Tab key space
  wait_for 10 sh -c "! xdotool search --onlyvisible --name '選択してください'" ||
    { echo "the start-up question did not close" >&2; return 1; }
  # The child windows live inside the frame; the frame is the X window to see.
  wait_for 10 xdotool search --onlyvisible --name "PYLeditor71J for" ||
    { echo "the main window did not appear" >&2; return 1; }

  sleep "$settle"
  kill -0 "$editor_pid" 2>/dev/null || { cat "$work/editor.log" >&2; echo "the editor ended" >&2; return 1; }
  local t0 s0 t1 s1
  t0=$(ticks "$editor_pid")
  s0=$(ticks "$sim_pid")
  sleep "$duration"
  t1=$(ticks "$editor_pid")
  s1=$(ticks "$sim_pid")
  awk -v e=$((t1 - t0)) -v s=$((s1 - s0)) -v hz="$hz" -v d="$duration" -v sc="$scenario" \
    'BEGIN { printf "%-6s editor %5.1f %% of one core   (simulator %5.1f %%) over %d s\n", sc, 100 * e / hz / d, 100 * s / hz / d, d }'
  stop
}

echo "Editor processor use, default windows open, $(nproc) cores, ${duration} s each:"
for scenario in idle busy; do
  measure "$scenario"
done
