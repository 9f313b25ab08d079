#!/usr/bin/env bash
# Checks an import library made from the .def: for every export Name@N it
# defines the __stdcall symbol _Name@N (and __imp__Name@N), and the member
# that defines it imports the plain name Name. A .def of plain names (x64,
# where symbols carry neither the underscore nor the argument bytes) gives
# Name and __imp_Name.
#   check_import_lib.sh quarn_dll.lib quarn_dll.def i686-w64-mingw32-nm i686-w64-mingw32-objdump
set -euo pipefail
lib=$1 def=$2 nm=$3 objdump=$4

# "member symbol" for the decorated code and import-pointer symbols.
symbols=$("$nm" -A "$lib" | awk '{split($1, p, ":"); if ($2 == "T" || $2 == "I") print p[2], $3}')
# "member name": the hint/name entry (.idata$6) of each member, a 2-byte hint
# and then the NUL-terminated name.
imports=$("$objdump" -s -j '.idata$6' "$lib" | awk '
  BEGIN { for (i = 1; i < 256; i++) chr[sprintf("%02x", i)] = sprintf("%c", i) }
  function flush() { if (m != "") { s = ""; for (i = 5; i < length(h); i += 2) { c = substr(h, i, 2); if (c == "00") break; s = s chr[c] } print m, s } }
  /file format/ { flush(); m = $1; sub(/:$/, "", m); h = "" }
  /^ [0-9a-f]+ / { for (f = 2; f <= 5 && $f ~ /^[0-9a-f]+$/; f++) h = h $f }
  END { flush() }')

fail=0 count=0
while read -r decorated; do
  name=${decorated%@*}
  symbol=$decorated
  [[ $decorated == *@* ]] && symbol=_$decorated
  member=$(awk -v s="$symbol" '$2 == s {print $1; exit}' <<<"$symbols")
  if [[ -z $member ]]; then echo "missing $symbol"; fail=1; continue; fi
  grep -qx "$member __imp_$symbol" <<<"$symbols" || { echo "missing __imp_$symbol"; fail=1; }
  imported=$(awk -v m="$member" '$1 == m {print $2; exit}' <<<"$imports")
  [[ $imported == "$name" ]] || { echo "$symbol imports '$imported', not $name"; fail=1; }
  count=$((count + 1))
done < <(sed -nE 's/^[ \t]+([A-Za-z_0-9]+(@[0-9]+)?)([ \t].*)?$/\1/p' "$def")

[[ $count -gt 0 ]] || { echo "no exports read from $def"; fail=1; }
[[ $fail -eq 0 ]] && echo "import library ok: $count names"
exit $fail
