#!/usr/bin/env bash
# Installs, on Debian, the packages that building and testing need and that are missing.
set -euo pipefail
packages=(build-essential cmake pkg-config libgtest-dev libunicorn-dev libpng-dev nasm dosbox clang libclang-rt-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
