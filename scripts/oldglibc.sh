#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The x86-64 and the i686 library loaded by an older Linux's own loader and
# C library, not by this machine's:
#   scripts/oldglibc.sh    the test phase "oldglibc": builds both libraries
#                          (Release, the library alone) in build/oldglibc,
#                          copies each into a Debian 11 root of its
#                          architecture (glibc 2.31), and there, through
#                          chroot, writes and reads back a mono and a stereo
#                          file with Python's ctypes and runs ldd -r on it
# Reading the symbol versions (scripts/runtime.sh) says which glibc the
# library asks for; this shows that an older one serves it: the library
# loads, each of the six functions binds and works, the files it writes are
# what Python's wave module of that root reads, and ldd -r finds every
# symbol with its version (Python itself links libpthread and libm, which
# would hide a symbol the library takes from them without naming them).
# The roots are made once with debootstrap (about a minute and 250 MB each)
# outside the clone, in /var/tmp/kalvor-bullseye-amd64 and -i386, and
# reused; each is made in DIR.tmp and renamed when complete, so an
# interrupted run leaves no half root to be reused.  Needs root (chroot and
# debootstrap).
# KALVOR_WERROR=ON turns compiler warnings into errors (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
werror=${KALVOR_WERROR:-OFF}
[ $# -eq 0 ] || { echo "usage: scripts/oldglibc.sh" >&2; exit 2; }
out=build/oldglibc
suite=bullseye
mirror=http://deb.debian.org/debian  # this machine's Debian mirror (/etc/apt/sources.list.d)
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

[ "$(id -u)" -eq 0 ] ||
  fail "scripts/oldglibc.sh must run as root: it makes Debian $suite roots with debootstrap and enters them with chroot"

bash scripts/deps.sh build m32 oldglibc

# The library build that goes into the root of each architecture.
declare -A target=([amd64]=x86_64 [i386]=i686)
archs=(amd64 i386)
rootfs() { echo "/var/tmp/kalvor-$suite-$1"; }  # ARCH

# Makes the root of ARCH unless it is there (a root is only renamed into
# place once debootstrap has finished).  Its log goes to the build folder.
make_root() {  # ARCH
  local dir tmp log
  dir=$(rootfs "$1") tmp=$(rootfs "$1").tmp log=$root/$out/debootstrap-$1.log
  # What an interrupted run left.  debootstrap mounts /proc and /sys in the
  # root while it works: nothing is removed while anything is mounted there.
  if [ -e "$tmp" ]; then
    if awk -v t="$tmp" '$2 == t || index($2, t "/") == 1 { found = 1 } END { exit !found }' /proc/mounts; then
      fail "something is still mounted under $tmp; unmount it and run again"
    fi
    rm -rf --one-file-system "$tmp"
  fi
  debootstrap --variant=minbase --arch="$1" --keyring="$keyring" \
    --include=python3-minimal,libpython3.9-stdlib "$suite" "$tmp" "$mirror" >"$log" 2>&1 ||
    { tail -n 20 "$log"; fail "debootstrap of the $1 root failed (log: $log)"; }
  mv -T "$tmp" "$dir"
}

mkdir -p "$out"
missing=()
for arch in "${archs[@]}"; do
  dir=$(rootfs "$arch")
  if [ -d "$dir" ]; then
    for file in usr/bin/python3 usr/bin/ldd usr/lib/python3.9/ctypes/__init__.py usr/lib/python3.9/wave.py; do
      [ -e "$dir/$file" ] || fail "$dir has no /$file: it is not a root this script made; remove it and run again"
    done
    step "Debian $suite $arch root: $dir (reused)"
  else
    missing+=("$arch")
  fi
done
# The missing roots are made side by side, while the libraries build.
pids=()
for arch in "${missing[@]}"; do
  step "Debian $suite $arch root: making $(rootfs "$arch") with debootstrap from $mirror"
  make_root "$arch" &
  pids+=($!)
done

broken=''
for arch in "${archs[@]}"; do
  build=$out/${target[$arch]}
  args=(-DCMAKE_BUILD_TYPE=Release -DKALVOR_WERROR="$werror"
    -DKALVOR_BUILD_TESTS=OFF -DKALVOR_BUILD_EXAMPLES=OFF -DKALVOR_INSTALL=OFF)
  [ "$arch" = amd64 ] || args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-linux-gnu.cmake")
  if ! { cmake -S . -B "$build" "${args[@]}" && cmake --build "$build" -j "$jobs"; } >"$build.log" 2>&1; then
    tail -n 30 "$build.log"; broken=${target[$arch]}; break
  fi
done
# The roots are waited for first, so that no debootstrap goes on after a
# failed build.
unmade=0
for pid in "${pids[@]}"; do wait "$pid" || unmade=1; done
[ $unmade -eq 0 ] || fail "a Debian $suite root could not be made"
[ -z "$broken" ] || fail "the $broken library did not build (log: $out/$broken.log)"

# The round trip, run by the root's Python: every value is a multiple of
# 1/32768 within [-1, 1), so each must come back exactly, and the root's
# wave module must read the same 16-bit samples from the files.
cat >"$out/roundtrip.py" <<'EOF'
import os
import struct
import sys
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kalvor import Kalvor

work = sys.argv[1]
rate = 22050
mono = [0.0, 0.5, -0.5, -1.0, 32767 / 32768, -1 / 32768, 1 / 32768, 0.25]
stereo = [(0.5, -0.5), (-1.0, 32767 / 32768), (1 / 32768, -1 / 32768), (0.0, 0.125)]


def check(name, channels, frames, read):
    path = os.path.join(work, name)
    with Kalvor(path, rate, channels) as out:
        for frame in frames:
            if channels == 1:
                out.write_mono(frame)
            else:
                out.write_stereo(*frame)
    with Kalvor(path, rate, channels, reading=True) as wav:
        back = [read(wav) for _ in frames]
    if back != frames:
        sys.exit(f"{name}: wrote {frames}, read back {back}")
    values = frames if channels == 1 else [value for frame in frames for value in frame]
    with wave.open(path, "rb") as peer:
        shape = (peer.getnchannels(), peer.getsampwidth(), peer.getframerate(), peer.getnframes())
        samples = list(struct.unpack(f"<{len(values)}h", peer.readframes(len(frames))))
    if shape != (channels, 2, rate, len(frames)) or samples != [round(value * 32768) for value in values]:
        sys.exit(f"{name}: wave reads {shape} {samples}")
    print(f"{name}: {len(frames)} frames of {channels} channel(s) written, read back exactly, "
          f"and read by wave as {shape[0]} channel(s), {shape[1] * 8} bits, {shape[2]} Hz, {shape[3]} frames")


check("mono.wav", 1, mono, lambda wav: wav.read_mono())
check("stereo.wav", 2, stereo, lambda wav: wav.read_stereo())
EOF

status=0
for arch in "${archs[@]}"; do
  dir=$(rootfs "$arch")
  lib=$out/${target[$arch]}/libKalvor.so
  step "${target[$arch]} library in the Debian $suite $arch root: $(chroot "$dir" /usr/bin/ldd --version | head -n 1)"
  rm -rf "$dir/kalvor" && mkdir -p "$dir/kalvor/work"
  cp -L "$lib" "$dir/kalvor/libKalvor.so.1"
  cp examples/python/kalvor.py "$out/roundtrip.py" "$dir/kalvor/"
  # The root's own programs only, with none of this machine's environment.
  in_root=(chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8)
  failed=0
  python_status=0
  report=$("${in_root[@]}" KALVOR_LIBRARY=/kalvor/libKalvor.so.1 python3 /kalvor/roundtrip.py /kalvor/work 2>&1) ||
    python_status=$?
  sed 's/^/  python3: /' <<<"$report"
  if [ $python_status -eq 0 ]; then
    echo "round trip through the six functions: ok"
  else
    echo "FAIL: the round trip through ctypes failed in the $arch root (status $python_status)"; failed=1
  fi
  ldd_status=0
  report=$("${in_root[@]}" ldd -r /kalvor/libKalvor.so.1 2>&1) || ldd_status=$?
  sed 's/^/  ldd -r: /' <<<"$report"
  if [ $ldd_status -ne 0 ] || grep -qE 'undefined symbol|not found' <<<"$report"; then
    echo "FAIL: ldd -r finds a missing library, version or symbol in the $arch root (status $ldd_status)"; failed=1
  else
    echo "ldd -r: every library, version and symbol found"
  fi
  [ $failed -eq 0 ] || status=1
done
[ $status -eq 0 ] || fail "a library does not load or work on Debian $suite's glibc"
echo "both libraries load and work on Debian $suite's glibc"
