#!/usr/bin/env bash
# Installs the independent Parquet readers (DuckDB, Polars, hyparquet) that the Parquet export
# tests read our files with: npm packages pinned in tests/readers/package.json, installed into
# tests/readers/node_modules (git-ignored). Quiet and quick when they are already there.
set -euo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)
DIR="$HERE/tests/readers"
STAMP="$DIR/node_modules/.installed-from"

if [ -f "$STAMP" ] && cmp -s "$STAMP" "$DIR/package.json"; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "install-readers: installing npm"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
fi
echo "install-readers: installing the Parquet readers into tests/readers/node_modules"
(cd "$DIR" && npm install --no-audit --no-fund --no-save --silent >/dev/null)
cp "$DIR/package.json" "$STAMP"
