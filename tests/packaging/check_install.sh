#!/bin/sh
# Installs the build into a temporary prefix, then builds and runs a small C program against
# that copy twice: once found with pkg-config, once with CMake's find_package. Then runs the
# installed tool as a user would, with no LD_LIBRARY_PATH: it finds the installed library through
# its relative run path and names the installed release and the library's version text.
set -eu
build_dir="$1"
source_dir="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
libdir="$(dirname "$(find "$work/prefix" -name 'libtolmek.so' | head -n 1)")"
test -L "$libdir/libtolmek.so"
readelf -d "$libdir/libtolmek.so" | grep -q 'SONAME.*libtolmek.so.4'

PKG_CONFIG_PATH="$libdir/pkgconfig" cc -o "$work/with_pkgconfig" "$source_dir/consumer.c" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs tolmek)
library_version="$(LD_LIBRARY_PATH="$libdir" "$work/with_pkgconfig")"

cmake -S "$source_dir" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/consumer"

tool="$work/prefix/bin/tolmek"
readelf -d "$tool" | grep -E -q '\((RPATH|RUNPATH)\).*\[\$ORIGIN/'
release="$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --modversion tolmek)"
printed="$(env -u LD_LIBRARY_PATH "$tool" --version)"
if [ "$printed" != "tolmek $release (library: $library_version)" ]; then
  echo "installed tolmek --version printed: $printed" >&2
  exit 1
fi
test -f "$work/prefix/share/doc/tolmek/LICENSE"
echo "installed copy usable with pkg-config and find_package; installed tool starts on its own"
