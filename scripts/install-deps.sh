#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo need.
# Idempotent: quiet when everything is present; runs apt-get update only when something is missing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ make pkg-config binutils
  libtbb-dev libzstd-dev libmimalloc-dev libgtest-dev libbenchmark-dev
  nlohmann-json3-dev libsimdjson-dev libfmt-dev
  libcli11-dev  # the tolmek command-line tool: argument parsing
  libpq-dev    # PostgreSQL scan: the client library
  postgresql   # PostgreSQL scan: the tests start throwaway servers
  openssl      # PostgreSQL scan: the tests make their TLS certificates
  libsnappy-dev  # Parquet export: page compression
  python3-venv  # Parquet export tests: the Python environment of the independent readers
  libabsl-dev  # compute and join: open-addressing hash map of the hash join
  python3  # frame views and CSV writer: tests read written CSV back with Python's csv module
)

# The fuzzing build (make fuzz) also needs clang with its libFuzzer runtime.
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang-16 libclang-rt-16-dev)
fi

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The project's Python environment (.venv/, git-ignored) with the packages the tests need.
bash "$(dirname "$0")/install-venv.sh"
