#!/usr/bin/env bash
# Builds the benchmark and prints its table: read word and 2048-byte read data
# block against the board simulator, for the raw pty floor, a raw C client, the
# device library, the busy-polling design and a Python client; then the
# processor time of an idle open session, several boards at once, a 4-board
# snapshot stream, the frame parser alone, and the goals; then the library on
# socket:// and rfc2217:// through ser2net (pyl71-bench-net), and one board shared
# through pyl71 serve by 1 to 8 clients (pyl71-bench-serve). Options go to
# pyl71-bench (--help).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target pyl71-bench pyl71-bench-net pyl71-bench-serve
build/bin/pyl71-bench "$@"
# The network ports through ser2net (takes --seconds and --rounds too).
args=()
while (($#)); do
  case "$1" in --seconds | --rounds) args+=("$1" "$2"); shift ;; esac
  shift
done
build/bin/pyl71-bench-net "${args[@]}"
exec build/bin/pyl71-bench-serve "${args[@]}"
