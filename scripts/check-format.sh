#!/usr/bin/env bash
# Checks that every C/C++ source in the checkout is formatted as .clang-format
# says; names the files that are not. With --fix, formats them in place. The
# files go to the formatter in batches, one batch per processor at a time.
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
present=()
for f in "${files[@]}"; do
  [ -f "$f" ] && present+=("$f") # deleted but not yet committed: skipped
done
[ ${#present[@]} -gt 0 ] || exit 0

# A file that is not formatted is named in the formatter's messages
# ("FILE:LINE:COLUMN: error: code should be clang-formatted").
messages=$(printf '%s\0' "${present[@]}" |
  xargs -0 -n 16 -P "$(nproc)" "$formatter" "${mode[@]}" 2>&1 >/dev/null || true)
mapfile -t bad < <(grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<<"$messages" | cut -d: -f1 | sort -u)
if [ ${#bad[@]} -gt 0 ]; then
  echo "not formatted (${formatter}): ${bad[*]}" >&2
  exit 1
fi
if grep -q . <<<"$messages"; then
  # Not a file's format: the formatter itself failed.
  echo "$messages" >&2
  exit 1
fi
