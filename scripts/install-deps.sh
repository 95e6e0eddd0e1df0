#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo need.
# Idempotent: quiet when everything is present; runs apt-get update only when something is missing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ make pkg-config binutils
  libtbb-dev libzstd-dev libmimalloc-dev libgtest-dev libbenchmark-dev
  nlohmann-json3-dev libsimdjson-dev libfmt-dev
  python3  # frame views and CSV writer: tests read written CSV back with Python's csv module
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
