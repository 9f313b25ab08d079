#!/usr/bin/env bash
# Runs an example host and checks what it printed and its exit status.
#   run_example.sh frames|silence|badargs OUT_DIR EXAMPLE TERMINAL [EMULATOR...]
# frames: a terminal logs on and sends one data frame; the example takes both
#         records, acknowledges them and exits 0.
# silence: nothing is sent; the example gives up after its 1 s and exits 2.
#         Its start and stop lines show the library's Chinese texts in UTF-8.
# badargs: a port, a count or a time that is no number in its range is
#         refused with status 1 and a word on what was wrong; nothing starts.
set -euo pipefail
mode=$1 out_dir=$2 example=$3 terminal=$4
shift 4
emulator=("$@")  # wine for the Win32 build, none on Linux

fail() { echo "FAIL: $*"; [[ -f ${out:-} ]] && { echo "--- example output"; cat "$out"; }; exit 1; }

mkdir -p "$out_dir"
out=$out_dir/example_$mode.out
rm -f "$out"
port=$(timeout 30 "${emulator[@]}" "$terminal" free-port | tr -d '\r')
[[ $port =~ ^[0-9]+$ ]] || fail "no free port ($port)"

if [[ $mode == frames ]]; then
  timeout 60 "${emulator[@]}" "$example" "$port" 2 30 >"$out" 2>&1 &
  pid=$!
  # The service is up once the example says so.
  for ((i = 0; i < 300; i++)); do
    grep -q "^listening on port $port" "$out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "^listening on port $port" "$out" || fail "the example did not start"
  timeout 30 "${emulator[@]}" "$terminal" send "$port" EXAMPLE || fail "terminal"
  status=0
  wait "$pid" || status=$?
  [[ $status -eq 0 ]] || fail "exit status $status, expected 0"
  text=$(tr -d '\r' <"$out")
  grep -qx "logon EXAMPLE" <<<"$text" || fail "no logon record"
  grep -qx "data EXAMPLE 5 bytes: 68 65 6C 6C 6F" <<<"$text" || fail "no data record"
  grep -q "^stopped: " <<<"$text" || fail "not stopped"
elif [[ $mode == silence ]]; then
  status=0
  timeout 60 "${emulator[@]}" "$example" "$port" 1 1 >"$out" 2>&1 || status=$?
  [[ $status -eq 2 ]] || fail "exit status $status, expected 2"
  text=$(tr -d '\r' <"$out")
  grep -qx "time is up after 0 of 1 frames" <<<"$text" || fail "no time-up line"
  grep -q "^stopped: " <<<"$text" || fail "not stopped"
  # The texts came GBK-encoded from the library.
  iconv -f UTF-8 -t UTF-8 "$out" >/dev/null 2>&1 || fail "the output is not UTF-8"
  grep -qF "started: *****无线数据服务中心已启动端口$port---" <<<"$text" || fail "the start text not in UTF-8"
  grep -qxF "stopped: *****无线数据服务中心已停止" <<<"$text" || fail "the stop text not in UTF-8"
elif [[ $mode == badargs ]]; then
  for args in "abc:PORT must be a number from 1 to 65535, not 'abc'" \
              "0:PORT must be a number from 1 to 65535, not '0'" \
              "70000:PORT must be a number from 1 to 65535, not '70000'" \
              "$port x:FRAMES must be a number from 1 to 1000000, not 'x'" \
              "$port 1 -5:SECONDS must be a number from 1 to 86400, not '-5'"; do
    # shellcheck disable=SC2086  # the arguments are words
    status=0
    timeout 60 "${emulator[@]}" "$example" ${args%%:*} >"$out" 2>&1 || status=$?
    [[ $status -eq 1 ]] || fail "'${args%%:*}': exit status $status, expected 1"
    grep -qxF "${args#*:}" <(tr -d '\r' <"$out") || fail "'${args%%:*}': not refused in words"
    grep -q "^started: " "$out" && fail "'${args%%:*}': the service started"
  done
else
  fail "unknown mode $mode"
fi
echo "example $mode ok"
