#!/usr/bin/env bash
# Installs the build into a scratch prefix, outside the system's library
# paths, checks the library's SONAME and links and that the installed
# programs run from there (they find the installed library themselves), then
# builds a small consumer against it with pkg-config and with find_package,
# and runs them the ways the README gives a host to find the library.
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

# The versioned library: the file, the SONAME's link to it, the linker's link.
version=$(pkg-config --modversion "$lib/pkgconfig/quarn_dll.pc")
soname=libquarn_dll.so.${version%%.*}
[[ -f $lib/libquarn_dll.so.$version && ! -L $lib/libquarn_dll.so.$version ]] ||
  fail "libquarn_dll.so.$version is not the installed file"
[[ $(readlink "$lib/$soname") == "libquarn_dll.so.$version" ]] || fail "$soname does not link to the file"
[[ $(readlink "$lib/libquarn_dll.so") == "$soname" ]] || fail "libquarn_dll.so does not link to $soname"
readelf -d "$lib/libquarn_dll.so.$version" | grep -qF "Library soname: [$soname]" ||
  fail "the library's SONAME is not $soname"

# The programs, and the service unit with the operator's documents.
for p in quarn-dsc quarn-term; do
  [[ -x $prefix/bin/$p ]] || fail "$p not installed"
  out=$(env -u LD_LIBRARY_PATH timeout 30 "$prefix/bin/$p" --version) || fail "installed $p does not run"
  [[ $out =~ ^$p\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "$p --version: $out"
done
for f in quarn-dsc.service operations.md json.md mqtt.md scaling.md CHANGELOG.md; do
  [[ -f $prefix/share/doc/quarn_dll/$f ]] || fail "$f not installed"
done
# The installed unit runs the quarn-dsc of this prefix.
grep -qx "ExecStart=$prefix/bin/quarn-dsc --port 5001 --log /var/log/quarn-dsc/quarn-dsc.log" \
  "$prefix/share/doc/quarn_dll/quarn-dsc.service" || fail "the installed unit's ExecStart: $(grep ExecStart \
  "$prefix/share/doc/quarn_dll/quarn-dsc.service")"

# pkg-config, with the library found at run time through its libdir.
export PKG_CONFIG_PATH=$lib/pkgconfig
[[ $(pkg-config --modversion quarn_dll) =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "pkg-config version"
libdir=$(pkg-config --variable=libdir quarn_dll)
[[ $(cd "$libdir" && pwd) == "$(cd "$lib" && pwd)" ]] || fail "pkg-config libdir $libdir"
# shellcheck disable=SC2046  # the flags are words
timeout 60 "$cc" $(pkg-config --cflags quarn_dll) "$consumer/consumer.c" \
  $(pkg-config --libs quarn_dll) -o "$work/consumer_pkgconfig"
readelf -d "$work/consumer_pkgconfig" | grep -qF "Shared library: [$soname]" ||
  fail "the consumer does not record $soname"
# The prefix is outside the system's paths: alone, the host does not find
# the library (were it found, the two ways below would prove nothing).
if out=$(env -u LD_LIBRARY_PATH timeout 30 "$work/consumer_pkgconfig" 2>&1); then
  fail "the consumer found the library without being told where: the prefix is on the system's path"
fi
grep -qF "$soname" <<<"$out" || fail "the loader's refusal does not name $soname: $out"
LD_LIBRARY_PATH=$libdir timeout 30 "$work/consumer_pkgconfig" || fail "pkg-config consumer with LD_LIBRARY_PATH"
# shellcheck disable=SC2046
timeout 60 "$cc" $(pkg-config --cflags quarn_dll) "$consumer/consumer.c" \
  $(pkg-config --libs quarn_dll) -Wl,-rpath,"$(pkg-config --variable=libdir quarn_dll)" \
  -o "$work/consumer_rpath"
env -u LD_LIBRARY_PATH timeout 30 "$work/consumer_rpath" || fail "pkg-config consumer with its run path"

# find_package through the prefix, as a consumer's build would find it.
timeout 120 "$cmake" -S "$consumer" -B "$work/consumer_cmake" -G "$generator" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer_cmake.log" ||
  { cat "$work/consumer_cmake.log"; fail "consumer configure"; }
timeout 120 "$cmake" --build "$work/consumer_cmake" >>"$work/consumer_cmake.log" ||
  { cat "$work/consumer_cmake.log"; fail "consumer build"; }
# CMake gives the program it builds the library's folder as its run path.
env -u LD_LIBRARY_PATH timeout 30 "$work/consumer_cmake/consumer" || fail "find_package consumer"
echo "install ok"
