# shellcheck shell=bash
# Sourced by the script tests that drive a command started in the
# background, whose process id is in $pid: whether it runs, and waits for
# an event of it with a deadline (never for a time assumed long enough).

# Whether the background run $pid still runs (a zombie does not).
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d ' ' -f 1)
  [ -n "$state" ] && [ "$state" != Z ]
}

# Waits (at most two minutes) until COMMAND... succeeds while the run $pid
# goes on; false when it did not, or the run ended first.
wait_until() {
  local deadline=$((SECONDS + 120))
  until "$@"; do
    running && [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Waits at most $1 seconds for the run $pid to end, and gives its exit code
# in $status (and clears $pid); false when it did not end.
wait_for_end() {
  local deadline=$((SECONDS + $1))
  while running; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
  status=0
  # shellcheck disable=SC2034  # read by the test that sources this
  wait "$pid" || status=$?
  pid=""
}
