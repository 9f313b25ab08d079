# Helpers of the programs' tests, sourced by each test script. The scripts
# drive quarn-dsc and quarn-term as a user would: through their standard
# input, their output and signals, on 127.0.0.1.
#
# The sourcing script sets dsc, term (the programs; an .exe runs under Wine)
# and proto (() or (--tcp)) before calling tools_init.

# tools_init: the scratch directory and the cleanup.
tools_init() {
  run=()
  [[ $dsc == *.exe ]] && run=(wine)
  work=$(mktemp -d)
  pids=()
  trap tools_cleanup EXIT
}

tools_cleanup() {
  local p
  for p in "${pids[@]}"; do kill -- "$p" 2>/dev/null || true; done
  exec 6>&- 7>&- 8>&- 9>&- 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}

fail() {
  echo "FAIL: $*"
  local f
  for f in "$work"/*.out; do
    [[ -f $f ]] || continue
    echo "--- $(basename "$f")"
    head -c 20000 "$f"
  done
  exit 1
}

# wait_for FILE TEXT [SECONDS]: bounded wait for a fixed text in FILE.
wait_for() {
  local i
  for ((i = 0; i < ${3:-15} * 10; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no '$2' in $(basename "$1")"
}

# wait_for_match FILE REGEX [SECONDS]: the same for an extended regex.
wait_for_match() {
  local i
  for ((i = 0; i < ${3:-15} * 10; i++)); do
    grep -qE -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "nothing matches '$2' in $(basename "$1")"
}

count() { grep -cF -- "$2" "$1" 2>/dev/null || true; }

# wait_count FILE TEXT N: bounded wait for N lines holding TEXT.
wait_count() {
  local i
  for ((i = 0; i < 150; i++)); do
    [[ $(count "$1" "$2") -ge $3 ]] && return 0
    sleep 0.1
  done
  fail "fewer than $3 '$2' in $(basename "$1")"
}

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# wait_exit PID NAME [STATUS [SECONDS]]: the program ends by itself within
# the bound (default 15 s) with the status (default 0).
wait_exit() {
  local i status
  for ((i = 0; i < ${4:-15} * 20; i++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$1" 2>/dev/null && fail "$2 did not stop within ${4:-15} s"
  wait "$1"
  status=$?
  [[ $status -eq ${3:-0} ]] || fail "$2 exited with status $status, not ${3:-0}"
}

# still_running PID NAME SECONDS: the program is still there after that long.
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
    wait "$dsc_pid"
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
  "${run[@]}" "$term" "${proto[@]}" --server 127.0.0.1 --port "$port" "$@" >"$work/$out.out" 2>&1 \
    </dev/null 6>&- 7>&- 8>&- 9>&-
  swarm_status=$?
}

# valid_utf8 FILE: every byte of FILE is valid UTF-8.
valid_utf8() { iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1; }
