#!/usr/bin/env bash
# The demo in a plain chroot, whose "/" is no mount point, so that no mount
# namespace can make its mounts private: the demo must not start, but say
# what it needs and why it cannot run, with exit code 77, which its CTest
# case counts as a skip (through cannot_run_here.sh, as every test that
# needs a private mount namespace), and as a failure under CI=true.
# Exit code 77 when this machine cannot make the chroot (in_chroot.sh).
# Usage: demo_in_chroot_test.sh DEMO BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
demo=$1 build=$2
bash "$here/in_chroot.sh" plain true || exit

failures=0
for ci in "" true; do
  expected=77
  [ "$ci" != true ] || expected=1
  status=0
  out=$(CI=$ci bash "$here/in_chroot.sh" plain \
    bash "$here/cannot_run_here.sh" bash "$demo" --build "$build" 2>&1) || status=$?
  if [ "$status" -ne "$expected" ] ||
    ! grep -qF 'demo: needs a mount namespace of its own with private mounts' <<<"$out" ||
    grep -qF 'everything lives in' <<<"$out"; then
    printf 'FAILED with CI=%s: exit code %s (expected %s: the reason, nothing started); it printed:\n%s\n' \
      "$ci" "$status" "$expected" "$out"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "the demo in a plain chroot: exit code 77 with its reason, 1 under CI=true"
