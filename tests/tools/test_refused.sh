#!/usr/bin/env bash
# What quarn-dsc says of what the library refused: each refusal names its
# sender and the reason, and a flood from one source is counted, a line a
# second at most with the count since the last one (readable and --json).
# Raw bytes come from a small Python sender on 127.0.0.1.
# Usage: test_refused.sh DSC TERM [full|smoke] [udp|tcp] [CASE]
set -euo pipefail
dsc=$1 term=$2 transport=${4:-udp} proto=()
[[ $transport == tcp ]] && proto=(--tcp)
. "$(dirname "$0")/lib.sh"
tools_init

# send_raw HEX COUNT: COUNT times the bytes HEX to $port from one source
# (one UDP socket, about 300 a second, or one TCP connection kept open a
# moment after); prints the source's port.
send_raw() {
  python3 - "$transport" "$port" "$1" "$2" <<'EOF'
import socket, sys, time
transport, port, data, count = sys.argv[1], int(sys.argv[2]), bytes.fromhex(sys.argv[3]), int(sys.argv[4])
kind = socket.SOCK_STREAM if transport == "tcp" else socket.SOCK_DGRAM
s = socket.socket(socket.AF_INET, kind)
s.bind(("127.0.0.1", 0))
if transport == "tcp":
    s.connect(("127.0.0.1", port))
for _ in range(count):
    if transport == "tcp":
        s.sendall(data)
    else:
        s.sendto(data, ("127.0.0.1", port))
        time.sleep(0.003)  # a pace the centre's socket buffer keeps up with on a busy machine
print(s.getsockname()[1], flush=True)
time.sleep(0.3)
s.close()
EOF
}

# A frame of the reserved id: "Error packet" on both transports.
bad=7b02001030303030303030303030307b

# ---- 300 bad frames from one source within a second or two: a few lines,
# their counts adding up to 300, the first at once. (With every refusal
# shown at once, refusal_lines::add's quiet test made true, 300 lines.)
case_flood_counted() {
start_dsc dsc 7 --json
D=$work/dsc.out
src=$(send_raw "$bad" 300)
wait_until 10 jq -s -e --arg peer "127.0.0.1:$src" \
  '[.[] | select(.event == "refused" and .peer == $peer) | .count] | add == 300' "$D" ||
  fail "the counts do not add up to 300: $(grep -F refused "$D" | head -5)"
lines=$(jq -s --arg peer "127.0.0.1:$src" '[.[] | select(.event == "refused" and .peer == $peer)] | length' "$D")
# The flood took about a second: one line at once, one a second after.
((lines >= 2 && lines <= 5)) || fail "$lines lines for one source's flood"
jq -s -e '[.[] | select(.event == "refused")] | all(.reason == "malformed" and .code == 1 and
          (.text | contains("Error packet")))' "$D" >/dev/null || fail "the reason: $(grep -F refused "$D" | head -2)"
jq -s -e '[.[] | select(.event == "refused")][0].count == 1' "$D" >/dev/null ||
  fail "the first refusal was not shown at once"
}

# ---- Readable lines name the sender and the reason: junk, and a logon
# over --logons-per-address.
case_readable_lines() {
start_dsc dsc 7 --logons-per-address 1
D=$work/dsc.out
if [[ $transport == tcp ]]; then
  src=$(send_raw 0102030405060708090a0b0c0d0e0f1011 1)  # no start byte: no frame
  wait_for "$D" "-  refused  127.0.0.1:$src  bytes that are no frame, dropped"
else
  src=$(send_raw 7b0102 1)
  wait_for "$D" "-  refused  127.0.0.1:$src  a datagram shorter than a frame"
fi
start_term t1 8 --id 13900000001
wait_for "$work/t1.out" "recv logon-ack"
start_term t2 9 --id 13900000002
wait_for_match "$D" "13900000002  refused  127\.0\.0\.1:[0-9]+  a logon over the limit of users online from one address"
grep -qF "13900000002  logon" "$D" && fail "the refused logon shows as a logon"
true
}

run_cases "${5:-}"
