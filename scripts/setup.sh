#!/usr/bin/env bash
# Installs, on Debian, the packages that building and testing need and that are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
# emscripten builds the playground, chromium runs its tests; node and npm only if none is there.
packages=(build-essential cmake pkg-config libgtest-dev libunicorn-dev libpng-dev nasm dosbox clang libclang-rt-dev
  emscripten chromium)
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
# The browser tests' npm packages, as the lock file pins them, when they are not installed yet.
if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi
