#!/usr/bin/env bash
# Builds the release preset and runs its tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/build.sh
ctest --preset release -j "$(nproc)"
