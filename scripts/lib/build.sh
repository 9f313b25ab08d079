# build_preset PRESET [WHO]: configures and builds a CMake preset of the
# current folder as scripts/run does for a user: progress on standard error
# while it builds (one line that counts up on a terminal, a line for each
# tenth done otherwise), and when it fails, the words of cmake or of the
# compiler. Everything the build printed goes to build/PRESET/build.log.
# WHO begins each line (default scripts/run). Sourced, not run.
build_preset() {
  local preset=$1 who=${2:-scripts/run} dir=build/$1 log configured status=0
  log=$dir/build.log
  mkdir -p "$dir"
  echo "$who: building the $preset preset in $dir (a first build takes a few minutes)" >&2
  if ! cmake --preset "$preset" >"$log" 2>&1; then
    cat "$log" >&2
    echo "$who: cmake could not set up the build: its words are above (and in $log)" >&2
    return 1
  fi
  configured=$(wc -l <"$log")
  cmake --build --preset "$preset" 2>&1 | build_progress "$who" "$log" || status=$?
  if [[ $status -ne 0 ]]; then
    # What is not a progress line is the compiler's and the build tool's own.
    tail -n +$((configured + 1)) "$log" | grep -vE '^\[[0-9]+/[0-9]+\] ' >&2 || true
    echo "$who: the build failed: the compiler's words are above (the whole output in $log)" >&2
    return 1
  fi
  tail -n +$((configured + 1)) "$log" | grep -qE '^\[[0-9]+/[0-9]+\] ' ||
    echo "$who: the build is up to date" >&2
}

# build_progress WHO LOG: reads the build's output, appends it to LOG and
# shows how far the build has come.
build_progress() {
  local who=$1 log=$2 line total=0 shown=-1 tenth tty=0
  [[ -t 2 ]] && tty=1
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\  ]] || continue
    total=${BASH_REMATCH[2]}
    if [[ $tty -eq 1 ]]; then
      printf '\r%s: built %d of %d steps' "$who" "${BASH_REMATCH[1]}" "$total" >&2
    else
      tenth=$((BASH_REMATCH[1] * 10 / total))
      if [[ $tenth -ne $shown ]]; then
        shown=$tenth
        echo "$who: built ${BASH_REMATCH[1]} of $total steps" >&2
      fi
    fi
  done
  if [[ $tty -eq 1 && $total -gt 0 ]]; then printf '\n' >&2; fi
  return 0
}
