#!/bin/sh
# Stands in for a test whose tool is not installed: ./test.sh and CI install every
# tool (PYL71_REQUIRE_TOOLS=1, CI=true), so there the test fails; run by hand it
# is reported as skipped (status 77, the test's SKIP_RETURN_CODE) with its reason.
#   missing-tool.sh REASON
echo "$1"
if [ "${PYL71_REQUIRE_TOOLS:-}" = 1 ] || [ "${CI:-}" = true ]; then
  echo "every tool is required here (PYL71_REQUIRE_TOOLS=1 or CI=true): failed"
  exit 1
fi
exit 77
