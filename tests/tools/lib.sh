# Helpers of the programs' tests, sourced by each test script. The scripts
# drive quarn-dsc and quarn-term as a user would: through their standard
# input, their output and signals, on 127.0.0.1.
#
# The sourcing script sets dsc, term (the programs; an .exe runs under Wine)
# and proto (() or (--tcp)) before calling tools_init.
#
# The tests fail closed: errexit, nounset and pipefail hold in every script
# that sources this, so a command that fails without `|| fail` ends the test
# as failed, and the cleanup names the command. A status that a check wants
# to look at is taken as `status=0; cmd || status=$?`. Nothing waits a fixed
# time for something to happen: every wait is for a condition, bounded
# (wait_until and the wait_* helpers), and ends the test when it times out.
set -eEuo pipefail
trap 'last_error="${BASH_SOURCE[0]##*/} line $LINENO: $BASH_COMMAND (status $?)"' ERR

# Bounds scale with the cores: S seconds on 8 cores or more, S * ceil(8 /
# cores) below (CI may have 2). Only a wait that fails takes its bound.
time_scale=$(((8 + $(nproc) - 1) / $(nproc)))

# A script of several cases defines each as a function case_NAME, its body
# unindented as the script's own lines, and ends with run_cases CASE: the
# case named, or with none every case in the order they stand. CTest lists
# the cases from the script (a line "case_NAME() {" each) and runs each in a
# process of its own (tests/CMakeLists.txt).
run_cases() {
  local c
  if [[ -n ${1:-} ]]; then
    declare -F "case_$1" >/dev/null || { echo "FAIL: no case $1 in $0"; exit 1; }
    "case_$1"
  else
    for c in $(sed -n 's/^case_\([A-Za-z0-9_]*\)() {$/\1/p' "$0"); do "case_$c"; done
  fi
  echo "PASS"
}

# tools_init: the scratch directory and the cleanup.
tools_init() {
  run=()
  [[ $dsc == *.exe ]] && run=(wine)
  work=$(mktemp -d)
  pids=()
  trap tools_cleanup EXIT
  # scripts/run keeps its store there, not in the checkout's data/.
  export QUARN_DATA=$work/data
}

# The cleanup also reports a test that a failing command ended (errexit)
# rather than fail: which command, and the outputs.
tools_cleanup() {
  local status=$? p
  if [[ $status -ne 0 && $status -ne 77 && -z ${tools_failed:-} ]]; then
    echo "FAIL: ${last_error:-status $status}"
    show_outputs
  fi
  for p in "${pids[@]}"; do kill -- "$p" 2>/dev/null || true; done
  exec 6>&- 7>&- 8>&- 9>&- 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}

show_outputs() {
  local f
  for f in "$work"/*.out; do
    [[ -f $f ]] || continue
    echo "--- $(basename "$f")"
    head -c 20000 "$f"
  done
}

fail() {
  echo "FAIL: $*"
  show_outputs
  tools_failed=1
  exit 1
}

# wait_until SECONDS COMMAND...: bounded wait (SECONDS scaled) for COMMAND
# to succeed, looking every 0.1 s; its status is that of the last look. The
# bound is the clock's, not a number of looks: a look may itself take
# seconds (a subscriber that waits for retained messages), and counted
# looks then made a failing wait outlast the test's timeout.
wait_until() {
  local end=$(($(now_ms) + $1 * time_scale * 1000))
  shift
  while (($(now_ms) < end)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# wait_for FILE TEXT [SECONDS]: bounded wait for a fixed text in FILE.
wait_for() {
  wait_until "${3:-15}" grep -qF -- "$2" "$1" 2>/dev/null || fail "no '$2' in $(basename "$1")"
}

# wait_for_match FILE REGEX [SECONDS]: the same for an extended regex.
wait_for_match() {
  wait_until "${3:-15}" grep -qE -- "$2" "$1" 2>/dev/null || fail "nothing matches '$2' in $(basename "$1")"
}

count() { grep -cF -- "$2" "$1" 2>/dev/null || true; }
count_at_least() { [[ $(count "$1" "$2") -ge $3 ]]; }

# wait_count FILE TEXT N [SECONDS]: bounded wait for N lines holding TEXT.
wait_count() {
  wait_until "${4:-15}" count_at_least "$1" "$2" "$3" || fail "fewer than $3 '$2' in $(basename "$1")"
}

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# wait_exit PID NAME [STATUS [SECONDS]]: the program ends by itself within
# the bound (default 15 s) with the status (default 0).
wait_exit() {
  local i status=0 bound=$((${4:-15} * time_scale))
  for ((i = 0; i < bound * 20; i++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$1" 2>/dev/null && fail "$2 did not stop within $bound s"
  wait "$1" || status=$?
  [[ $status -eq ${3:-0} ]] || fail "$2 exited with status $status, not ${3:-0}"
}

# still_running PID NAME SECONDS: the program is still there after that long
# (a span watched for an end that must not come, not a wait for an event).
still_running() {
  sleep "$3"
  kill -0 "$1" 2>/dev/null || fail "$2 ended, but should run on"
}

# The console of each program is a fifo held open on a descriptor of ours
# (6 to 9), so that closing it is the program's end of input.
# open_console NAME FD: makes $work/NAME.in and holds it open on FD.
open_console() {
  rm -f "$work/$1.in"
  mkfifo "$work/$1.in"
  eval "exec $2<>\"$work/$1.in\""
}

# start_dsc_on NAME FD PORT ARGS...: quarn-dsc on PORT, its console on FD,
# its output in $work/NAME.out; sets $dsc_pid. Waits for its first line.
start_dsc_on() {
  local name=$1 fd=$2
  port=$3
  shift 3
  rm -f "$work/$name.out"
  open_console "$name" "$fd"
  "${run[@]}" "$dsc" "${proto[@]}" --port "$port" "$@" <"$work/$name.in" >"$work/$name.out" 2>&1 \
    6>&- 7>&- 8>&- 9>&- &
  dsc_pid=$!
  pids+=("$dsc_pid")
  wait_for "$work/$name.out" "" 30  # its first line: started, or why not
}

# start_dsc NAME FD ARGS...: quarn-dsc on a free port, sets $port.
start_dsc() {
  local name=$1 fd=$2 attempt
  shift 2
  for attempt in 1 2 3 4 5; do
    start_dsc_on "$name" "$fd" $((20000 + RANDOM % 30000)) "$@"
    grep -qF "started" "$work/$name.out" && return 0
    grep -qF "Bind" "$work/$name.out" || fail "$name did not start"
    eval "exec $fd>&-"
    wait "$dsc_pid" || true
  done
  fail "no free port for $name"
}

# start_term NAME FD ARGS...: one terminal against $port whose standard
# input is FD; sets $term_pid.
start_term() {
  local name=$1 fd=$2
  shift 2
  open_console "$name" "$fd"
  "${run[@]}" "$term" "${proto[@]}" --server 127.0.0.1 --port "$port" "$@" <"$work/$name.in" \
    >"$work/$name.out" 2>&1 6>&- 7>&- 8>&- 9>&- &
  term_pid=$!
  pids+=("$term_pid")
}

# swarm OUT ARGS...: quarn-term --count against $port; its status in $swarm_status.
swarm() {
  local out=$1
  shift
  swarm_status=0
  "${run[@]}" "$term" "${proto[@]}" --server 127.0.0.1 --port "$port" "$@" >"$work/$out.out" 2>&1 \
    </dev/null 6>&- 7>&- 8>&- 9>&- || swarm_status=$?
}

# valid_utf8 FILE: every byte of FILE is valid UTF-8.
valid_utf8() { iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1; }
