# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Debian roots made with debootstrap, for the checks that run on another
# Debian release than this machine's.  Sourced, after scripts/lib.sh:
#   debroot_make NAME SUITE ARCH PACKAGES [FILE...]
#       makes the root /var/tmp/kalvor-NAME once (minbase, from Debian's
#       mirror, with the packages named, comma-separated) and reuses it
#       after; fails unless it holds each FILE; prints its path.  A root is
#       made in DIR.tmp and renamed when complete, so an interrupted run
#       leaves no half root to be reused.  Its log goes to $DEBROOT_LOGS
#       (default /var/tmp).
#   debroot_copy NAME DEST
#       a throwaway copy of the root at DEST, with /proc mounted, for a
#       check that installs into it: the cached root stays as made.
#   debroot_run DIR COMMAND...
#       COMMAND inside DIR (chroot) with the root's own programs and none of
#       this machine's environment.
#   debroot_remove DEST
#       unmounts DEST/proc and removes the copy, unless more is mounted.
# Needs root (debootstrap and chroot) and deps.sh's oldglibc group.
debroot_mirror=http://deb.debian.org/debian  # this machine's Debian mirror (/etc/apt/sources.list.d)

debroot_path() { echo "/var/tmp/kalvor-$1"; }  # NAME

# Whether anything is mounted at DIR or below it.
debroot_mounted() {  # DIR
  awk -v t="$1" '$2 == t || index($2, t "/") == 1 { found = 1 } END { exit !found }' /proc/mounts
}

debroot_make() {  # NAME SUITE ARCH PACKAGES [FILE...]
  local name=$1 suite=$2 arch=$3 packages=$4 dir tmp log file
  dir=$(debroot_path "$name") tmp=$(debroot_path "$name").tmp
  log=${DEBROOT_LOGS:-/var/tmp}/debootstrap-$name.log
  shift 4
  if [ ! -d "$dir" ]; then
    # What an interrupted run left.  debootstrap mounts /proc and /sys in
    # the root while it works: nothing is removed while anything is mounted.
    ! debroot_mounted "$tmp" || fail "something is still mounted under $tmp; unmount it and run again"
    rm -rf --one-file-system "$tmp"
    step "Debian $suite $arch root: making $dir with debootstrap from $debroot_mirror" >&2
    debootstrap --variant=minbase --arch="$arch" --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
      --include="$packages" "$suite" "$tmp" "$debroot_mirror" >"$log" 2>&1 ||
      { tail -n 20 "$log" >&2; fail "debootstrap of $dir (log: $log)"; }
    mv -T "$tmp" "$dir"
  fi
  for file in usr/bin/dpkg "$@"; do
    [ -e "$dir/$file" ] || fail "$dir has no /$file: it is not the root this check makes; remove it and run again"
  done
  echo "$dir"
}

debroot_copy() {  # NAME DEST
  debroot_remove "$2"
  mkdir -p "$(dirname "$2")"
  cp -a "$(debroot_path "$1")" "$2"
  mount -t proc proc "$2/proc"
}

debroot_run() {  # DIR COMMAND...
  local dir=$1; shift
  chroot "$dir" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

debroot_remove() {  # DEST
  [ -e "$1" ] || return 0
  ! mountpoint -q "$1/proc" || umount "$1/proc"
  ! debroot_mounted "$1" || fail "something is still mounted under $1; not removed"
  rm -rf --one-file-system "$1"
}
