#!/usr/bin/env bash
# quarn-dsc --log FILE --log-max-mb 1 --log-keep 2 under a stream of long
# data records: the log rotates before it passes 1 MiB, FILE.1 and FILE.2
# are kept and no FILE.3, the new FILE opens with the line that says where
# the rest is, and no record line is lost across the rotations within the
# files kept. On Linux each file is created 0640 whatever the umask allows.
# Usage: test_log_bound.sh DSC TERM [udp|tcp]
set -euo pipefail
dsc=$1 term=$2 proto=()
[[ ${3:-tcp} == tcp ]] && proto=(--tcp)
. "$(dirname "$0")/lib.sh"
tools_init

log=$work/d.log
umask 022
start_dsc dsc 7 --ack --log "$log" --log-max-mb 1 --log-keep 2
# About 4.4 MB of record lines: 1,200 frames of 900 bytes and their number.
swarm swarm --id 13400000001 --count 10 --frames 120 --interval 0 --wait 10000 \
  --data "$(printf 'x%.0s' {1..900})"
[[ $swarm_status -eq 0 ]] || fail "the terminals"
echo "stop" >&7
wait_exit "$dsc_pid" "quarn-dsc" 0 20
wait_for "$log" "stopped: "

[[ -f $log.1 && -f $log.2 && ! -e $log.3 ]] || fail "the files kept: $(ls "$work")"
for f in "$log" "$log.1" "$log.2"; do
  size=$(wc -c <"$f")
  ((size <= 1048576)) || fail "$(basename "$f") has $size bytes, past the bound"
  # Windows has no such modes; its folder's access list decides.
  if [[ ${#run[@]} -eq 0 ]]; then
    [[ $(stat -c %a "$f") == 640 ]] || fail "$(basename "$f") was created $(stat -c %a "$f")"
  fi
done
head -n 1 "$log" | grep -qF "log rotated: the lines before are in $log.1" ||
  fail "the new log does not begin with the rotation: $(head -c 200 "$log")"
# Every terminal's frames, numbered 1 to 120, come in order: from the first
# one in the oldest file kept on, none is missing.
cat "$log.2" "$log.1" "$log" | awk '
  { sub(/\r$/, "") }  # Windows ends its lines in CR LF
  $4 == "data" { id = $3; n = $NF; sub(/"$/, "", n)
                 if (id in last && n != last[id] + 1) { print id " " last[id] " then " n; bad = 1 }
                 last[id] = n; seen++ }
  END { for (id in last) if (last[id] != 120) { print id " ends at " last[id]; bad = 1 }
        if (seen < 400) { print "only " seen " data lines"; bad = 1 }
        exit bad }' >"$work/gaps.out" || fail "record lines lost across the rotations: $(head "$work/gaps.out")"
echo "PASS"
