#!/usr/bin/env bash
# The build step of scripts/run (scripts/lib/build.sh) on a small project of
# its own: it shows progress while it builds, says when there was nothing to
# build, and shows the words of the compiler or of cmake when a step fails,
# with a failing status.
# Usage: test_run_build.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; [[ -f $work/err ]] && { echo "--- its output"; cat "$work/err"; }; exit 1; }

cd "$work"
cat >CMakePresets.json <<'JSON'
{"version": 3,
 "configurePresets": [{"name": "linux", "generator": "Ninja", "binaryDir": "${sourceDir}/build/linux"}],
 "buildPresets": [{"name": "linux", "configurePreset": "linux"}]}
JSON
printf 'cmake_minimum_required(VERSION 3.21)\nproject(fixture C)\nadd_executable(fixture a.c b.c)\n' >CMakeLists.txt
echo 'int b(void) { return 0; }' >b.c
echo 'int b(void); int main(void) { return b(); }' >a.c
. "$src/scripts/lib/build.sh"

# build STATUS: build_preset with its standard error in $work/err.
build() {
  local status=0
  build_preset linux 2>"$work/err" || status=$?
  [[ $status -eq $1 ]] || fail "status $status, not $1"
}

build 0
grep -qE '^scripts/run: building the linux preset in build/linux' "$work/err" || fail "no word that it builds"
grep -qE '^scripts/run: built [0-9]+ of [0-9]+ steps$' "$work/err" || fail "no progress"
[[ -x build/linux/fixture ]] || fail "nothing built"
build 0
grep -qxF "scripts/run: the build is up to date" "$work/err" || fail "an up-to-date build not said"

echo 'int b(void) { return undeclared_fixture_name; }' >b.c
build 1
grep -qF "undeclared_fixture_name" "$work/err" || fail "the compiler's error not shown"
grep -qF "scripts/run: the build failed: the compiler's words are above" "$work/err" || fail "the failure not said"
grep -qE '^\[[0-9]+/[0-9]+\] ' "$work/err" && fail "progress lines repeated with the errors"

echo 'message(FATAL_ERROR "fixture configuration refused")' >>CMakeLists.txt
build 1
grep -qF "fixture configuration refused" "$work/err" || fail "cmake's error not shown"
grep -qF "scripts/run: cmake could not set up the build" "$work/err" || fail "the configure failure not said"
echo "PASS"
