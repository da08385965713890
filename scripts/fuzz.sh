#!/usr/bin/env bash
# Fuzzes the archive reader, the list walk and the extractor with libFuzzer.
#
#   scripts/fuzz.sh MINUTES   build, fuzz for MINUTES with FUZZ_WORKERS (3)
#                             workers, then add the inputs that reach new
#                             code, and every crash, to tests/fuzz/corpus
#   scripts/fuzz.sh seeds     write the seed archives again (the writer's, and
#                             the engine tests' own that reach code the
#                             writer's do not)
#   scripts/fuzz.sh coverage  line coverage of archive_reader.cpp and
#                             extractor.cpp over tests/fuzz/corpus
#
# Builds go to build-fuzz (clang, ASan, UBSan, libFuzzer) and build-coverage
# (clang source-based coverage); logs and crashes stay in build-fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh fuzz
root=$PWD
corpus=$root/tests/fuzz/corpus
dict=$root/tests/fuzz/archive.dict
jobs=${FUZZ_BUILD_JOBS:-4}
workers=${FUZZ_WORKERS:-3}
max_len=140000

build_fuzzer() {
    CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DHARVELIN_SANITIZE=ON -DHARVELIN_FUZZ=ON -DHARVELIN_BUILD_APP=OFF \
        -DHARVELIN_BUILD_BENCH=OFF >/dev/null
    cmake --build build-fuzz -j "$jobs" --target archive_fuzz make_fuzz_seeds
}

# Adds to the corpus what `from` reaches beyond it, under libFuzzer's names.
# Only new edges count, not new hit counts of known ones (a run's hit-count
# features run to hundreds of inputs), and the fewest inputs that reach them
# are taken, so the corpus stays small.
merge_into_corpus() {
    local from=$1 base
    base=$(mktemp -d)
    cp "$corpus"/* "$base"/
    build-fuzz/bin/archive_fuzz -set_cover_merge=1 -use_counters=0 -max_len=$max_len \
        -close_fd_mask=3 "$base" "$from" \
        2>&1 | grep MERGE-OUTER | tail -1
    local added=0
    for f in "$base"/*; do
        if [ ! -e "$corpus/$(basename "$f")" ]; then
            cp "$f" "$corpus"/
            added=$((added + 1))
        fi
    done
    rm -rf "$base"
    echo "$added inputs added to tests/fuzz/corpus"
}

case "${1:-}" in
seeds)
    build_fuzzer
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j "$jobs"
    rm -f "$corpus"/seed-* "$corpus"/test-*
    mkdir -p "$corpus"
    build-fuzz/bin/make_fuzz_seeds "$corpus"
    crafted=$(mktemp -d)
    HARVELIN_FUZZ_SEEDS=$crafted ctest --test-dir build -L engine -j "$jobs" >/dev/null
    base=$(mktemp -d)
    cp "$corpus"/seed-* "$base"/
    build-fuzz/bin/archive_fuzz -merge=1 -max_len=$max_len -close_fd_mask=3 "$base" "$crafted" \
        2>&1 | grep MERGE-OUTER | tail -1
    # libFuzzer names what it keeps by content; keep the tests' own names.
    for f in "$base"/*; do
        case $(basename "$f") in seed-*) continue ;; esac
        for t in "$crafted"/*; do
            if cmp -s "$f" "$t"; then
                cp "$t" "$corpus"/
                break
            fi
        done
    done
    rm -rf "$crafted" "$base"
    ls "$corpus" | wc -l
    ;;
coverage)
    flags="-fprofile-instr-generate -fcoverage-mapping"
    CC=clang-14 CXX=clang++-14 cmake -S . -B build-coverage -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DHARVELIN_BUILD_APP=OFF -DHARVELIN_BUILD_BENCH=OFF \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
        -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
    cmake --build build-coverage -j "$jobs" --target archive_fuzz_replay
    rm -f build-coverage/replay-*.profraw
    LLVM_PROFILE_FILE="$root/build-coverage/replay-%p.profraw" \
        build-coverage/bin/archive_fuzz_replay "$corpus" 2>/dev/null
    llvm-profdata-14 merge -sparse build-coverage/replay-*.profraw -o build-coverage/replay.profdata
    llvm-cov-14 report build-coverage/bin/archive_fuzz_replay \
        -instr-profile=build-coverage/replay.profdata \
        "$root/engine/archive_reader.cpp" "$root/engine/extractor.cpp"
    llvm-cov-14 show build-coverage/bin/archive_fuzz_replay \
        -instr-profile=build-coverage/replay.profdata -format=html \
        -output-dir=build-coverage/html "$root/engine/archive_reader.cpp" \
        "$root/engine/extractor.cpp"
    echo "annotated sources: build-coverage/html/index.html"
    ;;
'' | *[!0-9]*)
    echo "usage: scripts/fuzz.sh MINUTES | seeds | coverage" >&2
    exit 2
    ;;
*)
    minutes=$1
    build_fuzzer
    work=build-fuzz/work
    mkdir -p "$work" build-fuzz/artifacts
    cp -n "$corpus"/* "$work"/
    rm -f build-fuzz/fuzz-*.log
    # Each of the jobs runs MINUTES in a worker of its own, sharing the work
    # corpus; a timeout ends a job that hangs past its time.
    (cd build-fuzz && timeout $((minutes * 60 + 300)) ./bin/archive_fuzz -dict="$dict" \
        -max_len=$max_len -timeout=10 -close_fd_mask=3 -print_final_stats=1 \
        -workers="$workers" -jobs="$workers" -max_total_time=$((minutes * 60)) \
        -artifact_prefix=artifacts/ work) || true
    runs=$(cat build-fuzz/fuzz-*.log | sed -n 's/^stat::number_of_executed_units: //p' |
        awk '{ s += $1 } END { print s + 0 }')
    echo "executions: $runs in $workers workers of $minutes minutes"
    merge_into_corpus "$work"
    crashes=0
    for f in build-fuzz/artifacts/*; do
        [ -e "$f" ] || continue
        cp "$f" "$corpus/$(basename "$f")"
        echo "finding: $f (copied to tests/fuzz/corpus)"
        crashes=$((crashes + 1))
    done
    echo "findings: $crashes"
    ;;
esac
