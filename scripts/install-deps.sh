#!/usr/bin/env bash
# Installs the Debian packages that a command needs, and no more:
#   scripts/install-deps.sh           the build set: the library, the tool and the demo (make run)
#   scripts/install-deps.sh --test    also what the tests need, and the project's Python
#                                     environment .venv/ (scripts/install-venv.sh) (make test)
#   scripts/install-deps.sh --fuzz    also clang with its libFuzzer runtime (make fuzz)
# The options combine. Idempotent: quiet when everything is present; runs apt-get update only when
# something is missing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ make pkg-config binutils
  libtbb-dev libzstd-dev libmimalloc-dev
  nlohmann-json3-dev libsimdjson-dev libfmt-dev
  libcli11-dev   # the tolmek command-line tool: argument parsing
  libpq-dev      # PostgreSQL scan: the client library
  libsnappy-dev  # Parquet export: page compression
  libabsl-dev    # compute and join: open-addressing hash map of the hash join
)
TEST_PACKAGES=(
  libgtest-dev  # the test suites
  postgresql    # PostgreSQL scan: the tests start throwaway servers
  openssl       # PostgreSQL scan: the tests make their TLS certificates
  python3       # CSV writer: tests read written CSV back with Python's csv module
  python3-venv  # the project's Python environment with the independent Parquet readers
)
FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev)

tests=0
for option in "$@"; do
  case $option in
    --test) tests=1; PACKAGES+=("${TEST_PACKAGES[@]}") ;;
    --fuzz) PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
    *) echo "usage: $0 [--test] [--fuzz]" >&2; exit 2 ;;
  esac
done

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

if [ "$tests" -eq 1 ]; then
  bash "$(dirname "$0")/install-venv.sh"
fi
