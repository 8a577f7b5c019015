#!/usr/bin/env bash
# Installs dependencies, then configures and builds the release preset.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup-deps.sh
cmake --preset release
cmake --build --preset release
