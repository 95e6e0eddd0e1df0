#!/bin/sh
# Fails when the library exports any defined dynamic symbol other than tolmek_*.
set -eu
lib="$1"
leaks=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep -v '^tolmek_' | grep -v '^_init$\|^_fini$' || true)
count=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep -c '^tolmek_' || true)
if [ -n "$leaks" ]; then
  echo "symbols leaked from $lib:"; echo "$leaks"; exit 1
fi
if [ "$count" -eq 0 ]; then
  echo "no tolmek_ symbols exported from $lib"; exit 1
fi
echo "exported_symbols: $count tolmek_ symbols, nothing else"
