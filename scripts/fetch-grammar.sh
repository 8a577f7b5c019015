#!/usr/bin/env bash
# Fetches the tree-sitter C runtime and the bash grammar from the npm registry,
# pinned by scripts/grammar.lock, into DEST_DIR/<package name>.
# A stamp records what was unpacked, so a repeated call does no network work.
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 DEST_DIR" >&2
    exit 2
fi

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lock_file="$script_dir/grammar.lock"
mkdir -p "$1"
dest=$(cd "$1" && pwd)
stamp="$dest/grammar.stamp"

lock_digest=$(openssl dgst -sha256 "$lock_file" | awk '{print $NF}')

stamp_is_current() {
    [[ -f "$stamp" ]] && [[ "$(cat "$stamp")" == "$lock_digest" ]] || return 1
    local name version integrity
    while read -r name version integrity; do
        [[ -z "$name" || "$name" == \#* ]] && continue
        [[ -f "$dest/$name/package.json" ]] || return 1
    done <"$lock_file"
}

if stamp_is_current; then
    exit 0
fi

# Several build trees may configure at once; one fetch is enough.
exec 9>"$dest/.fetch.lock"
flock 9
if stamp_is_current; then
    exit 0
fi

work=$(mktemp -d "$dest/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT

export npm_config_update_notifier=false npm_config_fund=false npm_config_audit=false
if [[ -z "${HOME:-}" ]]; then
    export npm_config_cache="$work/npm-cache"
fi

rm -f "$stamp"
while read -r name version integrity; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    echo "fetch-grammar: $name@$version"
    (cd "$work" && npm pack "$name@$version" --json --ignore-scripts --silent >"$work/$name.json")
    tarball="$work/$(jq -r '.[0].filename' "$work/$name.json")"
    if [[ ! -f "$tarball" ]]; then
        echo "fetch-grammar: npm pack produced no tarball for $name@$version" >&2
        exit 1
    fi
    actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
    if [[ "$actual" != "$integrity" ]]; then
        echo "fetch-grammar: INTEGRITY MISMATCH for $name@$version" >&2
        echo "  expected $integrity" >&2
        echo "  actual   $actual" >&2
        exit 1
    fi
    mkdir "$work/$name"
    tar -xzf "$tarball" -C "$work/$name" --no-same-owner
    rm -rf "${dest:?}/$name"
    mv "$work/$name/package" "$dest/$name"
done <"$lock_file"

echo "$lock_digest" >"$stamp"
echo "fetch-grammar: unpacked into $dest"
