#!/usr/bin/env bash
# The MQTT password file (Linux, where the gateway is): refused, with the
# reason, when other users may read it (or it is no file, or empty); taken
# when only its owner and group may, and from then on the process writes no
# core dump (its core limit is 0) and is not dumpable (as another user, its
# /proc files belong to root, so that no process of that user reads them).
# No broker is needed: the password is read before the link starts.
# Usage: test_secrets.sh DSC
set -euo pipefail
dsc=$1 term=
. "$(dirname "$0")/lib.sh"
tools_init

gateway=(--mqtt mqtt://127.0.0.1:1 --mqtt-user centre --mqtt-password-file)
secret() { printf 'a-secret-4711\n' >"$1"; chmod "$2" "$1"; }

# ---- Refused before anything starts (status 2), in words.
secret "$work/0644" 644
secret "$work/0604" 604
printf '\nsecond line\n' >"$work/empty"
chmod 600 "$work/empty"
mkdir -m 700 "$work/dir"
for bad in "0644:every user of the machine may read it (mode 0644): make it readable by its owner only (chmod 600 $work/0644)" \
           "0604:may read it (mode 0604)" \
           "dir:cannot read the MQTT password from $work/dir: it is not a regular file" \
           "missing:cannot read the MQTT password from $work/missing: No such file or directory" \
           "empty:the first line of $work/empty (the MQTT password) is empty"; do
  status=0
  # (bounded: a centre that took the file would serve on)
  timeout 10 "$dsc" --port 1 "${gateway[@]}" "$work/${bad%%:*}" </dev/null >"$work/refused.out" 2>&1 || status=$?
  [[ $status -eq 2 ]] || fail "password file ${bad%%:*}: status $status, not 2"
  grep -qF -- "${bad#*:}" "$work/refused.out" || fail "password file ${bad%%:*}: $(cat "$work/refused.out")"
done
grep -qF "a-secret" "$work/refused.out" && fail "the password is in the output"

# ---- Taken: 0600 and 0640. The core limit is 0 once it is read.
for mode in 600 640; do
  secret "$work/ok" "$mode"
  start_dsc "ok$mode" 7 "${gateway[@]}" "$work/ok"
  grep -qE "^Max core file size +0 +0 " "/proc/$dsc_pid/limits" ||
    fail "mode $mode: core dumps allowed: $(grep core "/proc/$dsc_pid/limits")"
  echo "stop" >&7
  wait_exit "$dsc_pid" "quarn-dsc" 0 10
  eval "exec 7>&-"
done

# ---- Not dumpable. Seen from outside only for a process of another user:
# quarn-dsc as nobody, once without a password (its /proc files are its
# user's) and once with one (they are root's).
if [[ $(id -u) -ne 0 ]] || ! command -v setpriv >/dev/null; then
  echo "skipped: the dumpable check needs root and setpriv (util-linux)"
  exit 77
fi
# The program and its library where nobody reaches them.
mkdir "$work/bin"
cp "$dsc" "$(dirname "$dsc")"/libquarn_dll.so* "$work/bin/"
chmod 755 "$work" "$work/bin"
secret "$work/bin/password" 600
chown nobody "$work/bin/password"
owner_of_environ() {
  local port pid
  port=$(python3 -c 'import socket; s = socket.socket(type=socket.SOCK_DGRAM); s.bind(("", 0)); print(s.getsockname()[1])')
  LD_LIBRARY_PATH=$work/bin setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$work/bin/quarn-dsc" --port "$port" "$@" </dev/null >"$work/nobody.out" 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_for "$work/nobody.out" "started: "
  stat -c %U "/proc/$pid/environ"
  kill -TERM "$pid"
  wait_exit "$pid" "quarn-dsc as nobody" 0 10
}
[[ $(owner_of_environ --mqtt mqtt://127.0.0.1:1) == nobody ]] ||
  fail "without a password quarn-dsc is not dumpable: the check sees nothing"
[[ $(owner_of_environ "${gateway[@]}" "$work/bin/password") == root ]] ||
  fail "holding a password, quarn-dsc is dumpable"
echo "PASS"
