#!/usr/bin/env bash
# Makes the project's Python virtual environment, .venv/ at the top of the tree (git-ignored), with
# the packages pinned in tests/requirements.txt: the independent Parquet readers (DuckDB, Polars,
# pyarrow) that the tests read our Parquet files back with, and the Python test tools. Quiet and
# quick when the environment was made from the current list; made afresh when the list changed,
# so that it never keeps a package the list dropped.
#
# PYTHON picks the interpreter the environment is made from (default: python3 on PATH; Debian's
# needs the python3-venv package, which scripts/install-deps.sh --test installs).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
VENV="$ROOT/.venv"
REQUIREMENTS="$ROOT/tests/requirements.txt"
STAMP="$VENV/.installed-from"

if [ -x "$VENV/bin/python" ] && [ -f "$STAMP" ] && cmp -s "$STAMP" "$REQUIREMENTS"; then
  exit 0
fi
echo "install-venv: installing tests/requirements.txt into .venv"
rm -rf "$VENV"
"${PYTHON:-python3}" -m venv "$VENV"
if ! "$VENV/bin/python" -m pip install --quiet --disable-pip-version-check -r "$REQUIREMENTS" \
     >"$VENV/pip.log" 2>&1; then
  cat "$VENV/pip.log" >&2
  echo "install-venv: pip failed (log above, also in .venv/pip.log)" >&2
  exit 1
fi
cp "$REQUIREMENTS" "$STAMP"
