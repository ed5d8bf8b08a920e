#!/usr/bin/env bash
# in_chroot.sh leaves nothing in TMPDIR, however it ends: its command's exit
# code when the command returns; 128 + the signal's number when a signal
# (SIGHUP, SIGINT, SIGTERM) reaches its process group, as from CTest or CI,
# or reaches the script alone, which then waits for its command to end.
# Each run has a TMPDIR of its own, and runs in a process group of its own
# with the default action for SIGINT (a background job's is to ignore it).
# Exit code 77 when this machine cannot make a chroot (in_chroot.sh).
# Usage: in_chroot_cleanup_test.sh
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
in_chroot=$here/in_chroot.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/zyl-in-chroot-test-XXXXXX")
pid=""
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  if [ -n "$pid" ]; then
    kill -KILL -- "-$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  printf 'FAILED: %s\n' "$*"
  failures=$((failures + 1))
}
# What a run left in its TMPDIR, as one line ("" when nothing).
left_in() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f ' 2>/dev/null; }
# running, wait_until, wait_for_end: of the run $pid.
# shellcheck source=tests/scripts/background_run.sh
. "$here/background_run.sh"
# Waits (at most two minutes) for the command of the run $pid to write the
# file $1; false when it did not, or the run ended first.
wait_for_file() { wait_until test -e "$1"; }
# The end of the run whose TMPDIR is $tmp, as case $1 expects it: exit
# code $2, nothing left in its TMPDIR.
check_end() {
  if [ "$status" != "$2" ] || [ -n "$(left_in "$tmp")" ]; then
    fail "$1: exit code $status (expected $2), left in TMPDIR: $(left_in "$tmp"); it printed: $(cat "$work/out")"
  fi
}
# Starts in_chroot.sh in the background in a session of its own (its pid
# names its process group) with TMPDIR $1; the rest is its arguments.
start_run() {
  local tmp=$1
  shift
  TMPDIR=$tmp setsid env --default-signal=INT bash "$in_chroot" "$@" >"$work/out" 2>&1 &
  pid=$!
}

mkdir "$work/probe"
TMPDIR=$work/probe bash "$in_chroot" plain true || exit

# The command returns: its exit code, in both kinds of chroot.
while read -r mode code; do
  tmp=$work/$mode-$code
  mkdir "$tmp"
  status=0
  TMPDIR=$tmp bash "$in_chroot" "$mode" sh -c 'exit "$1"' sh "$code" >"$work/out" 2>&1 || status=$?
  check_end "$mode chroot, sh -c 'exit $code'" "$code"
done <<'EOF'
plain 0
plain 3
bound 3
EOF

# A signal to the process group while the command runs (it has written its
# ready file): the command and the script end, with the signal's code.
while read -r signal code; do
  tmp=$work/group-$signal
  mkdir "$tmp"
  ready=$work/ready-$signal
  # shellcheck disable=SC2016  # expanded by the command's shell
  start_run "$tmp" plain sh -c ': >"$1" && exec sleep 600' sh "$ready"
  if ! wait_for_file "$ready"; then
    fail "SIG$signal to the group: the command did not start within two minutes; it printed: $(cat "$work/out")"
    continue
  fi
  kill "-$signal" -- "-$pid"
  if ! wait_for_end 120; then
    fail "SIG$signal to the group: in_chroot.sh did not end within two minutes"
    continue
  fi
  check_end "SIG$signal to the group" "$code"
done <<'EOF'
TERM 143
INT 130
HUP 129
EOF

# SIGTERM to the script alone: its command goes on in its chroot, whose
# folder stays until the command has ended (here when the test lets it);
# then the folder goes and the exit code is the signal's.
tmp=$work/alone
mkdir "$tmp"
ready=$work/ready-alone go=$work/go-alone
# shellcheck disable=SC2016  # expanded by the command's shell
start_run "$tmp" plain sh -c ': >"$1" && i=0 && while [ ! -e "$2" ] && [ "$i" -lt 6000 ]; do sleep 0.1; i=$((i + 1)); done && exit 5' \
  sh "$ready" "$go"
if ! wait_for_file "$ready"; then
  fail "SIGTERM to the script alone: the command did not start within two minutes; it printed: $(cat "$work/out")"
else
  kill -TERM "$pid"
  during=$(left_in "$tmp")
  script=ended
  ! running || script="still ran"
  : >"$go"
  if ! wait_for_end 120; then
    fail "SIGTERM to the script alone: in_chroot.sh did not end within two minutes of its command"
  elif [ "$script" != "still ran" ] || [[ $during != zyl-chroot-*" " ]] || [ "$status" != 143 ] ||
    [ -n "$(left_in "$tmp")" ]; then
    fail "SIGTERM to the script alone: while the command ran the script $script, TMPDIR held: ${during:-nothing}; then exit code $status (expected 143), left in TMPDIR: $(left_in "$tmp"); it printed: $(cat "$work/out")"
  fi
fi

[ "$failures" -eq 0 ] || exit 1
echo "in_chroot.sh left nothing in TMPDIR: the command's exit code on return, 128 + the signal's on SIGTERM, SIGINT, SIGHUP"
