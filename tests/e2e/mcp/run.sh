#!/usr/bin/env bash
# Installs the client packages into a work folder (once per lock file, from the
# npm cache when it can) and runs the end-to-end tests there.
set -euo pipefail
src="$(cd "$(dirname "$0")" && pwd)"
work="$1"
mkdir -p "$work"
cp "$src/package.json" "$src/package-lock.json" "$src"/*.test.mjs "$work/"
stamp="$work/node_modules/.zazuv-lock"
if [ ! -f "$stamp" ] || ! cmp -s "$src/package-lock.json" "$stamp"; then
  (cd "$work" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
  cp "$src/package-lock.json" "$stamp"
fi
cd "$work"
exec node --test --test-reporter=spec ./*.test.mjs
