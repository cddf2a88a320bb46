#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Runs every test of libKalvor:
#   x86_64    the 64-bit build: unit tests, oracles (Python's wave, sox,
#             libsndfile, ffmpeg), example hosts, packaging, the 4 GiB file,
#             the ABI against abi/x86_64.abi
#   i686      the same build and tests for 32-bit x86 (the oracles through a
#             32-bit host program), the ABI against abi/i686.abi, then the
#             examples built with plain -m32 flags and no build type
#   libcxx    the x86-64 build against libc++ (clang 14, GoogleTest built from
#             source against it): the same tests as x86_64 (the oracles,
#             example hosts and packaging included), the ABI against
#             abi/x86_64.abi, and libgcc_s ahead of the C++ library in the
#             unit tests' dependencies
#   aarch64   the 64-bit Arm build (cross-compiled, its tests under qemu-user):
#             unit tests, oracles, byte identity with the x86-64 build
#   s390x     the same for big-endian IBM Z
#   armhf     the same for 32-bit Arm (hard float)
#   ppc64el   the same for little-endian 64-bit POWER, but for the tests of
#             the cleanup a cancellation runs, which qemu-ppc64le cannot
#             unwind to
#   riscv64   the same for 64-bit RISC-V
#   musl      the x86-64 and i686 builds against musl, as on Alpine
#             (scripts/musl.sh): each library needs libc.so alone, imports
#             nothing of a C++ runtime or an unwinder and matches its ABI
#             baseline; the C tests (C header host, cancellation, oracles,
#             example hosts) under musl's loader; byte identity with the
#             x86-64 glibc build
#   runtime   the library alone, Release and RelWithDebInfo, of each Linux
#             build (x86_64, i686, libcxx, aarch64, s390x, armhf, ppc64el,
#             riscv64, and musl's x86_64 and i686): on glibc it needs
#             libc.so.6 and libgcc_s.so.1 alone and no glibc newer than 2.17
#             (riscv64: 2.27, its first), on musl libc.so alone; no C++
#             runtime on any (scripts/runtime.sh)
#   oldglibc  the x86-64 and i686 libraries loaded and run by Python's ctypes
#             in Debian 11 roots (glibc 2.31) made with debootstrap, and
#             ldd -r there (scripts/oldglibc.sh; needs root)
#   release   scripts/release.sh twice, in two clones at different paths with
#             different umask, time zone and locale: the same bytes; each
#             archive unpacked and used by hosts of its platform; lintian;
#             the Debian packages installed into Debian 11 and 12 roots; the
#             source archive built and tested on Debian 11
#             (scripts/release_check.sh; needs root)
#   macos     the macOS build for x86_64 and arm64, cross-compiled, joined
#             into a universal dylib, installed and inspected
#             (scripts/macos.sh; nothing of it runs here)
#   win32     the 32-bit x86 Windows DLL (MinGW-w64), its exports, imports
#             and version resource inspected, its tests and oracles run
#             under Wine, byte identity with the x86-64 build, the install
#             and three hosts of it: CMake package, pkg-config, and MSVC-style
#             against Kalvor.lib (scripts/windows.sh)
#   win64     the same for the x64 Windows DLL
#   wasi      the WebAssembly build (wasm32-wasi: clang 14, Debian's
#             wasi-libc): the static libKalvor.a inspected (its objects, the
#             six functions, the C library alone), the C hosts and the
#             oracles (Python's wave, sox, libsndfile, ffmpeg) under Node's
#             WASI, writes refused and cut short, byte identity with the
#             x86-64 build, the install and two hosts of it (scripts/wasi.sh)
#   asan      the tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan      distinct handles on eight threads under ThreadSanitizer
#   valgrind  the unit tests under valgrind memcheck
#   fuzz      the three libFuzzer targets (read, roundtrip, differential against
#             libsndfile) for KALVOR_FUZZ_SECONDS each (default 60)
#   bench     the benchmark of both builds, built and run once in its quick mode
#
#   scripts/test.sh [PHASE...]        all phases when none is named
# KALVOR_WERROR=ON turns compiler warnings into errors (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KALVOR_JOBS:-$(nproc)}
werror=${KALVOR_WERROR:-OFF}
fuzz_seconds=${KALVOR_FUZZ_SECONDS:-60}
phases=("$@")
[ ${#phases[@]} -gt 0 ] || phases=(x86_64 i686 libcxx aarch64 s390x armhf ppc64el riscv64 musl runtime oldglibc release macos win32 win64 wasi asan tsan valgrind fuzz bench)

# The deps.sh groups of each phase: only those of the phases run are installed.
groups=(build)
for phase in "${phases[@]}"; do
  case "$phase" in
    x86_64)        groups+=(test peers abi) ;;
    i686)          groups+=(test m32 peers abi) ;;
    libcxx)        groups+=(test libcxx peers abi) ;;
    aarch64|s390x|armhf|ppc64el|riscv64) groups+=(test peers "$phase") ;;
    musl)          groups+=(test peers abi musl) ;;
    runtime)       groups+=(m32 libcxx aarch64 s390x armhf ppc64el riscv64 musl) ;;
    oldglibc)      groups+=(m32 oldglibc) ;;
    release)       groups+=(release) ;;
    macos)         groups+=(test macos) ;;
    win32|win64)   groups+=(test peers windows) ;;
    wasi)          groups+=(peers wasi) ;;
    asan)          groups+=(test peers) ;;
    tsan)          groups+=(test) ;;
    valgrind)      groups+=(test valgrind) ;;
    fuzz)          groups+=(fuzz peers) ;;
    bench)         groups+=(bench bench32) ;;
    *) echo "unknown phase '$phase'" >&2; exit 2 ;;
  esac
done
bash scripts/deps.sh "${groups[@]}"

banner() { printf '\n==== %s ====\n' "$*"; }

configure_and_build() {  # DIR [CMAKE ARGS...]
  local dir=$1; shift
  cmake -S . -B "$dir" -DKALVOR_WERROR="$werror" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
}

# Runs a build's ctest suite.  A configure that found no GoogleTest builds
# without the unit tests; here that must fail, not pass with fewer tests.
run_ctest() {  # DIR [CTEST ARGS...]
  local dir=$1; shift
  [ -x "$dir/tests/kalvor_tests" ] || { echo "$dir has no unit tests: is GoogleTest installed?"; exit 1; }
  (cd "$dir" && ctest -j "$jobs" --output-on-failure "$@")
}

for phase in "${phases[@]}"; do
  start=$SECONDS
  case "$phase" in
    x86_64)
      banner "64-bit build and tests"
      configure_and_build build/x86_64 -DCMAKE_BUILD_TYPE=RelWithDebInfo
      bash scripts/abi.sh check x86_64 build/x86_64/libKalvor.so
      run_ctest build/x86_64 --timeout 900
      ;;
    i686)
      banner "32-bit x86 build and tests"
      configure_and_build build/i686 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-linux-gnu.cmake"
      readelf -h build/i686/libKalvor.so | grep -q "Class:.*ELF32" || { echo "not a 32-bit library"; exit 1; }
      bash scripts/abi.sh check i686 build/i686/libKalvor.so
      run_ctest build/i686 --timeout 900
      # Plain -m32 flags, no toolchain file and no build type: everything
      # links (the math library of the target's width) and is optimised.
      CFLAGS=-m32 CXXFLAGS=-m32 LDFLAGS=-m32 configure_and_build build/m32-plain -DKALVOR_BUILD_TESTS=OFF
      grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' build/m32-plain/CMakeCache.txt \
        || { echo "a build given no build type is not Release"; exit 1; }
      readelf -h build/m32-plain/examples/kalvor_demo | grep -q "Class:.*ELF32" || { echo "not a 32-bit demo"; exit 1; }
      build/m32-plain/examples/kalvor_demo build/m32-plain/demo.wav
      ;;
    libcxx)
      banner "64-bit build and tests against libc++"
      configure_and_build build/libcxx -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-linux-libcxx.cmake"
      # libgcc_s.so.1 must come before libc++ and its libunwind in what the
      # executables need, or a thread cancellation crashes (see the toolchain
      # file).
      needed=$(readelf -d build/libcxx/tests/kalvor_tests | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
      echo "kalvor_tests needs:" $needed
      first=$(awk '/^(libgcc_s|libc\+\+|libunwind)\.so\.1$/ { print; exit }' <<<"$needed")
      [ "$first" = libgcc_s.so.1 ] || { echo "kalvor_tests needs libc++ or libunwind before libgcc_s.so.1"; exit 1; }
      bash scripts/abi.sh check x86_64 build/libcxx/libKalvor.so
      run_ctest build/libcxx --timeout 900
      ;;
    aarch64|s390x|armhf|ppc64el|riscv64)
      # Each target's GNU triplet (its toolchain file and target root), its
      # qemu-user program, and what readelf says of its library.
      case "$phase" in
        aarch64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 class=ELF64 machine=AArch64 data="little endian" ;;
        s390x)   triplet=s390x-linux-gnu qemu=qemu-s390x class=ELF64 machine="IBM S/390" data="big endian" ;;
        armhf)   triplet=arm-linux-gnueabihf qemu=qemu-arm class=ELF32 machine=ARM data="little endian" ;;
        ppc64el) triplet=powerpc64le-linux-gnu qemu=qemu-ppc64le class=ELF64 machine=PowerPC64 data="little endian" ;;
        riscv64) triplet=riscv64-linux-gnu qemu=qemu-riscv64 class=ELF64 machine=RISC-V data="little endian" ;;
      esac
      banner "$phase Linux build, its tests under $qemu"
      configure_and_build "build/$phase" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$triplet.cmake"
      header=$(readelf -h "build/$phase/libKalvor.so")
      got_class=$(sed -n 's/^ *Class: *//p' <<<"$header")
      got_machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
      got_data=$(sed -n 's/^ *Data: *//p' <<<"$header")
      echo "libKalvor.so: $got_class, $got_machine, $got_data"
      [[ $got_class == "$class" && $got_machine == "$machine" && $got_data == *"$data" ]] ||
        { echo "not a library for $phase"; exit 1; }
      # All but the 4 GiB write and read, which takes 6 to 7 minutes under
      # qemu (see How it is tested in README.md).  Under qemu-ppc64le a
      # thread cancelled in a blocking call ends without running its
      # cleanup handlers: the unwinder does not recognise the signal return
      # code qemu gives (li r0,172; sc, without the kernel's addi r1,r1,128
      # before it), so the tests of what the guard's handler releases run on
      # the other targets only.
      skip='^LargeFile\.WritesAndReadsBackAStereoFileOver4GiB$'
      [ "$phase" != ppc64el ] || skip+='|^Cancel\.ACancelledConstructorOrDestructorLeavesNoDescriptorAndNoMemory$|^SyscallBoundaries\.ACancelledCallLeavesEachDescriptorItOpenedClosedOnce$|^Cancel\.CHandlesLeaveNothingBehind$'
      run_ctest "build/$phase" --timeout 900 -E "$skip"
      # The files it writes and what it serves from them, against the
      # x86-64 build's (the identity host of build/x86_64, built here if need be).
      cmake -S . -B build/x86_64 -DKALVOR_WERROR="$werror" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
      cmake --build build/x86_64 -j "$jobs" --target kalvor_identity_host >/dev/null
      bash scripts/identity.sh "build/$phase/identity" build/x86_64/tests/kalvor_identity_host \
        "build/$phase/tests/kalvor_identity_host" "$qemu" -L "/usr/$triplet"
      ;;
    musl)
      banner "x86-64 and i686 builds against musl, their C tests under musl's loader"
      KALVOR_WERROR="$werror" bash scripts/musl.sh
      ;;
    runtime)
      banner "what each Linux library needs at run time: its C library alone (and libgcc_s on glibc), glibc 2.17"
      KALVOR_WERROR="$werror" bash scripts/runtime.sh
      ;;
    oldglibc)
      banner "the x86-64 and i686 libraries on Debian 11's glibc, in chroots"
      KALVOR_WERROR="$werror" bash scripts/oldglibc.sh
      ;;
    release)
      banner "a release made twice from two clones, compared, installed and used"
      KALVOR_WERROR="$werror" bash scripts/release_check.sh
      ;;
    macos)
      banner "macOS cross build for x86_64 and arm64, one universal dylib, installed and inspected"
      KALVOR_WERROR="$werror" bash scripts/macos.sh
      ;;
    win32|win64)
      banner "$phase Windows DLL, cross-compiled, its tests under Wine, installed and hosted"
      KALVOR_WERROR="$werror" bash scripts/windows.sh "$phase"
      ;;
    wasi)
      banner "WebAssembly (wasm32-wasi): libKalvor.a, its C hosts and oracles under Node's WASI, installed and hosted"
      KALVOR_WERROR="$werror" bash scripts/wasi.sh
      ;;
    asan)
      banner "AddressSanitizer and UndefinedBehaviorSanitizer"
      configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DKALVOR_SANITIZE=address,undefined,float-cast-overflow
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        run_ctest build/asan -LE large --timeout 900
      ;;
    tsan)
      banner "ThreadSanitizer"
      cmake -S . -B build/tsan -DKALVOR_WERROR="$werror" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKALVOR_SANITIZE=thread -DKALVOR_BUILD_EXAMPLES=OFF >/dev/null
      cmake --build build/tsan -j "$jobs" --target kalvor_tests >/dev/null
      TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/kalvor_tests --gtest_filter='Threads.*'
      ;;
    valgrind)
      banner "valgrind memcheck"
      configure_and_build build/x86_64 -DCMAKE_BUILD_TYPE=RelWithDebInfo
      valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
        build/x86_64/tests/kalvor_tests --gtest_brief=1 --gtest_filter=-Streams.HandlesStayExactBesideAThreadFlushingEveryStdioStream
      valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
        build/x86_64/tests/kalvor_syscall_tests --gtest_brief=1
      valgrind --quiet --error-exitcode=1 --leak-check=full build/x86_64/examples/kalvor_demo build/x86_64/valgrind.wav
      ;;
    fuzz)
      banner "libFuzzer, ${fuzz_seconds} s per target"
      CC=clang CXX=clang++ cmake -S . -B build/fuzz -DKALVOR_WERROR="$werror" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKALVOR_BUILD_FUZZ=ON -DKALVOR_SANITIZE=address,undefined \
        -DKALVOR_BUILD_TESTS=OFF -DKALVOR_BUILD_EXAMPLES=OFF >/dev/null
      cmake --build build/fuzz -j "$jobs" >/dev/null
      forks=$((jobs < 2 ? 1 : 2))
      for target in read roundtrip differential; do
        seeds=(fuzz/corpus/read fuzz/corpus/peers)
        [ "$target" = roundtrip ] && seeds=(fuzz/corpus/write)
        work=build/fuzz/corpus-$target
        mkdir -p "$work"
        log=build/fuzz/$target.log
        artifacts=build/fuzz/artifacts-$target
        mkdir -p "$artifacts"
        args=(-max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -dict=fuzz/wav.dict -print_final_stats=1
          -artifact_prefix="$artifacts/")
        # libsndfile does not return on some crafted inputs: fork mode goes
        # on past them, and each one is read again by libKalvor alone below.
        if [ "$target" = differential ]; then
          rm -f "$artifacts"/timeout-*
          args+=(-fork="$forks" -ignore_timeouts=1 -timeout=5 -timeout_exitcode=70)
        fi
        status=0
        build/fuzz/fuzz/kalvor_${target}_fuzzer "${args[@]}" "$work" "${seeds[@]}" >"$log" 2>&1 || status=$?
        # Fork mode exits with the status of the last job it collected: 70
        # when that one timed out, ignored or not.  A failure it does not
        # ignore shows the failing job's log.
        if [ "$target" = differential ] && [ $status -eq 70 ] && ! grep -q 'log from the inner process' "$log"; then
          status=0
        fi
        if [ $status -ne 0 ]; then
          tail -n 60 "$log"; echo "fuzz target $target failed"; exit 1
        fi
        if [ "$target" != differential ]; then
          echo "$target fuzzer: $(grep -E '^Done [0-9]+ runs' "$log")"
          continue
        fi
        # Fork mode's last status line: "#RUNS: cov: ... time: Ss ...".
        last=$(grep -E '^#[0-9]+: ' "$log" | tail -n 1)
        [[ $last =~ ^#([0-9]+):.*\ time:\ ([0-9]+)s ]] ||
          { tail -n 20 "$log"; echo "no status line from the differential fuzzer"; exit 1; }
        echo "differential fuzzer: Done ${BASH_REMATCH[1]} runs in ${BASH_REMATCH[2]} second(s), $forks processes"
        shopt -s nullglob
        timeouts=("$artifacts"/timeout-*)
        shopt -u nullglob
        for input in "${timeouts[@]}"; do
          if ! timeout 60 build/fuzz/fuzz/kalvor_read_fuzzer "$input" >/dev/null 2>&1; then
            echo "libKalvor alone fails or hangs on $input"; exit 1
          fi
        done
        [ ${#timeouts[@]} -eq 0 ] ||
          echo "  libsndfile did not return on ${#timeouts[@]} input(s), which libKalvor alone reads in time: the peer's hangs ($artifacts)"
      done
      ;;
    bench)
      banner "benchmark, quick mode, both builds"
      KALVOR_WERROR="$werror" bash scripts/bench.sh --quick
      ;;
    *) echo "unknown phase '$phase'" >&2; exit 2 ;;
  esac
  echo "---- $phase passed in $((SECONDS - start)) s"
done
echo
echo "All test phases passed: ${phases[*]}"
