#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test, fuzz and benchmark
# tarnwick. Idempotent: apt-get runs only when something is missing.
set -euo pipefail

PACKAGES=(
    build-essential g++ cmake ninja-build git pkg-config
    nodejs npm
    openssl ca-certificates
    libgtest-dev libgmock-dev
    nlohmann-json3-dev
    libtomlplusplus-dev
    libre2-dev
    unicode-data
    libbenchmark-dev
    jq dash hyperfine util-linux
    # The README-commands test, the tree check and the corpus and benchmark
    # scripts; patch applies patches/ at configure time.
    python3 patch
    # Links tarnwick with its hot functions side by side (cli/CMakeLists.txt).
    lld
    clang libclang-rt-14-dev clang-format
    # clang 14 cannot compile libstdc++ 12's <expected>: the fuzz build uses 19.
    clang-19 libclang-rt-19-dev
)

missing=()
for pkg in "${PACKAGES[@]}"; do
    case "$pkg" in
        # Node may come from another source than Debian; any working npm will do.
        nodejs) command -v node >/dev/null 2>&1 && continue ;;
        npm) command -v npm >/dev/null 2>&1 && continue ;;
    esac
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
    [[ "$status" == ii* ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
    echo "setup-deps: all packages present"
    exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
    SUDO=sudo
else
    SUDO=
fi

echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
