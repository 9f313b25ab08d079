#!/usr/bin/env bash
# The .NET example host run from a folder without the library, and with no
# LD_LIBRARY_PATH: it ends with status 1 and says where the library is
# looked for, instead of a bare DllNotFoundException. A library in the
# current folder is not taken either (another user may have put it there);
# one in a folder of LD_LIBRARY_PATH is.
#   no_library.sh MONO HOST_EXE [LIBRARY]
set -euo pipefail
mono=$1 exe=$2 library=${3:-}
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

if [[ -n $library ]]; then
  mkdir "$work/lib"
  cp -P "$(dirname "$library")"/libquarn_dll.so* "$work/lib/"
  status=0
  (cd "$work/lib" && env -u LD_LIBRARY_PATH timeout 60 "$mono" "$work/$(basename "$exe")" 5001 1 1) \
    >"$work/out" 2>&1 || status=$?
  [[ $status -eq 1 ]] && grep -qF "libquarn_dll.so could not be loaded" "$work/out" ||
    fail "the library in the current folder was taken (status $status)"
  # Found on LD_LIBRARY_PATH: the library runs, and the service starts (or,
  # should another program have taken the port meanwhile, says so in the
  # library's words).
  port=$(python3 -c 'import socket; s = socket.socket(type=socket.SOCK_DGRAM); s.bind(("", 0)); print(s.getsockname()[1])')
  status=0
  LD_LIBRARY_PATH=$work/lib timeout 60 "$mono" "$work/$(basename "$exe")" "$port" 1 1 >"$work/out" 2>&1 ||
    status=$?
  grep -qE "^started: |Bind Server Failed" "$work/out" ||
    fail "the library on LD_LIBRARY_PATH was not loaded (status $status)"
fi
echo "PASS"
