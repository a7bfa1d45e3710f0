#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   0. the C/C++ sources' formatting (clang-format-14, .clang-format);
#   1. the whole project in build/ with its tests (CTest, GoogleTest, Qt Test offscreen);
#   2. the Debian packages (build-deb/): dpkg-buildpackage, lintian, and the
#      installed-tree tests on the unpacked packages;
#   3. the device library and simulator tests under ThreadSanitizer (build-tsan/, clang);
#   4. the same under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/, clang);
#   5. the Windows DLLs, pyl71.exe and test programs cross-built with MinGW-w64
#      (build-windows/, 32-bit DLLs in build-windows32/), their export tables
#      checked, and the programs run under Wine against the simulator;
#   6. bounded libFuzzer runs of the frame parser, the memory image reader and the
#      simulator's replay reader (build-fuzz/, clang).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
# Every tool that a test needs is installed here: a test that would be skipped
# for a missing one fails instead (by hand it is reported as skipped).
export PYL71_REQUIRE_TOOLS=1
# Each stage's wall time, printed at the end.
stage_times=() stage_name="" stage_start=0
stage() { # name (none: the last stage ends)
  local now=$SECONDS
  if [ -n "$stage_name" ]; then
    stage_times+=("$(printf '%-34s %4d:%02d' "$stage_name" $(((now - stage_start) / 60)) $(((now - stage_start) % 60)))")
  fi
  stage_name=${1:-} stage_start=$now
}
stage "packages to install"
./scripts/install-deps.sh
fuzz_seconds=${PYL71_FUZZ_SECONDS:-60}
status=0
summary=()

stage "format"
if scripts/check-format.sh; then
  summary+=("format: ok")
else
  summary+=("format: FAILED (scripts/check-format.sh --fix formats the files)"); status=1
fi

# Calls that tests repeated because the earlier revision's answer came too late
# for its fixed window (tests/support/LateAnswers.h), per stage; every one is
# listed, and the last line of the summary counts them.
retries=0 retry_stages=()
count_retries() { # name file
  local n=0
  if [ -f "$2" ]; then n=$(grep -c . "$2" || true); fi
  retries=$((retries + n)); retry_stages+=("$1: $n")
  if [ "$n" -gt 0 ]; then sed 's/^/  /' "$2"; fi
}

run_ctest() { # name dir
  local name=$1 dir=$2
  rm -f "$dir/test-retries.log"
  # Two tests per processor: most of the tests' time is spent waiting (on a
  # board's answer, a server, a child program), not computing.
  if (cd "$dir" && ctest --output-on-failure --no-tests=error -j$((2 * jobs)) --timeout 300); then
    summary+=("$name: ok")
  else
    summary+=("$name: FAILED"); status=1
  fi
  count_retries "$name" "$dir/test-retries.log"
}

# One compiler cache for build/ and the package build (debhelper gives the
# package build a HOME of its own), with the paths below the checkout hashed
# relative to it, so that the packages' copy of the source hits the entries of build/.
export CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir 2>/dev/null || echo "$HOME/.cache/ccache")}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1

# The packages are built and checked by lintian beside the ThreadSanitizer build
# (their compiles are the compiler cache's hits of build/, and the rest waits on
# files); the installed-tree tests then run alone.
copy_for_debs() {
  rm -rf build-deb && mkdir -p build-deb/src
  # A copy of the checkout: the packages and the build's by-products land in build-deb/.
  tar -cf - --exclude=./.git --exclude=./build --exclude='./build-*' --exclude='./obj-*' --exclude='./fuzz-*' . |
    tar -xf - -C build-deb/src
}
build_debs() {
  # DEB_BUILD_PATH: the build flags name the checkout, as those of build/ do.
  if ! (cd build-deb/src && DEB_BUILD_PATH="$OLDPWD" DEB_BUILD_OPTIONS="nocheck noddebs parallel=$jobs" \
          dpkg-buildpackage -us -uc -b) >build-deb/build.log 2>&1; then
    tail -40 build-deb/build.log; return 1
  fi
  lintian --fail-on error,warning build-deb/*.changes >build-deb/lintian.log 2>&1 || { cat build-deb/lintian.log; return 1; }
}
test_debs() {
  ls build-deb/*.deb
  (cd tests/install && PYL71_DEB_DIR="$PWD/../../build-deb" PYTHONDONTWRITEBYTECODE=1 \
     python3 -m unittest test_installed.DebianPackages)
}

stage "build/: build"
echo "== build (build/)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# LC_ALL as debhelper sets it: the compiler cache keys on the locale.
LC_ALL=C.UTF-8 cmake --build build -j"$jobs"
stage "build/: tests"
run_ctest "tests" build


lib_only=(-DPYL71_WITH_EDITOR=OFF -DPYL71_WITH_TOOLS=OFF -DPYL71_WITH_BENCH=OFF)
# The sanitizer trees are built with clang (its sanitizer builds compile in about
# half the time of GCC's, and a second compiler's warnings come with them), and
# only the programs that their tests run (tests/CMakeLists.txt).
sanitizer_tree() { # dir sanitizers
  if [ -f "$1/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$1/CMakeCache.txt"; then
    rm -rf "$1" # made by another compiler
  fi
  CC=clang CXX=clang++ cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${lib_only[@]}" -DPYL71_SANITIZE="$2" >/dev/null
  cmake --build "$1" -j"$jobs" --target pyl71-test-programs
}

stage "ThreadSanitizer: build; packages"
echo "== ThreadSanitizer (build-tsan/); beside it the Debian packages (build-deb/)"
copy_for_debs # before the ThreadSanitizer tree appears beside it
build_debs & debs_pid=$!
sanitizer_tree build-tsan thread
debs_rc=0; wait "$debs_pid" || debs_rc=$?
stage "packages: installed-tree tests"
echo "== Debian packages (build-deb/): installed-tree tests"
if [ "$debs_rc" -eq 0 ] && test_debs; then
  summary+=("packages: ok ($(ls build-deb/*.deb | wc -l) packages, lintian clean)")
else
  summary+=("packages: FAILED"); status=1
fi
stage "ThreadSanitizer: tests"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest "tsan" build-tsan

stage "ASan+UBSan: build"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)"
sanitizer_tree build-asan address,undefined
stage "ASan+UBSan: tests"
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" run_ctest "asan+ubsan" build-asan

stage "Windows: cross build"
echo "== Windows: cross build (build-windows/, build-windows32/), export tables, tests under Wine"
windows=(-G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release -DPYL71_WITH_EDITOR=OFF -DPYL71_WITH_BENCH=OFF)
cmake -S . -B build-windows "${windows[@]}" >/dev/null
cmake --build build-windows -j"$jobs"
cmake -S . -B build-windows32 "${windows[@]}" -DPYL71_WINDOWS_ARCH=i686 >/dev/null
cmake --build build-windows32 -j"$jobs" --target pyl71usbqrs pyl71usbqrs_r1 USB_HZP71
stage "Windows: export tables, Wine"
for dir in build-windows build-windows32; do
  if (cd "$dir" && ctest --output-on-failure -R windows_exports); then
    summary+=("export tables ($dir): ok")
  else
    summary+=("export tables ($dir): FAILED"); status=1
  fi
done
if tests/windows/wine-tests.sh build-windows build/bin/pyl71-sim | tee build-windows/wine-tests.log; then
  summary+=("wine: ok ($(grep -c '^ok' build-windows/wine-tests.log) checks)")
else
  summary+=("wine: FAILED"); status=1
fi
grep -E '^(rerun|retry) ' build-windows/wine-tests.log >build-windows/wine-retries.log || true
count_retries wine build-windows/wine-retries.log

stage "libFuzzer: builds and runs"
# The three fuzz targets, run side by side (each is one process).
replay_seconds=$(((fuzz_seconds + 1) / 2)) # its input is small: half the time
echo "== libFuzzer, side by side: frame parser and memory image reader (Intel HEX, S-record), ${fuzz_seconds} s each, the simulator's replay reader (VCD, CSV), ${replay_seconds} s (build-fuzz/)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lib_only[@]}" -DPYL71_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_frame_parser fuzz_image_reader fuzz_replay
mkdir -p build-fuzz/corpus build-fuzz/corpus-image build-fuzz/corpus-replay
printf ':0400000001020304F2\n:00000001FF\n' >build-fuzz/corpus-image/seed.hex
printf 'S00600004844521B\nS107000001020304EE\nS9030000FC\n' >build-fuzz/corpus-image/seed.srec
cp sim/fuzz/seeds/* build-fuzz/corpus-replay/
fuzz() { # target seconds corpus log
  build-fuzz/bin/"$1" -max_total_time="$2" -print_final_stats=1 "build-fuzz/$3" 2>"build-fuzz/$4"
}
fuzz_result() { # label log rc
  if [ "$3" -eq 0 ]; then
    summary+=("$1: ok ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/$2" | grep -o '[0-9]*$' || echo '?') runs)")
  else
    tail -40 "build-fuzz/$2"; summary+=("$1: FAILED"); status=1
  fi
}
fuzz fuzz_frame_parser "$fuzz_seconds" corpus fuzz.log & frame_pid=$!
fuzz fuzz_image_reader "$fuzz_seconds" corpus-image fuzz-image.log & image_pid=$!
fuzz fuzz_replay "$replay_seconds" corpus-replay fuzz-replay.log & replay_pid=$!
rc=0; wait "$frame_pid" || rc=$?; fuzz_result fuzz fuzz.log "$rc"
rc=0; wait "$image_pid" || rc=$?; fuzz_result "fuzz image reader" fuzz-image.log "$rc"
rc=0; wait "$replay_pid" || rc=$?; fuzz_result "fuzz replay reader" fuzz-replay.log "$rc"

stage
echo "== wall time per stage (min:s)"
printf '%s\n' "${stage_times[@]}"
printf '%-34s %4d:%02d\n' "whole run" $((SECONDS / 60)) $((SECONDS % 60))
echo "== summary"
printf '%s\n' "${summary[@]}"
echo "retries: $retries ($(IFS=,; echo "${retry_stages[*]}" | sed 's/,/, /g'))"
exit $status
