#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs every Debian package that building, testing and benchmarking NRFoundation needs.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache systemtap-sdt-dev
  zlib1g-dev libssl-dev libsimdjson-dev libplist-dev libsystemd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libtbb-dev libspdlog-dev libabsl-dev
  clang-format clang-tidy clang libclang-rt-14-dev
  rapidjson-dev nlohmann-json3-dev gobjc
  python3 openssl iproute2 util-linux procps
  dpkg-dev doxygen
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
