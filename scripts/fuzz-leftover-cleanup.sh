#!/usr/bin/env bash
# Builds the fuzzer of the clean-up of leftover temporaries
# (tests/file/leftover_cleanup_fuzzer.cpp: a folder of entries with every mix
# of the signs of a dead temporary of ours, then RemoveLeftoverTemporaries,
# which must remove those with every sign and nothing else) with clang,
# libFuzzer and the address and undefined-behaviour sanitizers, and runs it.
# Run it as root too: another user's files can only be made as root.
#
#   scripts/fuzz-leftover-cleanup.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS (default 60) bounds the run; 0 only replays the corpus and the saved
# findings once. Everything goes into build-fuzz-cleanup/ (or
# $VEXLO_FUZZ_CLEANUP_DIR): the clang build tree build/, corpus/ (seeded with
# tests/file/leftover_seeds/) and crashes/. A finding leaves its input in
# crashes/ and makes the script fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${VEXLO_FUZZ_CLEANUP_DIR:-$root/build-fuzz-cleanup}
seconds=${1:-60}
shift || true
mkdir -p "$out/corpus" "$out/crashes"

flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
cmake -S "$root" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_COMPILER="${CLANGXX:-clang++}" -DCMAKE_CXX_FLAGS="$flags" \
  -DVEXLO_FUZZ=ON -DVEXLO_BUILD_GUI=OFF -DVEXLO_BUILD_TESTS=ON >/dev/null
cmake --build "$out/build" --parallel "${VEXLO_FUZZ_BUILD_JOBS:-6}" \
  --target vexlo_leftover_cleanup_fuzzer
binary="$out/build/tests/file/vexlo_leftover_cleanup_fuzzer"
if [ -z "$(ls -A "$out/corpus")" ]; then
  cp "$root"/tests/file/leftover_seeds/* "$out/corpus/"
fi

cd "$out"
status=0
if [ "$seconds" = 0 ]; then
  "$binary" -runs=0 -timeout=5 "$out/corpus" "$out/crashes" "$@" || status=$?
else
  # 16 entries of 3 bytes each are all an input can describe.
  "$binary" -max_total_time="$seconds" -max_len=48 -timeout=5 -rss_limit_mb=1024 \
    -artifact_prefix="$out/crashes/" -print_final_stats=1 "$out/corpus" "$@" || status=$?
fi
exit $status
