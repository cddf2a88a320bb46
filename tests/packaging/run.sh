#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Installs libKalvor to a temporary prefix, checks what it exports, its
# SONAME and what it depends on, then builds and runs a consumer three ways:
# find_package, pkg-config, and add_subdirectory.
#   run.sh SOURCE_DIR WORK_DIR [--toolchain=FILE] [--cc=COMPILER] [--cflags=FLAGS]
#          [--ldflags=FLAGS]
# The CMake builds take the toolchain file, if any.  The consumer built
# through pkg-config is compiled with COMPILER and the C flags and linked
# with the linker flags besides (default: cc, no flags), as the calling
# build's C executables are.  The library depends on the C library and on
# libgcc_s (the unwinder glibc loads to cancel threads), and on nothing
# else: no C++ library, whichever one the build compiled against.
set -euo pipefail
src=$(cd "$1" && pwd)
. "$src/scripts/lib.sh"
work=$2
shift 2
toolchain='' cc=cc cflags=() ldflags=()
for arg in "$@"; do
  case "$arg" in
    --toolchain=*) toolchain=${arg#*=} ;;
    --cc=*) cc=${arg#*=} ;;
    --cflags=*) read -ra cflags <<<"${arg#*=}" ;;
    --ldflags=*) read -ra ldflags <<<"${arg#*=}" ;;
    *) echo "run.sh: unknown argument '$arg'" >&2; exit 2 ;;
  esac
done
rm -rf "$work" && mkdir -p "$work"
work=$(cd "$work" && pwd)
cmake_args=(-DCMAKE_BUILD_TYPE=Release)  # the first argument, left out where no build type is given
[ -z "$toolchain" ] || cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")

step "build and install to a temporary prefix"
cmake -S "$src" -B "$work/lib" "${cmake_args[@]}" -DKALVOR_BUILD_TESTS=OFF -DKALVOR_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$work/lib" -j "$jobs" >/dev/null
cmake --install "$work/lib" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libKalvor.so.1.0.0' | head -n1)")
[ -f "$work/prefix/include/Kalvor.h" ] || { echo "header not installed"; exit 1; }
[ -L "$libdir/libKalvor.so" ] && [ -L "$libdir/libKalvor.so.1" ] || { echo "library links not installed"; exit 1; }

# The functions and their version node, as cmake/exports.map lists them.
checklib="$src/tests/checks/checklib.py"
node=$(python3 "$checklib" node)
expected=$(python3 "$checklib" exports | sed "s/\$/@@$node/" | sort)
step "exported symbols are exactly the six functions, in version $node"
# nm names a versioned symbol NAME@@VERSION.  GNU ld also exports the
# version node's name itself, as an absolute symbol: the one other name
# accepted.
exported=$(nm -D --defined-only "$libdir/libKalvor.so.1.0.0" | awk '{print $NF}' | grep -vx "$node" | sort)
if [ "$exported" != "$expected" ]; then
  echo "exported symbols differ:"; diff <(echo "$expected") <(echo "$exported") || true; exit 1
fi

step "SONAME and dependencies"
soname=$(readelf -d "$libdir/libKalvor.so.1.0.0" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = "libKalvor.so.1" ] || { echo "SONAME is '$soname'"; exit 1; }
needed=$(readelf -d "$libdir/libKalvor.so.1.0.0" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p' | sort | xargs)
echo "needs: $needed"
[ "$needed" = "libc.so.6 libgcc_s.so.1" ] || { echo "the library must need libc.so.6 and libgcc_s.so.1 alone"; exit 1; }

step "consumer through find_package(Kalvor CONFIG)"
cmake -S "$src/tests/packaging/consumer" -B "$work/by-package" "${cmake_args[@]}" \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/by-package" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/by-package/consumer" "$work/by-package.wav"

step "consumer through pkg-config, from a moved prefix"
mv "$work/prefix" "$work/moved"
libdir=${libdir/$work\/prefix/$work/moved}
pc_dir=$(dirname "$(find "$work/moved" -name kalvor.pc | head -n1)")
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs kalvor)
"$cc" "${cflags[@]}" "${ldflags[@]}" "$src/tests/packaging/consumer/main.c" $flags -o "$work/by-pkg-config"
LD_LIBRARY_PATH="$libdir" "$work/by-pkg-config" "$work/by-pkg-config.wav"

step "consumer with libKalvor as a subdirectory"
cmake -S "$src/tests/packaging/consumer" -B "$work/by-subdirectory" "${cmake_args[@]}" \
  -DKALVOR_VIA=subdirectory -DKALVOR_SOURCE_DIR="$src" >/dev/null
cmake --build "$work/by-subdirectory" >/dev/null
"$work/by-subdirectory/consumer" "$work/by-subdirectory.wav"
[ ! -e "$work/by-subdirectory/kalvor/tests" ] || { echo "tests built inside a host project"; exit 1; }

step "a host project given no build type keeps none"
cmake -S "$src/tests/packaging/consumer" -B "$work/untyped" "${cmake_args[@]:1}" \
  -DKALVOR_VIA=subdirectory -DKALVOR_SOURCE_DIR="$src" >/dev/null
grep -qx 'CMAKE_BUILD_TYPE:STRING=' "$work/untyped/CMakeCache.txt" \
  || { echo "libKalvor set the host's $(grep '^CMAKE_BUILD_TYPE:' "$work/untyped/CMakeCache.txt")"; exit 1; }
echo "packaging: all consumers ran"
