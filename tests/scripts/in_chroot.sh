#!/usr/bin/env bash
# Runs a command in a chroot of this machine's own root, as Debian users
# build and test in chroots: "plain", whose "/" is a folder and no mount
# point, or "bound", whose folder is bound on itself first, as schroot
# makes it. Each of the machine's top folders is bound into the chroot's
# (with the mounts below it: /proc, /sys, /dev, the repository and the
# build), its links are copied; the command runs in the same folder and
# environment. The chroot's folder lies on a tmpfs of its own in a private
# mount namespace, so its mounts and folders end with the command. Exit
# code 77 (the command has not run) when this machine cannot make one: not
# root, or no private mount namespace (as in a plain chroot).
# Usage: in_chroot.sh plain|bound COMMAND [ARGUMENT...]
set -euo pipefail
case ${1:-} in
  plain | bound) mode=$1 ;;
  *) echo "usage: in_chroot.sh plain|bound COMMAND [ARGUMENT...]" >&2; exit 2 ;;
esac
shift
[ $# -ge 1 ] || { echo "usage: in_chroot.sh plain|bound COMMAND [ARGUMENT...]" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
  echo "making a chroot needs root" >&2
  exit 77
fi
if ! why=$(unshare --mount --propagation private true 2>&1); then
  echo "no private mount namespace here to make a chroot in: $why" >&2
  exit 77
fi

# The chroot's folder goes on every exit, a signal's included (exit code
# 128 + its number). It holds the namespace's tmpfs while the command runs,
# and removing it from out here would take that mount away under the command
# (the kernel detaches mounts of other namespaces from a removed folder): so
# the command runs in the foreground, where bash acts on a signal only once
# the command has ended (one sent to the process group ends it too).
top="" status=0
trap '[ -z "$top" ] || rmdir "$top"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
top=$(mktemp -d "${TMPDIR:-/tmp}/zyl-chroot-XXXXXX")
# shellcheck disable=SC2016  # expanded by the shell in the namespace
unshare --mount --propagation private bash -c '
  set -euo pipefail
  top=$1 mode=$2
  shift 2
  mount -t tmpfs -o mode=755 zyl-chroot "$top"
  root=$top/root
  mkdir -m 755 "$root"
  if [ "$mode" = bound ]; then mount --bind "$root" "$root"; fi
  shopt -s nullglob
  for entry in /*; do
    if [ -L "$entry" ]; then
      cp -P "$entry" "$root$entry"
    elif [ -d "$entry" ]; then
      mkdir "$root$entry"
      mount --rbind "$entry" "$root$entry"
    elif [ -f "$entry" ]; then
      : >"$root$entry"
      mount --bind "$entry" "$root$entry"
    fi
  done
  exec chroot "$root" /bin/sh -c "cd \"\$1\" && shift && exec \"\$@\"" sh "$PWD" "$@"
' in_chroot "$top" "$mode" "$@" || status=$?
# Only the mount point is left, which the exit removes: the tmpfs ended
# with the namespace.
exit "$status"
