#!/usr/bin/env bash
# Runs a command as a CTest case whose exit code 77 means "this machine
# cannot run it" (CTest counts that as skipped, SKIP_RETURN_CODE 77). When
# the suite runs for CI (CI=true) the same exit is a failure: a runner that
# lost root or namespaces must not pass with the test it could not run. The
# command has printed its reason already.
# Usage: cannot_run_here.sh COMMAND [ARGUMENT...]
status=0
"$@" || status=$?
if [ "$status" -eq 77 ] && [ "${CI:-}" = true ]; then
  echo "(CI=true: a test that cannot run on this machine fails instead of skipping)" >&2
  exit 1
fi
exit "$status"
