# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Debian roots made with debootstrap, for the checks that run on another
# Debian release than this machine's.  Sourced, not run:
#   source scripts/debroot.sh
#   debroot_make NAME SUITE ARCH [PACKAGE,...]
#       makes the root /var/tmp/kalvor-NAME once (minbase, from Debian's
#       mirror, with the packages named and what they depend on) and
#       reuses it after; prints its path.  A root is made in DIR.tmp and
#       renamed when complete, so an interrupted run leaves no half root
#       to be reused.  Its log goes to $DEBROOT_LOGS (default /var/tmp).
#   debroot_copy NAME DEST
#       a throwaway copy of the root at DEST, for a check that installs
#       into it: the cached root stays as debootstrap made it.
#   debroot_remove DEST
#       removes a copy, after making sure nothing is mounted in it.
# Needs root (debootstrap and chroot) and the packages of deps.sh's
# oldglibc group.
debroot_mirror=http://deb.debian.org/debian  # this machine's Debian mirror (/etc/apt/sources.list.d)
debroot_keyring=/usr/share/keyrings/debian-archive-keyring.gpg

debroot_path() { echo "/var/tmp/kalvor-$1"; }  # NAME

# Whether anything is mounted at DIR or below it.
debroot_mounted() {  # DIR
  awk -v t="$1" '$2 == t || index($2, t "/") == 1 { found = 1 } END { exit !found }' /proc/mounts
}

debroot_make() {  # NAME SUITE ARCH [PACKAGES]
  local name=$1 suite=$2 arch=$3 packages=${4:-} dir tmp log
  dir=$(debroot_path "$name") tmp=$(debroot_path "$name").tmp
  log=${DEBROOT_LOGS:-/var/tmp}/debootstrap-$name.log
  if [ -d "$dir" ]; then
    [ -x "$dir/usr/bin/dpkg" ] || { echo "$dir is not a Debian root; remove it and run again" >&2; return 1; }
    echo "$dir"
    return 0
  fi
  # What an interrupted run left.  debootstrap mounts /proc and /sys in the
  # root while it works: nothing is removed while anything is mounted there.
  if [ -e "$tmp" ]; then
    if debroot_mounted "$tmp"; then
      echo "something is still mounted under $tmp; unmount it and run again" >&2
      return 1
    fi
    rm -rf --one-file-system "$tmp"
  fi
  echo "Debian $suite $arch root: making $dir with debootstrap from $debroot_mirror" >&2
  if ! debootstrap --variant=minbase --arch="$arch" --keyring="$debroot_keyring" \
      ${packages:+--include="$packages"} "$suite" "$tmp" "$debroot_mirror" >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "debootstrap of $dir failed (log: $log)" >&2
    return 1
  fi
  mv -T "$tmp" "$dir"
  echo "$dir"
}

debroot_copy() {  # NAME DEST
  debroot_remove "$2" || return 1
  mkdir -p "$(dirname "$2")"
  cp -a "$(debroot_path "$1")" "$2"
}

debroot_remove() {  # DEST
  [ -e "$1" ] || return 0
  if debroot_mounted "$1"; then
    echo "something is still mounted under $1; not removed" >&2
    return 1
  fi
  rm -rf --one-file-system "$1"
}
