#!/usr/bin/env bash
# quarn-dsc as a service: the end of its input closes only the console (it
# serves on with no input at all, as under systemd, nohup or a container);
# in every work mode it answers the console while terminals come and go, and
# the stop command, the end of input with --exit-on-eof, SIGTERM and SIGINT
# each stop it within a bound; --idle-timeout takes a silent terminal
# offline; --log appends the service's lines, flushed line by line, and
# SIGHUP reopens it for log rotation.
# Usage: test_service.sh DSC TERM [full|smoke] [udp|tcp] [CASE]  (smoke: no
# signals; without a CASE every case runs)
set -euo pipefail
dsc=$1 term=$2 scope=${3:-full} proto=()
[[ ${4:-udp} == tcp ]] && proto=(--tcp)
. "$(dirname "$0")/lib.sh"
tools_init

# quarn-dsc stops within a second of being asked; the rest is room for a
# loaded machine (and for Wine's process start and end), more with fewer
# cores.
bound_ms=2000
[[ ${#run[@]} -gt 0 ]] && bound_ms=4000
bound_ms=$((bound_ms * time_scale))
stopped_text="stopped: *****无线数据服务中心已停止"

# stop_check NAME HOW FD: stops the centre whose console is FD by HOW (stop,
# eof, SIGTERM or SIGINT); its stop line, with the reason, must come within
# the bound, and the program end with status 0. (The line, not the end of
# the process: ThreadSanitizer's runtime waits a second of its own at exit.)
stop_check() {
  local name=$1 how=$2 fd=$3 t0 reason
  t0=$(now_ms)
  case $how in
    stop) echo "stop" >&"$fd"; reason="stop command" ;;
    eof) eval "exec $fd>&-"; reason="end of input" ;;
    SIG*) kill -"${how#SIG}" "$dsc_pid"; reason=$how ;;
  esac
  wait_for "$work/$name.out" "$stopped_text" 10
  (($(now_ms) - t0 <= bound_ms)) ||
    fail "quarn-dsc ($name) took $(($(now_ms) - t0)) ms to stop after $how"
  wait_exit "$dsc_pid" "quarn-dsc ($name)" 0 10
  eval "exec $fd>&-"
  wait_for "$work/$name.out" "$stopped_text  [$reason]"
}

hows=(stop eof)
[[ $scope == full ]] && hows+=(SIGTERM SIGINT)

# ---- In each work mode: no input, and each way to stop.
case_work_modes_and_stops() {
for mode in message nonblocking blocking; do
  # ---- No input at all (stdin from /dev/null): it serves on.
  start_dsc "$mode-null" 7 --mode "$mode"
  exec 7>&-
  wait_for "$work/$mode-null.out" "end of input: the console is closed; the service runs on until SIGINT or SIGTERM"
  still_running "$dsc_pid" "quarn-dsc --mode $mode without input" 0.5
  start_term "t-$mode" 8 --id 13600000099
  wait_for "$work/t-$mode.out" "recv logon-ack"
  wait_for "$work/$mode-null.out" "  13600000099  logon  "
  exec 8>&-
  wait_exit "$term_pid" "quarn-term"
  if [[ $scope == full ]]; then
    stop_check "$mode-null" SIGTERM 7
  else
    kill "$dsc_pid"  # no console and no signals under Wine: just end it
    wait "$dsc_pid" || true
  fi

  # ---- Each way to stop, after terminals that log on, send and go at once
  # (over TCP the last frames of each belong to a connection that is gone
  # when the centre reads them).
  for how in "${hows[@]}"; do
    name=$mode-$how
    eof=()
    [[ $how == eof ]] && eof=(--exit-on-eof)
    start_dsc "$name" 7 --mode "$mode" --ack "${eof[@]}"
    swarm "swarm-$name" --id 13600000001 --count 10 --frames 2 --interval 0 --wait 3000
    [[ $swarm_status -eq 0 ]] || fail "the terminals against $name"
    echo "#$name users" >&7
    wait_for "$work/$name.out" "#$name ok: users: 10 users in the table, " 5
    stop_check "$name" "$how" 7
  done
done
}

# ---- --idle-timeout: a terminal silent for longer than it is taken
# offline, with a logout record (over TCP its connection is closed).
case_idle_timeout() {
start_dsc idle 7 --idle-timeout 1
wait_for "$work/idle.out" ", idle timeout 1 s]"
start_term ti 8 --id 13500000009 --logon-retry 60000
wait_for "$work/ti.out" "recv logon-ack"
wait_for "$work/idle.out" "  13500000009  logout  " 5
if [[ ${#proto[@]} -gt 0 ]]; then
  wait_for "$work/ti.out" "connection closed by the centre"
  wait_exit "$term_pid" "quarn-term (closed by the idle timeout)" 1
else
  # The library tells the terminal (0x82) at the address it was heard from.
  wait_for "$work/ti.out" "recv logout-ack"
  wait_for "$work/ti.out" "logged out by the centre"
  exec 8>&-
  wait_exit "$term_pid" "quarn-term"
fi
stop_check idle stop 7
}

# ---- The log: the service's own lines, not the console's answers.
case_log() {
log=$work/dsc.log
start_dsc log 7 --log "$log"
start_term tl 8 --id 13500000001
wait_for "$work/tl.out" "recv logon-ack"
# Flushed line by line: there while the centre runs.
wait_for "$log" "  13500000001  logon  127.0.0.1:"
wait_for "$log" "  started: "
echo "users" >&7
wait_for "$work/log.out" "ok: users: 1 user in the table, 1 online"
if [[ $scope == full ]]; then
  # A rotation: the file is moved away, SIGHUP opens the name again.
  mv "$log" "$log.1"
  kill -HUP "$dsc_pid"
  wait_for "$log" "log reopened: $log"
  echo "after the rotation" >&8
  wait_for "$log" '"after the rotation"'
  [[ $(count "$log.1" "after the rotation") -eq 0 ]] || fail "a line went to the old log"
  wait_for "$log.1" "  started: "
  exec 8>&-
  wait_exit "$term_pid" "quarn-term"
  stop_check log SIGTERM 7
  cat "$log.1" "$log" >"$work/all.log"
else
  exec 8>&-
  wait_exit "$term_pid" "quarn-term"
  stop_check log stop 7
  cp "$log" "$work/all.log"
fi
wait_for "$log" "$stopped_text"
[[ $(count "$work/all.log" "ok: ") -eq 0 ]] || fail "console answers in the log"
# A second run appends to the same file.
before=$(wc -l <"$log")
start_dsc_on log2 7 "$port" --log "$log"
wait_for "$work/log2.out" "started: "
stop_check log2 stop 7
runs=2
[[ $scope == full ]] && runs=1  # the first run's start went to the rotated file
[[ $(wc -l <"$log") -gt $before && $(count "$log" "  started: ") -eq $runs ]] ||
  fail "the second run did not append to the log"
}

run_cases "${5:-}"
