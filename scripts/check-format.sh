#!/usr/bin/env bash
# Checks that every C/C++ source in the checkout is formatted as .clang-format
# says; names the files that are not. With --fix, formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=${CLANG_FORMAT:-clang-format-14}
mode=(--dry-run --Werror)
[ "${1:-}" = --fix ] && mode=(-i)

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
else
  mapfile -t files < <(find devlib wrapper editor sim tools tests bench \
    -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) | sort)
fi

bad=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue # deleted but not yet committed
  if ! "$formatter" "${mode[@]}" "$f" 2>/dev/null; then bad+=("$f"); fi
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "not formatted (${formatter}): ${bad[*]}" >&2
  exit 1
fi
