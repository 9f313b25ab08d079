#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks that the installed
# programs run from there (they find the installed library themselves), then
# builds a small consumer against it with pkg-config and with find_package,
# and runs both.
#   test_install.sh CMAKE BUILD_DIR WORK_DIR CONSUMER_DIR C_COMPILER GENERATOR
set -euo pipefail
cmake=$1 build=$2 work=$3 consumer=$4 cc=$5 generator=$6
prefix=$work/prefix

fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work"
mkdir -p "$work"

timeout 60 "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "install"; }
# The library directory is lib, or lib/<multiarch> for a /usr prefix.
pc=$(find "$prefix" -name quarn_dll.pc)
[[ -n $pc ]] || fail "quarn_dll.pc not installed"
lib=$(dirname "$(dirname "$pc")")
for f in "$prefix/include/quarn_dll.h" "$lib/libquarn_dll.so" \
         "$lib/cmake/quarn_dll/quarn_dllConfig.cmake" "$lib/cmake/quarn_dll/quarn_dllTargets.cmake"; do
  [[ -e $f ]] || fail "$f not installed"
done

# The programs, and the service unit with the operator's documents.
for p in quarn-dsc quarn-term; do
  [[ -x $prefix/bin/$p ]] || fail "$p not installed"
  out=$(env -u LD_LIBRARY_PATH timeout 30 "$prefix/bin/$p" --version) || fail "installed $p does not run"
  [[ $out =~ ^$p\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$p --version: $out"
done
for f in quarn-dsc.service operations.md json.md mqtt.md; do
  [[ -f $prefix/share/doc/quarn_dll/$f ]] || fail "$f not installed"
done

# pkg-config, with the library found at run time through its libdir.
export PKG_CONFIG_PATH=$lib/pkgconfig
[[ $(pkg-config --modversion quarn_dll) =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "pkg-config version"
libdir=$(pkg-config --variable=libdir quarn_dll)
[[ $(cd "$libdir" && pwd) == "$(cd "$lib" && pwd)" ]] || fail "pkg-config libdir $libdir"
# shellcheck disable=SC2046  # the flags are words
timeout 60 "$cc" $(pkg-config --cflags quarn_dll) "$consumer/consumer.c" \
  $(pkg-config --libs quarn_dll) -o "$work/consumer_pkgconfig"
LD_LIBRARY_PATH=$libdir timeout 30 "$work/consumer_pkgconfig" || fail "pkg-config consumer"

# find_package through the prefix, as a consumer's build would find it.
timeout 120 "$cmake" -S "$consumer" -B "$work/consumer_cmake" -G "$generator" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer_cmake.log" ||
  { cat "$work/consumer_cmake.log"; fail "consumer configure"; }
timeout 120 "$cmake" --build "$work/consumer_cmake" >>"$work/consumer_cmake.log" ||
  { cat "$work/consumer_cmake.log"; fail "consumer build"; }
timeout 30 "$work/consumer_cmake/consumer" || fail "find_package consumer"
echo "install ok"
