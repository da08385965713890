#!/usr/bin/env bash
# Installs, builds and runs every test: once with ASan and UBSan on the engine
# and cipher, once with TSan on the engine, then the whole suite on the Release
# build, then the cipher library, the engine and the command line with their
# tests for 32-bit and 64-bit Windows under Wine. Ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHARVELIN_SANITIZE=ON \
    -DHARVELIN_BUILD_APP=OFF -DHARVELIN_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize -L engine -j "$jobs" --output-on-failure

# The cipher's own tests are left out here: it keeps no state between calls,
# and its long single-threaded tables gain nothing from TSan but minutes.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHARVELIN_SANITIZE=thread \
    -DHARVELIN_BUILD_APP=OFF -DHARVELIN_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan -L engine -E '^Vorlix' -j "$jobs" --output-on-failure

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build -j "$jobs" --output-on-failure

# Windows: the cipher library, the engine and harvelin-cli.exe with their
# tests, cross-built with MinGW-w64 and run under Wine; the Linux build's
# harvelin-cli packs the same trees for the comparison of both systems'
# archives. Both builds run in one 64-bit Wine prefix, made by the first start:
# it needs no display, and the overrides keep Wine from offering to install
# Mono and Gecko. A prefix left half made (a start stopped, a disk that was
# full) is made again once.
prefix=$PWD/build-wine
wine_env=(env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all LC_ALL=ja_JP.UTF-8
    WINEDLLOVERRIDES="mscoree,mshtml=")
make_prefix() {
    "${wine_env[@]}" timeout 300 wineboot -i && "${wine_env[@]}" timeout 120 wineserver -w &&
        [ -f "$prefix/system.reg" ] && [ -f "$prefix/drive_c/windows/system32/kernel32.dll" ]
}
if [ ! -f "$prefix/system.reg" ] && ! make_prefix; then
    echo "The Wine prefix could not be made; again from nothing. Free space:" >&2
    df -h "$PWD" >&2
    "${wine_env[@]}" wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    make_prefix
fi
for target in win32:i686 win64:x86_64; do
    dir=build-${target%%:*}
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="cmake/${target#*:}-w64-mingw32.cmake" \
        -DHARVELIN_WINEPREFIX="$prefix" \
        -DHARVELIN_LINUX_CLI="$PWD/build/bin/harvelin-cli" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure
    "${wine_env[@]}" timeout 120 wineserver -w
done
