#!/usr/bin/env bash
# The .NET example host run from a folder without the library, and with no
# LD_LIBRARY_PATH: it ends with status 1 and says where the library is
# looked for, instead of a bare DllNotFoundException.
#   no_library.sh MONO HOST_EXE
set -euo pipefail
mono=$1 exe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- its output"; cat "$work/out"; exit 1; }

cp "$exe" "$work/"
status=0
(cd "$work" && env -u LD_LIBRARY_PATH timeout 60 "$mono" "$work/$(basename "$exe")" 5001 1 1) \
  >"$work/out" 2>&1 || status=$?
[[ $status -eq 1 ]] || fail "status $status, not 1"
for words in "libquarn_dll.so could not be loaded" "beside the program ($work/)" \
             "LD_LIBRARY_PATH (not set)" "ldconfig"; do
  grep -qF "$words" "$work/out" || fail "no '$words'"
done
! grep -qF "started: " "$work/out" || fail "the service started"
echo "PASS"
