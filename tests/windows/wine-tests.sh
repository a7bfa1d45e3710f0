#!/usr/bin/env bash
# The Windows programs under Wine against the Linux simulator:
#   - a throw-away Wine prefix in BUILD/wine-prefix;
#   - a simulated board on a pty, linked as the prefix's COM port, and made known
#     to the Windows device list by pyl71-register-board.exe;
#   - pyl71.exe list/read/write/dump/protect, --trace, --port and PYL71_PORTS on a
#     current board, the wrapper with the earlier revision on an earlier board, the
#     Windows test programs, pyl71.exe as a client of pyl71 serve, and the
#     processor time of an open, idle session.
# Usage: tests/windows/wine-tests.sh BUILD_WINDOWS_DIR PYL71_SIM
# Prints one "ok"/"FAILED" line per check; exit status 1 when any failed.
set -uo pipefail
build=$(cd "$1" && pwd)
sim=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
export PATH="$PATH:/usr/lib/wine"
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
status=0
work=$(mktemp -d)
sim_pid=""

stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null
    exec 7>&-
    sim_pid=""
  fi
}
cleanup() {
  stop_sim
  wineserver -k 2>/dev/null
  rm -rf "$work" "$WINEPREFIX"
}
trap cleanup EXIT

check() { # name command...: the command's output goes to $work/out
  local name=$1; shift
  if "$@" >"$work/out" 2>&1; then
    echo "ok      $name"
  else
    echo "FAILED  $name"; sed 's/^/        /' "$work/out" | tail -30; status=1
  fi
}
# expect NAME PATTERN COMMAND...: the command succeeds and prints a line matching PATTERN
expect() {
  local name=$1 pattern=$2; shift 2
  # Windows programs end their lines with CR LF.
  check "$name" bash -c '"$@" 2>&1 | tr -d "\r" >"'"$work"'/got"; rc=${PIPESTATUS[0]}; cat "'"$work"'/got"; [ $rc -eq 0 ] && grep -Eq -- "$0" "'"$work"'/got"' "$pattern" "$@"
}

# start_sim PORT SERIAL [sim options]: a simulated board as COM<PORT>, registered as USB\...\SERIAL
start_sim() {
  local port=$1 serial=$2; shift 2
  rm -f "$work/sim.in"; mkfifo "$work/sim.in"
  "$sim" "$@" <"$work/sim.in" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  exec 7>"$work/sim.in"   # keeps its standard input open
  for _ in $(seq 100); do grep -q '^ready' "$work/sim.out" && break; sleep 0.1; done
  local pty
  pty=$(sed -n 's|^board 0: \(/dev/pts/[0-9]*\).*|\1|p' "$work/sim.out")
  [ -n "$pty" ] || { echo "FAILED  simulator did not start"; cat "$work/sim.out"; exit 1; }
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com$port"
  wine64 "$build/tests/pyl71-register-board.exe" add "$port" "$serial"
}

# The processor time of processes over SECONDS, in percent of one core, from /proc.
cpu_percent() { # seconds pid... (a pid may be empty: "?")
  local seconds=$1 hz p; shift
  hz=$(getconf CLK_TCK)
  local before=() after=()
  for p in "$@"; do before+=("$( [ -n "$p" ] && awk '{print $14 + $15}' "/proc/$p/stat" || echo -)"); done
  sleep "$seconds"
  for p in "$@"; do after+=("$( [ -n "$p" ] && awk '{print $14 + $15}' "/proc/$p/stat" || echo -)"); done
  local i out=()
  for i in "${!before[@]}"; do
    if [ "${before[$i]}" = - ] || [ "${after[$i]}" = - ]; then out+=("?"); continue; fi
    out+=("$(awk -v d=$((after[i] - before[i])) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f", 100 * d / hz / s }')")
  done
  echo "${out[*]}"
}

rm -rf "$WINEPREFIX"
start=$(date +%s)
# One Wine server for the whole stage, its own output in a file: it prints its
# object table at times (after a port hung up under it, say), which says nothing
# of the tests and would otherwise land in the middle of this stage's output.
mkdir -p "$WINEPREFIX"
wineserver -p >"$work/wineserver.log" 2>&1
wine64 wineboot -i >/dev/null 2>&1
echo "ok      Wine prefix made in $(( $(date +%s) - start )) s"

# ---- current revision: pyl71.exe on a current board (identity register 0x0006)
tool="$build/lib/pyl71.exe"
start_sim 7 SIM0 --scenario idle --identity 6
expect "pyl71.exe list"          '^board 0: identity 2'  wine64 "$tool" list
expect "pyl71.exe list --count"  '^1$'                   wine64 "$tool" list --count
expect "pyl71.exe read 0x0F02"   '^0x0006$'             wine64 "$tool" read 0x0F02
check  "pyl71.exe write"                                 wine64 "$tool" write 0x10 0x1234 0xBEEF
expect "pyl71.exe read back"     '^0010: 1234 BEEF'      wine64 "$tool" read 0x10 2
expect "pyl71.exe dump"          '^0010: 34 12 EF BE'    wine64 "$tool" dump
check  "pyl71.exe protect write"                         wine64 "$tool" protect write 5 1 2 3 4 5 6 7 8
expect "pyl71.exe protect read"  '^0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08$' wine64 "$tool" protect read 5
expect "pyl71.exe 2048-byte read" '^07F0: '              wine64 "$tool" read 0 1024
expect "pyl71.exe --trace -"      '^\([0-9]+\.[0-9]{6}\) tx 01 2 0F02$' wine64 "$tool" --trace - read 0x0F02
expect "pyl71.exe --port COM7"   '^0x0006$'               wine64 "$tool" --port '\\.\COM7' read 0x0F02
expect "pyl71.exe refuses a bad address" 'must be an even address' bash -c '! wine64 "$0" read 0x0F04' "$tool"

# ---- idle processor time of an open session (goal: under 1 % of a core)
wine64 "$build/lib/pyl71-idle-cpu.exe" 8 >"$work/idle.out" 2>&1 &
idle=$!
for _ in $(seq 100); do pid=$(pgrep -f 'pyl71-idle-cpu.exe' | head -1); [ -n "$pid" ] && break; sleep 0.1; done
sleep 2
server=""
suffix=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
for p in $(pgrep wineserver); do case "$(readlink "/proc/$p/cwd")" in */"$suffix") server=$p ;; esac; done
read -r proc_cpu server_cpu < <(cpu_percent 4 "$pid" "$server")
if wait "$idle"; then
  echo "ok      idle session: $(tr -d '\r' <"$work/idle.out"); process $proc_cpu %, wine server $server_cpu % (from /proc)"
else
  echo "FAILED  idle session"; cat "$work/idle.out"; status=1
fi
[ "$(awk -v p="$proc_cpu" 'BEGIN { print (p <= 5.0) }')" = 1 ] || { echo "FAILED  idle session above 5 % of a core"; status=1; }

check "board removed from the device list" wine64 "$build/tests/pyl71-register-board.exe" remove SIM0
expect "pyl71.exe list: no board" '^boards: 0' wine64 "$tool" list
expect "PYL71_PORTS names the COM port" '^1$' env 'PYL71_PORTS=\\.\COM7' wine64 "$tool" list --count
stop_sim

# ---- the board behind a real ser2net on this machine's loopback, by URL (Winsock)
if command -v ser2net >/dev/null || [ -x /usr/sbin/ser2net ]; then
  start_sim 8 SIM1 --scenario idle --identity 6
  pty=$(sed -n 's|^board 0: \(/dev/pts/[0-9]*\).*|\1|p' "$work/sim.out")
  check "second board removed from the device list" wine64 "$build/tests/pyl71-register-board.exe" remove SIM1
  free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
  raw=$(free_port); telnet=$(free_port)
  cat >"$work/ser2net.yaml" <<YAML
connection: &rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,$telnet
  connector: serialdev,$pty,115200n81,local
connection: &raw
  accepter: tcp,127.0.0.1,$raw
  connector: serialdev,$pty,115200n81,local
YAML
  "$(command -v ser2net || echo /usr/sbin/ser2net)" -n -d -c "$work/ser2net.yaml" >"$work/ser2net.out" 2>&1 &
  ser2net_pid=$!
  for _ in $(seq 100); do
    grep -qi "$(printf '0100007F:%04X' "$raw") .* 0A" /proc/net/tcp && grep -qi "$(printf '0100007F:%04X' "$telnet") .* 0A" /proc/net/tcp && break
    sleep 0.1
  done
  for url in "socket://127.0.0.1:$raw" "rfc2217://127.0.0.1:$telnet"; do
    expect "pyl71.exe --port $url read"  '^0x0006$'            wine64 "$tool" --port "$url" read 0x0F02
    check  "pyl71.exe --port $url write" wine64 "$tool" --port "$url" write 0x10 0xFFFF 0x02FF
    expect "pyl71.exe --port $url read back" '^0010: FFFF 02FF' wine64 "$tool" --port "$url" read 0x10 2
    expect "pyl71.exe --port $url 2048-byte read" '^07F0: ' wine64 "$tool" --port "$url" read 0 1024
    expect "PYL71_PORTS=$url list" "^board 0: identity 2, port $url" env "PYL71_PORTS=$url" wine64 "$tool" list
    sleep 0.5  # ser2net lets the tty go a moment after its client left
  done
  # While a Linux client holds the tty, ser2net says so to the next client and
  # closes: the Windows watch for that early close (Winsock has no wait for the
  # peer's close alone) reports the server's words, not a board that is silent.
  python3 -c 'import socket, sys, time; s = socket.create_connection(("127.0.0.1", int(sys.argv[1]))); print("held", flush=True); time.sleep(30)' \
    "$raw" >"$work/holder.out" &
  holder_pid=$!
  for _ in $(seq 50); do grep -q held "$work/holder.out" && break; sleep 0.1; done
  expect "pyl71.exe reports the server turning it away" 'closed the connection: "Port already in use"' \
    bash -c '! wine64 "$0" --port "$1" read 0x0F02' "$tool" "socket://127.0.0.1:$raw"
  kill "$holder_pid" 2>/dev/null; wait "$holder_pid" 2>/dev/null
  closed="socket://127.0.0.1:$(free_port)"
  expect "pyl71.exe names an address it cannot reach" "cannot reach $closed" \
    bash -c '! wine64 "$0" --port "$1" read 0' "$tool" "$closed"
  kill "$ser2net_pid" 2>/dev/null; wait "$ser2net_pid" 2>/dev/null
  stop_sim
elif [ "${PYL71_REQUIRE_TOOLS:-}" = 1 ] || [ "${CI:-}" = true ]; then
  # ./test.sh and CI install every tool.
  echo "FAILED  ser2net is not installed: network ports not tried"; status=1
else
  echo "skipped ser2net is not installed: network ports not tried"
fi

# ---- pyl71.exe through pyl71 serve on this machine's loopback: the Linux server
# holds the board, and the Windows tool is one of its clients (Winsock)
cli=$(dirname "$sim")/pyl71
if [ -x "$cli" ]; then
  start_sim 9 SIM2 --scenario idle --identity 5
  pty=$(sed -n 's|^board 0: \(/dev/pts/[0-9]*\).*|\1|p' "$work/sim.out")
  check "served board removed from the device list" wine64 "$build/tests/pyl71-register-board.exe" remove SIM2
  "$cli" serve --port "$pty" --listen 127.0.0.1:0 2>"$work/serve.err" &
  serve_pid=$!
  for _ in $(seq 100); do grep -q 'SIGTERM stops' "$work/serve.err" && break; sleep 0.1; done
  url=$(grep -o 'socket://[0-9.]*:[0-9]*' "$work/serve.err" | head -1)
  expect "pyl71.exe --port $url read (pyl71 serve)" '^0x0005$' wine64 "$tool" --port "$url" read 0x0F02
  check  "pyl71.exe --port $url write (pyl71 serve)" wine64 "$tool" --port "$url" write 0x20 0xBEEF 0x1234
  expect "pyl71.exe --port $url read back (pyl71 serve)" '^0020: BEEF 1234' wine64 "$tool" --port "$url" read 0x20 2
  expect "pyl71.exe --port $url 2048-byte read (pyl71 serve)" '^07F0: ' wine64 "$tool" --port "$url" read 0 1024
  # A Linux client at the same time sees the Windows client's words.
  expect "pyl71 --port $url beside it" '^0x1234$' "$cli" --port "$url" read 0x22
  kill -TERM "$serve_pid"
  check "pyl71 serve ends on SIGTERM" wait "$serve_pid"
  stop_sim
fi

# ---- the shared test programs, each test in a process of its own as on Linux,
# against boards that pyl71-sim-server plays
server_bin=$(dirname "$sim")/pyl71-sim-server
"$server_bin" "$WINEPREFIX/dosdevices" >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 50); do grep -q '^port ' "$work/server.out" && break; sleep 0.1; done
export PYL71_SIM_SERVER="127.0.0.1:$(sed -n 's/^port //p' "$work/server.out")"
names() { grep -v '^#' "$(dirname "$0")/$1" | awk 'NF { print $1 }'; }
skip=$(names linux-only-tests.txt | paste -sd: -)
alone=$(names own-process-tests.txt | paste -sd: -)
reason() { # list test: the reason given for the test on the list, or nothing when it is not there
  grep -v '^#' "$(dirname "$0")/$1" | awk -v t="$2" '$1 == t { $1 = ""; sub(/^ +/, ""); print; exit }'
}

# Prints the retries that a test program reported ("[ RETRY    ]" lines).
show_retries() { # name output
  grep '^\[ RETRY' "$2" | sed "s/^\[ RETRY *\] /retry   $1: /"
}

# Runs a test program whole, and the tests of own-process-tests.txt each in a
# process of its own. A test that fails fails the check; only a test named in
# rerun-tests.txt runs once more, alone, and the rerun is printed with its reason.
run_gtest() { # program
  local program=$1 name failed=() t
  name=$(basename "$program")
  wine64 "$program" --gtest_filter="-$skip:$alone" 2>&1 | tr -d '\r' >"$work/test.out"
  show_retries "$name" "$work/test.out"
  local total
  total=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$work/test.out")
  if [ -z "$total" ]; then
    echo "FAILED  $name: did not run to its end"; tail -20 "$work/test.out" | sed 's/^/        /'; status=1; return
  fi
  local first_failed passed_whole
  first_failed=$(sed -n 's/^\[  FAILED  \] \([^ ,]*\)\(, where .*\)\{0,1\} ([0-9]* ms)$/\1/p' "$work/test.out")
  passed_whole=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$work/test.out")
  if [ $(( ${passed_whole:-0} + $(echo -n "$first_failed" | grep -c .) )) -ne "$total" ]; then
    echo "FAILED  $name: results do not add up"; tail -20 "$work/test.out" | sed 's/^/        /'; status=1; return
  fi
  for t in $first_failed; do
    local why
    why=$(reason rerun-tests.txt "$t")
    # The failed test's own output.
    awk -v t="$t" 'index($0, "[ RUN      ] " t) == 1 { on = 1; next } on && /^\[ *(OK|FAILED) *\]/ { exit } on' \
      "$work/test.out" | tail -15 | sed 's/^/        /'
    if [ -n "$why" ]; then
      echo "rerun   $name $t: $why"
      if wine64 "$program" --gtest_filter="$t" 2>&1 | tr -d '\r' >"$work/alone.out" &&
         grep -q '^\[  PASSED  \] 1 test' "$work/alone.out"; then
        show_retries "$name" "$work/alone.out"; continue
      fi
      tail -15 "$work/alone.out" | sed 's/^/        /'
    fi
    failed+=("$t")
  done
  # The tests that need a process of their own: one run each.
  local own=0
  for t in ${alone//:/ }; do
    wine64 "$program" --gtest_filter="$t" 2>&1 | tr -d '\r' >"$work/alone.out"
    show_retries "$name" "$work/alone.out"
    grep -q '^\[==========\] 0 tests' "$work/alone.out" && continue  # not in this program
    own=$((own + 1))
    if ! grep -q '^\[  PASSED  \] 1 test' "$work/alone.out"; then
      failed+=("$t"); tail -15 "$work/alone.out" | sed 's/^/        /'
    fi
  done
  total=$((total + own))
  if [ ${#failed[@]} -eq 0 ]; then
    local note=""; [ $own -gt 0 ] && note=" ($own in a process of their own)"
    echo "ok      $name: $total tests$note"
  else
    echo "FAILED  $name: ${#failed[@]} of $total failed: ${failed[*]}"; status=1
  fi
}

echo "        Linux-only tests left out: $skip"
echo "        each in a process of its own: $alone"
programs=0
for program in "$build"/tests/*_tests_current.exe "$build"/tests/*_tests_earlier.exe; do
  [ -e "$program" ] || continue
  programs=$((programs + 1))
  run_gtest "$program"
done
if [ "$programs" -eq 0 ]; then
  echo "FAILED  no test programs in $build/tests (*_tests_current.exe, *_tests_earlier.exe)"; status=1
fi
kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null

exit $status
