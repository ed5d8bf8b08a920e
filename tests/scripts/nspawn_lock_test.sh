#!/usr/bin/env bash
# The container lock of scripts/nspawn_common, taken on a lock file of the
# test's own (never the machine's), by a child that calls nspawn_begin and
# nspawn_end as scripts/in_release does, with its traps, while the test
# holds the lock:
# - SIGTERM to the child alone while it waits: it ends at once with 130 (its
#   trap), not when the lock comes free, and leaves no process waiting for
#   the lock;
# - the lock freed while it waits: it holds the lock from nspawn_begin on,
#   and gives it up at nspawn_end, not at its exit.
# The child's nspawn_end is kept off the machine's state: it looks for no
# cgroup below its own and leaves /run/systemd/nspawn alone.
# Usage: nspawn_lock_test.sh NSPAWN_COMMON
set -uo pipefail
common=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/zyl-nspawn-lock-test-XXXXXX")
lock=$work/nspawn.lock
pid=""
# Ends what is left of the child $pid, its process group.
stop_child() {
  [ -n "$pid" ] || return 0
  kill -KILL -- "-$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
}
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  stop_child
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/child" <<'EOF'
# Usage: child NSPAWN_COMMON LOCK_FILE GO FINISH
set -euo pipefail
. "$1"
nspawn_lock_file=$2
go=$3 finish=$4
# nspawn_end with no cgroup of its own to look below, and /run/systemd/nspawn
# taken as there before, which it then leaves alone.
end() {
  nspawn_own_cgroup=/zyl-nspawn-lock-test-no-such-cgroup nspawn_run_existed=1
  nspawn_end "lock test"
}
cleanup() {
  local status=$?
  trap - EXIT
  trap '' INT TERM HUP
  set +e
  end || status=1
  exit "$status"
}
await() {
  local deadline=$((SECONDS + 120))
  until [ -e "$1" ]; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "no $1 within two minutes"; exit 1; }
    sleep 0.1
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
nspawn_begin "lock test"
echo "holding the lock"
await "$go"
end
echo "gave up the lock"
await "$finish"
EOF

failures=0
fail() {
  printf 'FAILED: %s\n' "$*"
  failures=$((failures + 1))
}
# Starts the child in a session of its own (its pid names its process
# group), without the test's hold on the lock, its output in $out.
start_child() {
  out=$work/out-$1
  : >"$out"
  setsid bash "$work/child" "$common" "$lock" "$work/go-$1" "$work/finish-$1" >"$out" 2>&1 {test_fd}>&- &
  pid=$!
}
# running, wait_until, wait_for_end: of the child $pid.
# shellcheck source=tests/scripts/background_run.sh
. "$(dirname "${BASH_SOURCE[0]}")/background_run.sh"
# Waits (at most two minutes) for the child to print a line holding $1;
# false when it did not, or it ended first.
wait_for_line() { wait_until grep -qF "$1" "$out"; }
# The processes left in the process group $1, as a line ("" when none).
left_in_group() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    read -ra fields <<<"${line##*) }"
    [ "${fields[2]}" != "$1" ] || printf '%s ' "${stat//[!0-9]/}"
  done
}
held() { ! flock -n "$lock" true; }

exec {test_fd}>>"$lock"
flock -n "$test_fd" || { echo "cannot take the lock file $lock"; exit 1; }

# SIGTERM while the child waits for the lock that the test holds.
start_child interrupted
if ! wait_for_line "waiting for the container lock $lock, held by"; then
  fail "the child did not wait for the held lock; it printed: $(cat "$out")"
else
  group=$pid
  kill -TERM "$pid"
  if ! wait_for_end 60; then
    fail "SIGTERM while waiting for the lock: the child was still there a minute later; it printed: $(cat "$out")"
  else
    left=$(left_in_group "$group")
    if [ "$status" != 130 ] || ! held || [ -n "$left" ]; then
      fail "SIGTERM while waiting for the lock: exit code $status (expected 130), lock still held by the test: $(held && echo yes || echo no), processes left behind: ${left:-none}; it printed: $(cat "$out")"
      # shellcheck disable=SC2086  # a list of process ids
      [ -z "$left" ] || kill -KILL $left 2>/dev/null
    fi
  fi
fi
stop_child

# The lock freed while the child waits: the child holds it until its
# nspawn_end.
start_child freed
if ! wait_for_line "waiting for the container lock $lock, held by"; then
  fail "the child did not wait for the held lock; it printed: $(cat "$out")"
else
  exec {test_fd}>&-
  if ! wait_for_line "holding the lock"; then
    fail "the lock freed: the child did not take it within two minutes; it printed: $(cat "$out")"
  elif ! held; then
    fail "the lock freed: the child went on from nspawn_begin without holding it; it printed: $(cat "$out")"
  else
    : >"$work/go-freed"
    if ! wait_for_line "gave up the lock"; then
      fail "the child did not get through nspawn_end; it printed: $(cat "$out")"
    elif held; then
      fail "the lock stayed held after the child's nspawn_end; it printed: $(cat "$out")"
    fi
    : >"$work/finish-freed"
    if ! wait_for_end 120; then
      fail "the child did not end within two minutes; it printed: $(cat "$out")"
    elif [ "$status" != 0 ]; then
      fail "the child ended with exit code $status (expected 0); it printed: $(cat "$out")"
    fi
  fi
fi

[ "$failures" -eq 0 ] || exit 1
echo "the container lock: a signal ends the wait for it at once; a lock taken after a wait is held until nspawn_end"
