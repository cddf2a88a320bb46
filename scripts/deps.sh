#!/usr/bin/env bash
# Makes sure the Debian packages a task needs are installed.
#   scripts/deps.sh GROUP...     groups: build, test, m32, peers, fuzz, valgrind, bench, bench32
# As root, missing packages are installed with apt-get (never removing one);
# otherwise they are named and the script stops.  Packages named NAME:i386
# (bench32: libsndfile for the 32-bit benchmark) install beside the 64-bit
# ones once dpkg knows the i386 architecture, which is then added.
set -euo pipefail

packages=()
for group in "$@"; do
  case "$group" in
    build)    packages+=(cmake g++ make) ;;
    test)     packages+=(libgtest-dev googletest python3 pkg-config) ;;
    m32)      packages+=(g++-multilib gcc-multilib) ;;
    peers)    packages+=(sox libsox-fmt-all ffmpeg libsndfile1-dev) ;;
    fuzz)     packages+=(clang libclang-rt-14-dev llvm) ;;
    valgrind) packages+=(valgrind) ;;
    bench)    packages+=(libbenchmark-dev libsndfile1-dev) ;;
    bench32)  packages+=(g++-multilib gcc-multilib libsndfile1-dev:i386) ;;
    *) echo "deps.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# An i386 package needs the i386 architecture in dpkg's list.
add_i386=false
case " ${missing[*]}" in
  *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || add_i386=true ;;
esac

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if $add_i386; then dpkg --add-architecture i386; fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends --no-remove "${missing[@]}" >/dev/null
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  if $add_i386; then echo "  sudo dpkg --add-architecture i386" >&2; fi
  echo "  sudo apt-get update && sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
