#!/usr/bin/env bash
# Checks that the tracked C++ sources are laid out as .clang-format says,
# changing nothing: each line that would move is reported, and the exit
# status is non-zero when there is any. `clang-format -i FILE` fixes a file.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror
