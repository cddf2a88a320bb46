#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The Windows DLL, cross-compiled with MinGW-w64 and run under Wine:
#   scripts/windows.sh win32|win64   the test phases "win32" (32-bit x86) and
#                                    "win64" (x64): builds Kalvor.dll, its
#                                    tests and hosts in build/ARCH and checks
#                                    that the DLL exports the six functions,
#                                    imports KERNEL32.dll and msvcrt.dll
#                                    alone and holds nothing of MinGW's
#                                    runtime; runs the tests (the oracles
#                                    included) under Wine; compares the files
#                                    it writes with the x86-64 Linux build's;
#                                    installs it into build/ARCH-install and
#                                    builds and runs a MinGW host through the
#                                    CMake package, one through pkg-config,
#                                    and a freestanding host linked the MSVC
#                                    way against Kalvor.lib (tests/msvc/)
# Both run in one 64-bit Wine prefix, build/wine, made once (about 25 s);
# KALVOR_WINEPREFIX names another.
# KALVOR_WERROR=ON turns compiler warnings into errors (CI sets it);
# KALVOR_JOBS is the number of parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KALVOR_JOBS:-$(nproc)}
werror=${KALVOR_WERROR:-OFF}
if [ $# -ne 1 ] || [[ $1 != win32 && $1 != win64 ]]; then echo "usage: scripts/windows.sh win32|win64" >&2; exit 2; fi
arch=$1
case "$arch" in
  win32) triplet=i686-w64-mingw32 format=pei-i386 coff=COFF-i386 magic="010b (PE32)" msvc_target=i686-pc-windows-msvc
         imp=__imp__ bits=32 ;;
  win64) triplet=x86_64-w64-mingw32 format=pei-x86-64 coff=COFF-x86-64 magic="020b (PE32+)" msvc_target=x86_64-pc-windows-msvc
         imp=__imp_ bits=64 ;;
esac
build=build/$arch
prefix=build/$arch-install
dll=$build/bin/Kalvor.dll
six=(Kalvor__constructor Kalvor__destructor Kalvor__read_mono Kalvor__read_stereo Kalvor__write_mono Kalvor__write_stereo)

bash scripts/deps.sh build test peers windows

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
started=$SECONDS
# Runs a command quietly into LOG; on failure shows the end of the log.
quiet() {  # LOG COMMAND...
  local log=$1; shift
  "$@" >"$log" 2>&1 || { tail -n 40 "$log"; fail "$* (log: $log)"; }
}
sorted() { printf '%s\n' "$@" | sort; }
same() {  # WHAT EXPECTED GOT
  [ "$2" = "$3" ] || { diff <(echo "$2") <(echo "$3") || true; fail "$1"; }
}

# Wine: a fixed locale (Wine makes non-ASCII names only in a UTF-8 one), no
# debugging chatter, and a prefix of the project's own.  A 64-bit prefix
# runs 32-bit and 64-bit programs alike, so both phases share it; it is made
# once, under a lock, and stays in build/.
export LC_ALL=C.UTF-8 WINEDEBUG=-all
export WINEPREFIX=${KALVOR_WINEPREFIX:-$root/build/wine}
export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or HTML engine to offer to install
unset WINEARCH WINEPATH
mkdir -p build "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.kalvor-ready" ]; then
    step "make the Wine prefix $WINEPREFIX (once)"
    rm -rf "$WINEPREFIX"
    t=$SECONDS
    quiet "$WINEPREFIX.log" wineboot -i
    wineserver -w  # the registry is written out when the server ends
    [ -f "$WINEPREFIX/system.reg" ] || fail "wineboot made no registry in $WINEPREFIX"
    touch "$WINEPREFIX/.kalvor-ready"
    echo "made in $((SECONDS - t)) s"
  fi
) 9>"$WINEPREFIX.lock"
# Starts Wine's server, unless it runs, to stay up for a minute after the
# last program, so that each starts warm (0.1 to 0.5 s, not 1.5 to 4: a
# cold start outlasts GoogleTest's default discovery timeout of 5 s), and
# starts Wine's own services with a first program whose output goes
# nowhere.  The server ends by itself after the phase.
wine_up() {
  wineserver -p60 2>/dev/null || true
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || fail "wine does not start a program in $WINEPREFIX"
}
# Where Windows programs of this width find the system's DLLs.
if [ "$bits" = 64 ]; then system_dir=$WINEPREFIX/drive_c/windows/system32
else system_dir=$WINEPREFIX/drive_c/windows/syswow64; fi

step "configure and build $build for $triplet (KALVOR_WERROR=$werror)"
t=$SECONDS
quiet "$build.configure.log" cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$triplet.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVOR_WERROR="$werror"
quiet "$build.build.log" cmake --build "$build" -j "$jobs"
[ -f "$dll" ] || fail "no $dll"
echo "built in $((SECONDS - t)) s"

# ---- The DLL ------------------------------------------------------------------
pe=$(objdump -p "$dll")
# The lines of objdump -p's listing from START to the next line matching END.
section() { awk -v start="$1" -v end="$2" 'index($0, start) { on = 1; next } on && $0 ~ end { exit } on' <<<"$pe"; }

step "Kalvor.dll: a DLL for $format"
header=$(objdump -f "$dll" | sed -n 's/.*file format //p' | head -n 1)
pe_magic=$(grep -m 1 '^Magic' <<<"$pe" | tr -s '\t ' ' ')
echo "file format $header; $pe_magic"
[ "$header" = "$format" ] || fail "Kalvor.dll is $header, not $format"
[ "$pe_magic" = "Magic $magic" ] || fail "Kalvor.dll's optional header is not $magic"
characteristics=$(awk '$1 == "Characteristics" { print $2; exit }' <<<"$pe")
(( characteristics & 0x2000 )) || fail "Kalvor.dll is not marked a DLL (Characteristics $characteristics)"

step "Kalvor.dll: exports exactly the six functions"
exports=$(section '[Ordinal/Name Pointer] Table' '^$' | awk '{ print $NF }' | sort)
echo "$exports" | tr '\n' ' '; echo
same "the DLL's exports are not the six functions" "$(sorted "${six[@]}")" "$exports"

step "Kalvor.dll: imports KERNEL32.dll and msvcrt.dll alone"
imports=$(section 'The Import Tables' '^There is an export table|^The Export Tables' |
  awk '/DLL Name:/ { dll = $3; next } dll && NF == 3 && $1 ~ /^[0-9a-f]+$/ { print dll "\t" $3 }')
cut -f 1 <<<"$imports" | sort -u | while read -r name; do
  echo "$name: $(awk -F '\t' -v d="$name" '$1 == d { print $2 }' <<<"$imports" | xargs)"
done
same "the DLL imports other DLLs than KERNEL32.dll and msvcrt.dll (MinGW's libgcc_s, libstdc++, libwinpthread?)" \
  "$(sorted KERNEL32.dll msvcrt.dll)" "$(cut -f 1 <<<"$imports" | sort -u)"

step "Kalvor.dll: nothing of MinGW's C runtime start-up, TLS or pseudo-relocations"
# MinGW's DLL start-up code (dllcrt2.o and what it pulls from libmingw32
# and libmingwex) runs constructors through _initterm, registers
# destructors with _onexit or __dllonexit under _lock, reports with
# _amsg_exit, and brings a TLS directory and the pseudo-relocation
# runtime.  The DLL is linked without it, with its own entry point.
start_up=(_initterm _initterm_e _amsg_exit __dllonexit _onexit atexit _lock _unlock _cexit _c_exit
  __getmainargs __wgetmainargs __set_app_type __p__fmode __p__commode __iob_func _errno abort signal)
for f in "${start_up[@]}"; do
  ! grep -qxF "msvcrt.dll	$f" <<<"$imports" || fail "Kalvor.dll imports $f, a function of MinGW's start-up code"
done
tls=$(awk '$1 == "Entry" && $2 == "9" { print $3 " " $4 }' <<<"$pe")
[[ $tls =~ ^0+\ 0+$ ]] || fail "Kalvor.dll has a TLS directory ($tls): MinGW's runtime is linked in"
symbols=$("$triplet-nm" "$dll" 2>/dev/null || true)
[ -n "$symbols" ] || fail "Kalvor.dll has no symbol table to inspect (a RelWithDebInfo build keeps it)"
# Defined symbols, less the leading underscores of 32-bit x86 C names.
defined=$(awk '$2 ~ /^[TtDdBbRr]$/ { print $1, $3 }' <<<"$symbols")
crt=$(awk '{ print $2 }' <<<"$defined" | grep -E '^_*(pei386_runtime_relocator|mingw_[A-Za-z_]+|CRT_INIT|dyn_tls_[a-z_]+|tlregdtor|do_global_[cd]tors|security_init_cookie|GetPEImageBase|native_startup_[a-z_]+|main)$|^_{2,3}DllMainCRTStartup' |
  sort -u | xargs || true)
[ -z "$crt" ] || fail "Kalvor.dll holds MinGW runtime code: $crt"
# Pseudo-relocations (data imported without dllimport) are applied by
# MinGW's runtime, which is not there: the linker's list of them must be
# empty, its start at its end.
ends=$(awk '$2 ~ /^_*RUNTIME_PSEUDO_RELOC_LIST(_END)?__$/ { print $1 }' <<<"$defined" | sort -u)
[ -n "$ends" ] || fail "Kalvor.dll's symbols do not show the pseudo-relocation list"
[ "$(wc -l <<<"$ends")" -eq 1 ] || fail "Kalvor.dll has pseudo-relocations, which nothing applies"
entry=$(awk '$1 == "AddressOfEntryPoint" { print $2 }' <<<"$pe")
base=$(awk '$1 == "ImageBase" { print $2 }' <<<"$pe")
own=$(awk '$2 ~ /^_?DllMainCRTStartup(@12)?$/ { print $1 }' <<<"$defined")
if [ -z "$own" ] || [ $((16#$own)) -ne $((16#$base + 16#$entry)) ]; then
  fail "the entry point (RVA $entry) is not the library's DllMainCRTStartup (src/dll_windows.c)"
fi
echo "no start-up imports, no TLS directory, no pseudo-relocations, no MinGW runtime symbols;"
printf "entry point at RVA %#x: the library's DllMainCRTStartup\n" $((16#$entry))

step "Kalvor.dll: version resource"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
header_version=$(sed -n 's/^#define KALVOR_VERSION "\(.*\)"$/\1/p' include/Kalvor.h)
[ "$version" = "$header_version" ] || fail "the project is version $version, Kalvor.h says $header_version"
# Reads the VS_VERSION_INFO resource (type RT_VERSION, 16) of the DLL: its
# fixed part's file and product versions and type, and its strings.
# shellcheck disable=SC2016
python3 - "$dll" "$version" <<'EOF' || fail "the version resource"
import struct, sys

path, version = sys.argv[1:]
raw = open(path, "rb").read()
pe = struct.unpack_from("<I", raw, 0x3C)[0]
if raw[pe:pe + 4] != b"PE\0\0":
    sys.exit("not a PE file")
sections, optional_size = struct.unpack_from("<H12xH", raw, pe + 6)
optional = pe + 24
directories = optional + (96 if struct.unpack_from("<H", raw, optional)[0] == 0x10B else 112)
rsrc_rva, rsrc_size = struct.unpack_from("<II", raw, directories + 2 * 8)
if rsrc_size == 0:
    sys.exit("no resource directory")
table = [struct.unpack_from("<8xIIII", raw, optional + optional_size + 40 * i) for i in range(sections)]

def offset(rva):
    for size, address, raw_size, raw_at in table:
        if address <= rva < address + max(size, raw_size):
            return raw_at + rva - address
    sys.exit(f"RVA {rva:#x} is in no section")

def entries(at):  # the (id, offset) entries of a resource directory
    named, ids = struct.unpack_from("<12xHH", raw, at)
    return [struct.unpack_from("<II", raw, at + 16 + 8 * i) for i in range(named + ids)]

root = offset(rsrc_rva)
version_dirs = [o for i, o in entries(root) if i == 16]
if not version_dirs:
    sys.exit("no RT_VERSION resource")
at = root + (version_dirs[0] & 0x7FFFFFFF)
for _ in range(2):  # its name, then its language
    at = root + (entries(at)[0][1] & 0x7FFFFFFF)
data_rva, data_size = struct.unpack_from("<II", raw, at)
data = raw[offset(data_rva):offset(data_rva) + data_size]

def block(at):  # (key, value bytes, children) of a version block
    length, value_length, text = struct.unpack_from("<HHH", data, at)
    end = data.index(b"\0\0", at + 6)
    while (end - at) % 2:
        end = data.index(b"\0\0", end + 1)
    key = data[at + 6:end].decode("utf-16-le")
    value_at = (end + 2 + 3) & ~3
    value = data[value_at:value_at + value_length * (2 if text else 1)]
    children, child = [], (value_at + len(value) + 3) & ~3
    while child < at + length:
        children.append(block(child))
        child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
    return key, value, children

key, fixed, children = block(0)
problems = []
if key != "VS_VERSION_INFO":
    sys.exit(f"the version resource is {key!r}, not VS_VERSION_INFO")
signature, _, file_ms, file_ls, product_ms, product_ls, _, _, _, file_type = struct.unpack_from("<10I", fixed)
dotted = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
strings = {k: v.decode("utf-16-le").rstrip("\0") for name, _, tables in children if name == "StringFileInfo"
           for _, _, entries_ in tables for k, v, _ in entries_}
print(f"fixed: file version {dotted(file_ms, file_ls)}, product version {dotted(product_ms, product_ls)}, "
      f"type {'DLL' if file_type == 2 else file_type}")
print("strings: " + ", ".join(f"{k} \"{v}\"" for k, v in strings.items()))
if signature != 0xFEEF04BD:
    problems.append(f"the fixed part's signature is {signature:#x}")
for what, got in (("file", dotted(file_ms, file_ls)), ("product", dotted(product_ms, product_ls))):
    if got != version + ".0":
        problems.append(f"the {what} version is {got}, not {version}.0")
if file_type != 2:
    problems.append("the file type is not VFT_DLL")
for name, want in (("FileVersion", version), ("ProductVersion", version), ("OriginalFilename", "Kalvor.dll")):
    if strings.get(name) != want:
        problems.append(f"{name} is {strings.get(name)!r}, not {want!r}")
for problem in problems:
    print("FAIL: " + problem)
sys.exit(1 if problems else 0)
EOF

step "import libraries: libKalvor.dll.a (GNU) and Kalvor.lib (MSVC) name the six functions of Kalvor.dll"
want_imp=$(for f in "${six[@]}"; do echo "$imp$f"; done | sort)
for lib in "$build/libKalvor.dll.a" "$build/Kalvor.lib"; do
  [ -f "$lib" ] || fail "no $lib"
  got=$(llvm-nm-14 "$lib" 2>/dev/null | awk '$2 ~ /^[TI]$/ && $3 ~ /^__imp_/ { print $3 }' | sort -u)
  same "$lib does not name the six functions' imports" "$want_imp" "$got"
  # Every member is an object of this machine or a short import.
  machines=$(llvm-readobj-14 "$lib" | sed -n 's/^Format: //p' | sort -u)
  if ! grep -qx "$coff" <<<"$machines" || grep -qvxE "$coff|COFF-import-file" <<<"$machines"; then
    fail "$lib is not for $coff: $(xargs <<<"$machines")"
  fi
  machines=$(xargs <<<"$machines")
  echo "${lib##*/}: $(xargs <<<"$got") ($machines)"
done
# The MSVC library's short imports: code, from Kalvor.dll, each imported by
# its undecorated name (on 32-bit x86 the symbol's leading underscore is
# dropped: "noprefix").
name_type=name
[ "$arch" = win32 ] && name_type=noprefix
types=$(llvm-readobj-14 "$build/Kalvor.lib" | awk '/^File: / { file = $2 } /^Name type: / { print file, $3 }' | sort -u)
same "Kalvor.lib's imports are not all from Kalvor.dll by their $name_type names" "Kalvor.dll $name_type" "$types"

# ---- Under Wine -----------------------------------------------------------------
step "every program of the build finds its DLLs: beside it, or Wine's own"
# A program that needs a DLL Windows cannot find (MinGW's libstdc++-6.dll,
# libgcc_s_*.dll, libwinpthread-1.dll, unless linked -static) does not
# start, and GoogleTest's discovery then waits for its timeout.
for exe in "$build"/bin/*.exe; do
  for needed in $(objdump -p "$exe" | awk '/DLL Name:/ { print $3 }'); do
    [ -n "$(find "$build/bin" "$system_dir" -maxdepth 1 -iname "$needed" -print -quit)" ] ||
      fail "${exe##*/} needs $needed, which is neither in $build/bin nor a system DLL (link it -static)"
  done
done
echo "$(find "$build/bin" -maxdepth 1 -name '*.exe' | wc -l) programs"

wine_up
[ -f "$build/bin/kalvor_tests.exe" ] || fail "$build has no unit tests: is GoogleTest's source in /usr/src/googletest?"
ctest_list=$(cd "$build" && ctest -N) || { echo "$ctest_list"; fail "ctest cannot list the tests of $build"; }
for t in Python.Oracles.wave Python.Oracles.sox Python.Oracles.libsndfile Python.Oracles.ffmpeg \
    Example.Demo Example.DlopenHost CHeader.CompilesAsC99AndRoundTrips; do
  grep -qE "Test +#[0-9]+: $t\$" <<<"$ctest_list" || fail "ctest has no test $t in $build"
done
step "ctest under Wine: $(grep -c 'Test *#' <<<"$ctest_list") tests (the oracles, Python's wave, sox, libsndfile, ffmpeg, among them)"
t=$SECONDS
# Wine 8 now and then crashes a program as it exits, after its tests have
# passed (a segmentation fault once in a few runs of the phase on a loaded
# machine, never the same test, never reproduced alone): a test that fails
# runs once more, and a library fault, which fails every time, still fails
# the phase.
(cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 900 --repeat until-pass:2) || fail "ctest in $build"
echo "ctest took $((SECONDS - t)) s"

step "byte identity with the x86-64 Linux build"
quiet build/x86_64.configure.log cmake -S . -B build/x86_64 -DKALVOR_WERROR="$werror" -DCMAKE_BUILD_TYPE=RelWithDebInfo
quiet build/x86_64.identity.log cmake --build build/x86_64 -j "$jobs" --target kalvor_identity_host
wine_up
bash scripts/identity.sh --crlf "$build/identity" build/x86_64/tests/kalvor_identity_host \
  "$build/bin/kalvor_identity_host.exe" wine

# ---- Installed ------------------------------------------------------------------
step "install into $prefix"
rm -rf "$prefix"
quiet "$build.install.log" cmake --install "$build" --prefix "$prefix"
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
echo "$installed" | tr '\n' ' '; echo
expected=$(sorted bin/Kalvor.dll include/Kalvor.h lib/Kalvor.def lib/Kalvor.lib lib/libKalvor.dll.a lib/pkgconfig/kalvor.pc \
  share/doc/kalvor/CHANGELOG.md share/doc/kalvor/LICENSE share/doc/kalvor/README.md \
  lib/cmake/Kalvor/KalvorConfig.cmake lib/cmake/Kalvor/KalvorConfigVersion.cmake \
  lib/cmake/Kalvor/KalvorTargets.cmake lib/cmake/Kalvor/KalvorTargets-relwithdebinfo.cmake)
same "the install holds other files" "$expected" "$installed"
cmp "$prefix/bin/Kalvor.dll" "$dll" || fail "the installed Kalvor.dll is not the one built"
# Windows finds a host's DLLs beside it or on its PATH: the install's bin.
wine_path=$(winepath -w "$prefix/bin")

# Every function of the library that OBJECT calls must be called through
# its import address (__imp_), as KALVOR_API's dllimport makes a host do.
through_imports() {  # OBJECT
  local refs
  refs=$(llvm-nm-14 -u "$1" | awk '{ print $NF }' | grep 'Kalvor__' | sort)
  [ -n "$refs" ] || fail "${1##*/} calls none of the six functions"
  ! grep -qv "^$imp" <<<"$refs" || fail "${1##*/} calls $(grep -v "^$imp" <<<"$refs" | xargs) without dllimport"
  echo "calls through $(xargs <<<"$refs")"
}
# Runs a host of the install under Wine: it writes FILE and reads it back.
run_host() {  # EXE FILE
  local out
  out=$(WINEPATH=$wine_path wine "$1" "$2") || fail "${1##*/} failed under Wine: $out"
  echo "${out%$'\r'}"
}

step "a MinGW host through find_package(Kalvor CONFIG)"
consumer=build/$arch-consumer
rm -rf "$consumer" "$consumer-pc"
quiet "$consumer.log" cmake -S tests/packaging/consumer -B "$consumer" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$triplet.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKalvor_DIR="$root/$prefix/lib/cmake/Kalvor"
quiet "$consumer.build.log" cmake --build "$consumer" -v
# CMake writes the link libraries to linkLibs.rsp (3.20 and later, the path
# quoted) or linklibs.rsp.
grep -qF "$root/$prefix/lib/libKalvor.dll.a" "$consumer"/CMakeFiles/consumer.dir/link[Ll]ibs.rsp ||
  fail "the CMake package did not give the MinGW consumer the installed libKalvor.dll.a"
echo "linked with $prefix/lib/libKalvor.dll.a"
through_imports "$consumer/CMakeFiles/consumer.dir/main.c.obj"
wine_up
run_host "$consumer/consumer.exe" "$consumer/consumer.wav"

step "a MinGW host through pkg-config --cflags --libs kalvor"
pc() { PKG_CONFIG_LIBDIR=$root/$prefix/lib/pkgconfig PKG_CONFIG_PATH='' pkg-config "$@" kalvor; }
echo "pkg-config --cflags --libs kalvor: $(pc --cflags --libs)"
mkdir -p "$consumer-pc"
werror_flag=()
[[ ${werror^^} =~ ^(ON|1|TRUE|YES)$ ]] && werror_flag=(-Werror)
# shellcheck disable=SC2046  # the flags are words
quiet "$consumer-pc.log" "$triplet-gcc-posix" -std=c99 -Wall -Wextra -Wpedantic "${werror_flag[@]}" \
  $(pc --cflags) -c tests/packaging/consumer/main.c -o "$consumer-pc/main.o"
# shellcheck disable=SC2046
quiet "$consumer-pc.link.log" "$triplet-gcc-posix" "$consumer-pc/main.o" -o "$consumer-pc/consumer.exe" $(pc --libs)
through_imports "$consumer-pc/main.o"
run_host "$consumer-pc/consumer.exe" "$consumer-pc/consumer.wav"

step "a freestanding host linked the MSVC way (clang-cl, lld-link /nodefaultlib) against Kalvor.lib"
msvc=build/$arch-msvc
rm -rf "$msvc"
quiet "$msvc.log" cmake -S tests/msvc -B "$msvc" -DCMAKE_TOOLCHAIN_FILE="$root/tests/msvc/clang-cl.cmake" \
  -DCMAKE_C_COMPILER_TARGET="$msvc_target" -DCMAKE_BUILD_TYPE=Release -DKALVOR_WERROR="$werror" \
  -DKalvor_DIR="$root/$prefix/lib/cmake/Kalvor"
quiet "$msvc.build.log" cmake --build "$msvc" -v
link=$(grep -E '^[^ ]*lld-link[^ ]* .*/out:kalvor_msvc_host\.exe' "$msvc.build.log" | tail -n 1)
[[ " $link " == *" $root/$prefix/lib/Kalvor.lib "* ]] || fail "the CMake package did not give the MSVC host Kalvor.lib: $link"
header=$(objdump -f "$msvc/kalvor_msvc_host.exe" | sed -n 's/.*file format //p' | head -n 1)
[ "$header" = "$format" ] || fail "the MSVC host is $header, not $format"
host_dlls=$(objdump -p "$msvc/kalvor_msvc_host.exe" | awk '/DLL Name:/ { print $3 }' | sort | xargs)
[ "$host_dlls" = "KERNEL32.dll Kalvor.dll" ] || fail "the MSVC host imports $host_dlls"
echo "$format, imports $host_dlls; linked with Kalvor.lib"
through_imports "$msvc/CMakeFiles/kalvor_msvc_host.dir/host.c.obj"
wine_up
run_host "$msvc/kalvor_msvc_host.exe" "$msvc/host.wav"

echo "$arch: Kalvor.dll built, inspected, tested under Wine and installed in $((SECONDS - started)) s"
