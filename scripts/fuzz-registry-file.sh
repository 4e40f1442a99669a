#!/usr/bin/env bash
# Builds the REGEDIT4 reader's libFuzzer target with clang (address and
# undefined-behaviour sanitizers; CMake target vexlo_registry_file_fuzzer
# under VEXLO_FUZZ) and runs it; slow inputs (5 s) and greedy
# ones (1 GB) count as findings.
#
#   scripts/fuzz-registry-file.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS (default 60) bounds the run; 0 only replays the corpus and the saved
# crashes once. Everything goes into build-fuzz-registry/ (or $VEXLO_FUZZ_DIR):
# the CMake build in cmake/, corpus/ (seeded from tests/registry/fuzz_seeds/)
# and crashes/.
# A finding leaves its input in crashes/ and makes the script fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${VEXLO_FUZZ_DIR:-$root/build-fuzz-registry}
seconds=${1:-60}
shift || true
mkdir -p "$out/corpus" "$out/crashes"

# The fuzzer is the CMake target under VEXLO_FUZZ, in a build directory of
# its own (clang, sanitizers; no GUI).
clang=${CLANGXX:-clang++}
build="$out/cmake"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$clang" -DVEXLO_FUZZ=ON -DVEXLO_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target vexlo_registry_file_fuzzer -j "${VEXLO_BUILD_JOBS:-6}" >/dev/null
binary="$build/tests/registry/vexlo_registry_file_fuzzer"
if [ -z "$(ls -A "$out/corpus")" ]; then cp "$root"/tests/registry/fuzz_seeds/* "$out/corpus/"; fi

dictionary="$out/registry.dict"
cat > "$dictionary" <<'DICT'
"REGEDIT4"
"Windows Registry Editor Version 5.00"
"[HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo"
"[HKCU\\Software\\a\\b\\"
"\\"
"\"="
"@="
"=-"
"dword:"
"hex:"
"hex(7):"
",\\\x0a  "
"\x0d\x0a"
"; "
"\xef\xbb\xbf"
DICT

cd "$out"
status=0
if [ "$seconds" = 0 ]; then
  inputs=("$out"/corpus)
  if [ -n "$(ls -A "$out/crashes")" ]; then inputs+=("$out"/crashes/*); fi
  "$binary" -runs=0 "${inputs[@]}" "$@" || status=$?
else
  "$binary" -max_total_time="$seconds" -max_len=262144 -rss_limit_mb=1024 -timeout=5 \
    -dict="$dictionary" -artifact_prefix="$out/crashes/" -print_final_stats=1 \
    "$out/corpus" "$@" || status=$?
fi
exit $status
