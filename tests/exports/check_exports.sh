#!/usr/bin/env bash
# Checks the export table of the built library against expected_names.txt.
#   check_exports.sh win32 quarn_dll.dll i686-w64-mingw32-objdump
#   check_exports.sh linux libquarn_dll.so nm
# Fails on a missing name, an unexpected name, a decorated name (name@N),
# the two-name functions at different addresses, and (Windows) any imported
# DLL that is not a Windows system DLL.
set -euo pipefail
target=$1 lib=$2 tool=$3
here=$(cd "$(dirname "$0")" && pwd)
expected=$(sort "$here/expected_names.txt")
fail=0

if [[ $target == win32 ]]; then
  dump=$("$tool" -p "$lib")
  # "[   n] +base[   m] rva Export RVA" lines give ordinal -> address;
  # the name table gives "[ordinal] name".
  names=$(awk '/\[Ordinal\/Name Pointer\] Table/{t=1;next} t&&/^\t\[/{print $NF} t&&/^$/{t=0}' <<<"$dump" | sort)
  # "[ i] name" in the name table; "[ i] +base[ o] rva Export RVA" in the
  # address table.
  rva_of() {
    local i
    i=$(sed -nE '/\[Ordinal\/Name Pointer\] Table/,/^$/ s/^\t\[ *([0-9]+)\] '"$1"'$/\1/p' <<<"$dump")
    [[ -z $i ]] || sed -nE 's/^\t\[ *'"$i"'\] \+base\[ *[0-9]+\] ([0-9a-f]+) Export RVA$/\1/p' <<<"$dump"
  }
  bad_imports=$(awk '/DLL Name:/{print $3}' <<<"$dump" | grep -viE '^(kernel32|msvcrt|ws2_32|user32|advapi32|ntdll)\.dll$' || true)
  if [[ -n $bad_imports ]]; then
    echo "imports outside the Windows system DLLs: $bad_imports"; fail=1
  fi
  echo "imports: $(awk '/DLL Name:/{print $3}' <<<"$dump" | tr '\n' ' ')"
else
  names=$("$tool" -D --defined-only "$lib" | awk '$2 ~ /^[TtWiDdBb]$/ {print $3}' | sort)
  expected=$(printf '%s\n' "$expected" create_message_window destroy_message_window \
                                       get_window_message message_window_fd | sort)
  rva_of() { "$tool" -D --defined-only "$lib" | awk -v n="$1" '$3==n{print $1;exit}'; }
fi

if grep -q '@' <<<"$names"; then
  echo "decorated names: $(grep '@' <<<"$names" | tr '\n' ' ')"; fail=1
fi
missing=$(comm -23 <(echo "$expected") <(echo "$names"))
extra=$(comm -13 <(echo "$expected") <(echo "$names"))
[[ -n $missing ]] && { echo "missing exports: $(tr '\n' ' ' <<<"$missing")"; fail=1; }
[[ -n $extra ]] && { echo "unexpected exports: $(tr '\n' ' ' <<<"$extra")"; fail=1; }

for pair in "AddOneUser add_one_user" "DeleteAllUser delete_all_user"; do
  set -- $pair
  a=$(rva_of "$1"); b=$(rva_of "$2")
  if [[ -z $a || $a != "$b" ]]; then
    echo "$1 ($a) and $2 ($b) are not one function"; fail=1
  fi
done

count=$(wc -l <<<"$names")
if [[ $fail -eq 0 ]]; then echo "exports ok: $count names"; fi
exit $fail
