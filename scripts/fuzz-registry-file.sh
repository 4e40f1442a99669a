#!/usr/bin/env bash
# Builds the REGEDIT4 reader's libFuzzer target with clang (address and
# undefined-behaviour sanitizers) and runs it; slow inputs (5 s) and greedy
# ones (1 GB) count as findings.
#
#   scripts/fuzz-registry-file.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS (default 60) bounds the run; 0 only replays the corpus and the saved
# crashes once. Everything goes into build-fuzz-registry/ (or $VEXLO_FUZZ_DIR):
# the binary, corpus/ (seeded from tests/registry/fuzz_seeds/) and crashes/.
# A finding leaves its input in crashes/ and makes the script fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${VEXLO_FUZZ_DIR:-$root/build-fuzz-registry}
seconds=${1:-60}
shift || true
mkdir -p "$out/corpus" "$out/crashes"

clang=${CLANGXX:-clang++}
sources=(
  "$root/tests/registry/registry_file_fuzzer.cpp"
  "$root/platform/registry/registry_file.cpp"
)
binary="$out/registry_file_fuzzer"
if [ ! -x "$binary" ] || [ -n "$(find "${sources[@]}" "$root/platform/registry/registry_file.h" -newer "$binary" -print -quit)" ]; then
  echo "building $binary"
  "$clang" -std=c++2b -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "${sources[@]}" -o "$binary"
fi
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
