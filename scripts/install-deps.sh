#!/usr/bin/env bash
# Installs the Debian packages Corvel builds, tests and runs with. Idempotent and quiet when
# everything is already there; uses sudo when not run as root.
set -euo pipefail

packages=(
  # build tools
  build-essential cmake ninja-build ccache pkg-config g++ clang libclang-rt-14-dev make
  # libraries
  libsqlite3-dev libssl-dev nlohmann-json3-dev libpugixml-dev libfmt-dev libspdlog-dev
  libre2-dev libcli11-dev zlib1g-dev libdeflate-dev libmsgpack-cxx-dev libwxgtk3.2-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev hyperfine python3 python3-can can-utils
  sqlite3 xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
