#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The binary archives of a release, each unpacked and used as its users
# would use it:
#   tests/release/archives.sh DIST
# DIST must hold the archives libkalvor-VERSION-PLATFORM.tar.gz/.zip that
# scripts/release.sh writes (those of cmake/builds.toml), and no other.  Each must unpack into one
# folder of its own name holding exactly its platform's install tree.  Then:
#   Linux     the unit tests' C host and the example hosts (the demo, the
#             dlopen host) built against the unpacked tree with the target's
#             compiler and run (aarch64, s390x, armhf, ppc64el and riscv64 under
#             qemu-user; the musl
#             ones with musl's compiler wrappers, under musl's loader); the
#             x86-64 tree is then moved, and a host built through
#             find_package(Kalvor) and one through pkg-config run from there
#   Windows   the same hosts built by MinGW against libKalvor.dll.a, and the
#             MSVC-style host of tests/msvc against Kalvor.lib, run under
#             Wine with Kalvor.dll copied beside them, as on Windows; the
#             ARM64 one inspected only (tests/windows/pe_check.py: machine,
#             the six exports, imports, entry point, version resource,
#             import libraries), as nothing here runs it
#   macOS     inspected only: a universal x86_64 arm64 dylib, its install
#             name, and nothing of a Linux build machine in it
#   WASI      the demo (through kalvor.pc) and a host through
#             find_package(Kalvor) linked against the static
#             lib/libKalvor.a with clang 14 for wasm32-wasi, and run under
#             Node's WASI
# One line per archive says what passed.  The work is in
# build/release-archives; Wine runs through cmake/windows/wine.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
root=$PWD
if [ $# -ne 1 ] || [ ! -d "$1" ]; then echo "usage: tests/release/archives.sh DIST" >&2; exit 2; fi
dist=$(cd "$1" && pwd)
werror=${KALVOR_WERROR:-OFF}
work=$root/build/release-archives
rm -rf "$work" && mkdir -p "$work"
# The Linux hosts must find the library where they were built to, not
# where the environment points.
unset LD_LIBRARY_PATH

# What builds the hosts of every archive: the groups of their builds.
bash scripts/deps.sh build
# shellcheck disable=SC2046  # the groups are words
bash scripts/deps.sh test $(python3 scripts/builds.py rows deps --has archive)

version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt | head -n 1)
name=libkalvor-$version
# The archives are those of cmake/builds.toml.  Each Linux archive: the
# identity of its ELF files (readelf's class;machine;data), the compiler of
# its hosts, the emulator they run under (none: here) and musl's loader
# (musl only).  Each Windows archive the hosts run under Wine: the MinGW
# triplet (its toolchain's name), the MSVC target, the DLL's format.
rows() { python3 scripts/builds.py rows "$@"; }
mapfile -t linux_rows < <(rows archive,identity.elf,host_cc,emulator,loader --has archive --has identity.elf)
mapfile -t windows_rows < <(rows archive,toolchain,msvc_target,identity.pe --has archive --has msvc_target)
mapfile -t archives < <(rows archive --has archive)
[ ${#linux_rows[@]} -gt 0 ] && [ ${#windows_rows[@]} -gt 0 ] || fail "cmake/builds.toml gives no Linux or Windows archives"
linux=("${linux_rows[@]%%|*}")
archive() { case "$1" in windows-*) echo "$name-$1.zip" ;; *) echo "$name-$1.tar.gz" ;; esac; }

# DIST holds those archives and no other binary archive, which would go
# unchecked.
expected=$(for p in "${archives[@]}"; do archive "$p"; done | sort)
present=$(cd "$dist" && find . -maxdepth 1 -type f \( -name "$name-*.tar.gz" -o -name "$name-*.zip" \) -printf '%P\n' | sort)
missing=$(comm -23 <(echo "$expected") <(echo "$present"))
other=$(comm -13 <(echo "$expected") <(echo "$present"))
[ -z "$missing" ] || fail "$dist lacks $(xargs <<<"$missing")"
[ -z "$other" ] || fail "$dist holds binary archives of no known platform: $(xargs <<<"$other")"

# The files of each platform's install tree; a link as "NAME -> TARGET".
common=(include/Kalvor.h lib/pkgconfig/kalvor.pc
  lib/cmake/Kalvor/KalvorConfig.cmake lib/cmake/Kalvor/KalvorConfigVersion.cmake
  lib/cmake/Kalvor/KalvorTargets.cmake lib/cmake/Kalvor/KalvorTargets-release.cmake)
# The documents installed beside the README, as the other checks list them.
mapfile -t -O ${#common[@]} common < <(python3 -c 'import sys; sys.path.insert(0, "tests/checks")
import checklib; print("\n".join(checklib.docs()))')
tree_files() {  # PLATFORM
  case "$1" in
    linux-*) printf '%s\n' lib/libKalvor.so.1.0.0 "lib/libKalvor.so.1 -> libKalvor.so.1.0.0" "lib/libKalvor.so -> libKalvor.so.1" ;;
    macos-*) printf '%s\n' lib/libKalvor.1.0.0.dylib "lib/libKalvor.1.dylib -> libKalvor.1.0.0.dylib" \
               "lib/libKalvor.dylib -> libKalvor.1.dylib" ;;
    windows-*) printf '%s\n' bin/Kalvor.dll lib/Kalvor.lib lib/libKalvor.dll.a lib/Kalvor.def ;;
    wasm32-*) printf '%s\n' lib/libKalvor.a ;;
  esac
  printf '%s\n' "${common[@]}"
}

# Unpacks the archive of PLATFORM into a new folder and checks that it holds
# exactly one folder, NAME-PLATFORM, with exactly the platform's files.
# Sets tree to that folder.
unpack() {  # PLATFORM
  local file top listing got want missing other
  file=$(archive "$1") top=$name-$1
  mkdir -p "$work/$1/unpacked"
  case "$file" in
    *.zip) (cd "$work/$1/unpacked" && cmake -E tar xf "$dist/$file") ;;
    *) tar -xzf "$dist/$file" -C "$work/$1/unpacked" ;;
  esac || fail "$file does not unpack"
  listing=$(ls -A "$work/$1/unpacked")
  [ "$listing" = "$top" ] || fail "$file holds at its top '$(xargs <<<"$listing")', not the one folder $top"
  tree=$work/$1/unpacked/$top
  got=$(cd "$tree" && find . -type l -printf '%P -> %l\n' -o ! -type d -printf '%P\n' | sort)
  want=$(tree_files "$1" | sort)
  missing=$(comm -23 <(echo "$want") <(echo "$got"))
  other=$(comm -13 <(echo "$want") <(echo "$got"))
  [ -z "$missing" ] || fail "$file lacks $(sed "s|^|$top/|" <<<"$missing" | paste -sd ' ')"
  [ -z "$other" ] || fail "$file holds files of no install tree: $(sed "s|^|$top/|" <<<"$other" | paste -sd ' ')"
}

cflags=(-std=c99 -Wall -Wextra -Wpedantic)
[[ ${werror^^} =~ ^(ON|1|TRUE|YES)$ ]] && cflags+=(-Werror)
# The flags kalvor.pc of TREE gives, and no other kalvor.pc.
pc() { PKG_CONFIG_LIBDIR=$1/lib/pkgconfig PKG_CONFIG_PATH='' pkg-config "$2" kalvor; }

# ---- Linux ----------------------------------------------------------------------
# The hosts find the library through an rpath into the unpacked tree
# (-Wl,-rpath, a RUNPATH), as README.md tells users to build theirs: it is
# in the program, so it holds under qemu-user alike, where LD_LIBRARY_PATH
# would reach qemu's own x86-64 loader too.  The loader's trace of each
# host linked to it shows that libKalvor.so.1 is the tree's, not one
# installed elsewhere; musl's loader traces a program given to it with
# --list (it ignores LD_TRACE_LOADED_OBJECTS).
# The path the loader takes libKalvor.so.1 from when PROGRAM starts.
loaded() {  # PROGRAM
  if [ -n "$musl_loader" ]; then "$musl_loader" --list "$1"
  elif [ ${#emu[@]} -eq 0 ]; then LD_TRACE_LOADED_OBJECTS=1 "$1"
  else "${emu[@]}" -E LD_TRACE_LOADED_OBJECTS=1 "$1"; fi | awk '$1 == "libKalvor.so.1" { print $3 }'
}
# Builds a host of the library in TREE through kalvor.pc, with an rpath to
# the library, and checks that it loads the library from there.
pc_host() {  # TREE SOURCE OUTPUT [LINK ARGS...]
  local tree=$1 source=$2 out=$3 libdir from; shift 3
  libdir=$(pc "$tree" --variable=libdir)
  [ "$(cd "$libdir" && pwd)" = "$tree/lib" ] || fail "kalvor.pc in $tree/lib/pkgconfig gives libdir $libdir"
  # shellcheck disable=SC2046  # the flags are words
  quiet "$log" "${cc[@]}" "${cflags[@]}" $(pc "$tree" --cflags) "$source" $(pc "$tree" --libs) "$@" \
    -Wl,-rpath,"$tree/lib" -o "$out"
  from=$(loaded "$out")
  [ "$from" = "$tree/lib/libKalvor.so.1" ] || fail "${out##*/} loads libKalvor.so.1 from '$from', not from $tree/lib"
}

for row in "${linux_rows[@]}"; do
  IFS='|' read -r platform elf compiler emulator musl_loader <<<"$row"
  IFS=';' read -r _ machine _ <<<"$elf"
  file=$(archive "$platform") log=$work/$platform.log
  unpack "$platform"
  read -ra cc <<<"$compiler"
  read -ra emu <<<"$emulator"
  got=$(readelf -h "$tree/lib/libKalvor.so.1.0.0" | sed -n 's/^ *Machine: *//p' || true)
  [ "$got" = "$machine" ] || fail "$file: lib/libKalvor.so.1.0.0 is for '$got', not $machine"
  app=$work/$platform/app
  mkdir -p "$app"
  pc_host "$tree" tests/c_header_test.c "$app/c_header_test"
  pc_host "$tree" examples/demo.c "$app/demo" -lm
  quiet "$log" "${cc[@]}" "${cflags[@]}" examples/dlopen_host.c -ldl -o "$app/dlopen_host"
  quiet "$log" "${emu[@]}" "$app/c_header_test" "$app/c_header_test.wav"
  quiet "$log" "${emu[@]}" "$app/demo" "$app/demo.wav"
  quiet "$log" "${emu[@]}" "$app/dlopen_host" "$tree/lib/libKalvor.so.1" "$app/dlopen.wav"
  how="${cc[*]}"
  [ ${#emu[@]} -eq 0 ] || how+=", run under ${emu[0]}"
  summary="c_header_test, demo, dlopen_host built with $how, libKalvor.so.1 found through their rpath"

  if [ "$platform" = linux-x86_64 ]; then
    # Moved elsewhere, the tree still serves hosts built through its CMake
    # package and through kalvor.pc, which find their prefix from where
    # they are.
    moved=$work/$platform/moved/elsewhere
    mkdir -p "$(dirname "$moved")" && mv "$tree" "$moved"
    consumer=$work/$platform/by-package
    quiet "$log" cmake -S tests/packaging/consumer -B "$consumer" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$moved"
    grep -qx "Kalvor_DIR:PATH=$moved/lib/cmake/Kalvor" "$consumer/CMakeCache.txt" ||
      fail "find_package(Kalvor) with CMAKE_PREFIX_PATH=$moved found $(grep '^Kalvor_DIR' "$consumer/CMakeCache.txt")"
    quiet "$log" cmake --build "$consumer"
    from=$(loaded "$consumer/consumer")
    [ "$from" = "$moved/lib/libKalvor.so.1" ] || fail "the find_package host loads libKalvor.so.1 from '$from', not $moved/lib"
    quiet "$log" "$consumer/consumer" "$consumer/consumer.wav"
    pc_host "$moved" tests/packaging/consumer/main.c "$app/by-pkg-config"
    quiet "$log" "$app/by-pkg-config" "$app/by-pkg-config.wav"
    summary+="; moved, hosts through find_package(Kalvor) and pkg-config ran"
  fi
  echo "$file: the install tree; $summary"
done

# ---- Windows --------------------------------------------------------------------
# Wine as the Windows builds' tests run it (cmake/windows/wine.sh): the
# project's prefix, made once under a lock, with the same settings.
wine=(bash "$root/cmake/windows/wine.sh")
"${wine[@]}" --setup >/dev/null

for row in "${windows_rows[@]}"; do
  IFS='|' read -r platform triplet msvc_target pe_format <<<"$row"
  file=$(archive "$platform") log=$work/$platform.log
  unpack "$platform"
  got=$(objdump -f "$tree/bin/Kalvor.dll" | sed -n 's/.*file format //p' || true)
  [ "$got" = "$pe_format" ] || fail "$file: bin/Kalvor.dll is '$got', not $pe_format"
  # The programs go in a folder of their own, Kalvor.dll copied beside
  # them, and run there: Windows looks for a program's DLLs beside it first.
  app=$work/$platform/app
  mkdir -p "$app"
  cp "$tree/bin/Kalvor.dll" "$app/"
  cc=("$triplet-gcc")
  quiet "$log" "${cc[@]}" "${cflags[@]}" -I"$tree/include" tests/c_header_test.c "$tree/lib/libKalvor.dll.a" \
    -o "$app/c_header_test.exe"
  quiet "$log" "${cc[@]}" "${cflags[@]}" -I"$tree/include" examples/demo.c "$tree/lib/libKalvor.dll.a" -o "$app/demo.exe"
  quiet "$log" "${cc[@]}" "${cflags[@]}" examples/dlopen_host.c -lshell32 -o "$app/dlopen_host.exe"
  msvc=$work/$platform/msvc
  quiet "$log" cmake -S tests/msvc -B "$msvc" -DCMAKE_TOOLCHAIN_FILE="$root/tests/msvc/clang-cl.cmake" \
    -DCMAKE_C_COMPILER_TARGET="$msvc_target" -DCMAKE_BUILD_TYPE=Release -DKALVOR_WERROR="$werror" \
    -DKalvor_DIR="$tree/lib/cmake/Kalvor"
  quiet "$msvc.log" cmake --build "$msvc" -v
  link=$(grep -E '^[^ ]*lld-link[^ ]* .*/out:kalvor_msvc_host\.exe' "$msvc.log" | tail -n 1)
  [[ " $link " == *" $tree/lib/Kalvor.lib "* ]] || fail "the MSVC host of $file was not linked against its lib/Kalvor.lib: $link"
  cp "$msvc/kalvor_msvc_host.exe" "$app/"
  (
    cd "$app"
    quiet "$log" "${wine[@]}" c_header_test.exe c_header_test.wav
    quiet "$log" "${wine[@]}" demo.exe demo.wav
    quiet "$log" "${wine[@]}" dlopen_host.exe Kalvor.dll dlopen.wav
    quiet "$log" "${wine[@]}" kalvor_msvc_host.exe msvc.wav
  )
  echo "$file: the install tree; c_header_test, demo (against lib/libKalvor.dll.a), dlopen_host built with ${cc[0]}," \
    "the MSVC host with clang-cl against lib/Kalvor.lib, run under Wine with bin/Kalvor.dll beside them"
done

# The ARM64 DLL, which nothing here runs: the install tree, and its DLL and
# import libraries inspected as the winarm64 phase inspects its build's,
# from a folder laid out as a build's (bin/Kalvor.dll, the libraries beside
# bin/).
platform=windows-arm64 file=$(archive windows-arm64) log=$work/windows-arm64.log
unpack "$platform"
layout=$work/$platform/as-built
mkdir -p "$layout"
ln -s "$tree/bin" "$layout/bin"
ln -s "$tree/lib/Kalvor.lib" "$tree/lib/libKalvor.dll.a" "$layout/"
OBJDUMP=llvm-objdump-14 NM=llvm-nm-14 LLVM_NM=llvm-nm-14 LLVM_READOBJ=llvm-readobj-14 PYTHONDONTWRITEBYTECODE=1 \
  quiet "$log" python3 tests/windows/pe_check.py inspection "$layout" arm64 "$version"
echo "$file: the install tree; bin/Kalvor.dll a PE32+ DLL for ARM64 exporting the six functions, importing" \
  "KERNEL32.dll and msvcrt.dll alone, its own entry point and version resource; lib/Kalvor.lib and" \
  "lib/libKalvor.dll.a for ARM64 (inspected: nothing here runs ARM64 Windows code)"

# ---- macOS ----------------------------------------------------------------------
platform=macos-universal file=$(archive macos-universal)
unpack "$platform"
dylib=$tree/lib/libKalvor.1.0.0.dylib
archs=$(llvm-lipo-14 -archs "$dylib" | xargs) || fail "$file: lib/libKalvor.1.0.0.dylib is no Mach-O file"
[ "$archs" = "x86_64 arm64" ] || fail "$file: lib/libKalvor.1.0.0.dylib holds '$archs', not x86_64 arm64"
for arch in $archs; do
  id=$(llvm-objdump-14 --macho --arch="$arch" --dylib-id "$dylib" | tail -n 1)
  [ "$id" = "@rpath/libKalvor.1.dylib" ] || fail "$file: the $arch install name is '$id', not @rpath/libKalvor.1.dylib"
  deps=$(llvm-objdump-14 --macho --arch="$arch" --dylibs-used "$dylib" | awk -v id="$id" 'NR > 1 && $1 != id { print $1 }' | xargs)
  [ "$deps" = /usr/lib/libSystem.B.dylib ] || fail "$file: the $arch slice needs '$deps', not libSystem alone"
done
# Nothing of the Linux machine that built it: no path in the dylib but
# libSystem's (no build, source or Linux system folder).
paths=$(strings -a "$dylib" | awk '/^\/[[:alnum:]._-]+\//' | sort -u | xargs)
[ "$paths" = /usr/lib/libSystem.B.dylib ] || fail "$file: lib/libKalvor.1.0.0.dylib names paths of the build machine: $paths"
echo "$file: the install tree; a universal $archs dylib, install name @rpath/libKalvor.1.dylib, needing" \
  "libSystem alone and no path of the build machine (inspected: no macOS here)"

# ---- WASI -----------------------------------------------------------------------
# The static library linked into WebAssembly modules for wasm32-wasi: the
# demo through kalvor.pc, with clang against Debian's wasi-libc, and a host
# through find_package(Kalvor) with the WASI toolchain file; each run under
# Node's WASI (cmake/wasi/run.mjs) in the folder it writes into.
platform=wasm32-wasi file=$(archive wasm32-wasi) log=$work/wasm32-wasi.log
unpack "$platform"
formats=$(llvm-readobj-14 --file-header "$tree/lib/libKalvor.a" | sed -n 's/^Format: //p' | sort -u | xargs)
[ "$formats" = WASM ] || fail "$file: lib/libKalvor.a holds '$formats' objects, not WebAssembly alone"
app=$work/$platform/app
mkdir -p "$app/sysroot/include" "$app/sysroot/lib"
ln -s /usr/include/wasm32-wasi "$app/sysroot/include/"
ln -s /usr/lib/wasm32-wasi "$app/sysroot/lib/"
wasi_cc=(clang-14 --target=wasm32-wasi --sysroot="$app/sysroot" -fuse-ld="$(command -v wasm-ld-14)")
# shellcheck disable=SC2046  # the flags are words
quiet "$log" "${wasi_cc[@]}" "${cflags[@]}" $(pc "$tree" --cflags) examples/demo.c $(pc "$tree" --libs) -o "$app/demo.wasm"
consumer=$work/$platform/by-package
quiet "$log" cmake -S tests/packaging/consumer -B "$consumer" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/wasm32-wasi.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKalvor_DIR="$tree/lib/cmake/Kalvor"
quiet "$log" cmake --build "$consumer" -v
grep -qF "$tree/lib/libKalvor.a" "$log" || fail "the find_package host of $file was not linked against its lib/libKalvor.a"
(
  cd "$app"
  quiet "$log" node --no-warnings "$root/cmake/wasi/run.mjs" demo.wasm demo.wav
  quiet "$log" node --no-warnings "$root/cmake/wasi/run.mjs" "$consumer/consumer.wasm" consumer.wav
)
echo "$file: the install tree; lib/libKalvor.a of WebAssembly objects; the demo (through kalvor.pc, clang-14" \
  "for wasm32-wasi) and a host through find_package(Kalvor) linked against it, run under Node's WASI"

echo "archives: all ${#archives[@]} unpacked; their hosts built and run, but the macOS and Windows ARM64 ones, inspected"
