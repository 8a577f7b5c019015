#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what .clang-format makes of it,
# naming each place. With REV, only the files changed since REV are checked.
#   bash scripts/format-check.sh [REV]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

patterns=('*.cpp' '*.hpp' '*.h')
if (($# > 0)); then
    files=$(git diff --name-only --diff-filter=d "$1" -- "${patterns[@]}")
else
    files=$(git ls-files -- "${patterns[@]}")
fi
[[ -n $files ]] || exit 0
# One file name a line; none of the tree's C++ files has a blank in its name.
xargs clang-format --dry-run --Werror <<<"$files"
