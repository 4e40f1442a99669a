#!/usr/bin/env bash
# Configures and builds Vexlo in build/ (or $VEXLO_BUILD_DIR): everything, or
# only the targets named in $VEXLO_BUILD_TARGETS (separated by spaces), on
# $VEXLO_BUILD_JOBS jobs (default: one per core). Arguments go to CMake's
# configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VEXLO_BUILD_DIR:-build}
targets=()
read -r -a targets <<<"${VEXLO_BUILD_TARGETS:-}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir" --parallel "${VEXLO_BUILD_JOBS:-$(nproc)}" ${targets[@]:+--target "${targets[@]}"}
