#!/usr/bin/env bash
# Checks the names of the tests that CTest lists in BUILD_DIR (default build):
#   .ci/test_names.sh [BUILD_DIR]
# A test must be found again by its name (ctest -R) in another build, so a
# parameterised test is named by its case, not by its number, and no line of the list
# may be longer than 200 characters (as a dump of a parameter's bytes would make it).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
list=$(ctest --test-dir "$dir" -N)
status=0
if ! grep -qE '^ *Test +#[0-9]+: ' <<<"$list"; then
  echo "FAIL: no tests listed in $dir" >&2
  exit 1
fi
numbered=$(grep -E '^ *Test +#[0-9]+: .*/[0-9]+$' <<<"$list" || true)
if [ -n "$numbered" ]; then
  echo "FAIL: tests named by their number; name the cases (tests/support/CaseName.h):" >&2
  echo "$numbered" | head -20 >&2
  status=1
fi
long=$(awk 'length($0) > 200' <<<"$list")
if [ -n "$long" ]; then
  echo "FAIL: lines of ctest -N longer than 200 characters:" >&2
  echo "$long" | cut -c1-200 | head -20 >&2
  status=1
fi
if [ $status -eq 0 ]; then
  echo "test names: $(grep -cE '^ *Test +#[0-9]+: ' <<<"$list") tests, none numbered, the longest line $(awk '{ if (length($0) > n) n = length($0) } END { print n }' <<<"$list") characters"
fi
exit $status
