#!/bin/sh
# Runs the MCP SDK client test against the tarnwick-mcp program given as $1;
# $2 is the version the server must report.
# Installs the pinned SDK from package-lock.json when it is missing or stale.
set -eu
server=$(realpath "$1")
cd "$(dirname "$0")"
stamp=node_modules/.tarnwick-installed-lock
if ! cmp -s package-lock.json "$stamp" 2>/dev/null; then
    npm ci --no-audit --no-fund --loglevel=error
    cp package-lock.json "$stamp"
fi
TARNWICK_MCP_BIN=$server TARNWICK_VERSION=$2 exec node --test-reporter=spec client.test.mjs
