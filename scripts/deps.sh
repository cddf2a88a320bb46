#!/usr/bin/env bash
# Makes sure the Debian packages a task needs are installed.
#   scripts/deps.sh GROUP...     groups: build, test, m32, peers, fuzz, valgrind, bench
# As root, missing packages are installed with apt-get; otherwise they are
# named and the script stops.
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

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
