#!/usr/bin/env bash
# Builds the benchmark and prints its table: read word and 2048-byte read data
# block against the board simulator, for the raw pty floor, a raw C client, the
# device library, the busy-polling design and a Python client; then the
# processor time of an idle open session, several boards at once, a 4-board
# snapshot stream, the frame parser alone, and the goals. Options go to
# pyl71-bench (--help).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target pyl71-bench
exec build/bin/pyl71-bench "$@"
