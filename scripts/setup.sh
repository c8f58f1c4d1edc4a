#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those that are missing).
# With the argument "fuzz", also clang and its libFuzzer runtime.
set -euo pipefail
pkgs=(
  g++
  cmake
  make
  pkg-config
  locales
  libgtest-dev
  libbenchmark-dev
  libsndfile1-dev
  libcairo2-dev
  libx11-dev
  libstb-dev
  libjpeg62-turbo-dev
  xvfb
  libxtst-dev
  libjack-jackd2-dev
  jackd2
  libsamplerate0-dev
  lv2-dev
  liblilv-dev
  lilv-utils
  sordi
  jalv
)
[ "${1:-}" = fuzz ] && pkgs+=(clang libclang-rt-14-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
