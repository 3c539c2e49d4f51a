#!/usr/bin/env bash
# Installs, on Debian, the packages that are missing: by default what building and testing
# need; with --build-only just what building and running the two tools need (no GoogleTest,
# clang runtimes, DOSBox, emscripten, browser or Node.js).
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(build-essential cmake pkg-config libpng-dev zlib1g-dev nlohmann-json3-dev libsdl2-dev libedit-dev)
tests=1
case "${1:-}" in
  --build-only) tests=0 ;;
  "")
    # emscripten builds the playground (with binaryen's wasm-dis and wasm-as, which it
    # depends on), chromium runs its tests, Vim, Neovim and node the editor tests; node and
    # npm only if none is there.
    packages+=(libgtest-dev libbenchmark-dev libunicorn-dev nasm dosbox clang clang-format libclang-rt-dev emscripten binaryen chromium vim neovim)
    # tmux for the terminal tests, Xvfb for the window's, man-db for the man pages' test.
    packages+=(tmux xvfb man-db)
    # giflib reads back the animations of --record in the tests.
    packages+=(libgif-dev)
    command -v node >/dev/null || packages+=(nodejs)
    command -v npm >/dev/null || packages+=(npm)
    ;;
  *)
    echo "usage: scripts/setup.sh [--build-only]" >&2
    exit 2
    ;;
esac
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
[ $tests -eq 1 ] || exit 0
# The npm packages of the browser tests, of the editor tests and of the VS Code extension (its
# language client, and vsce, which packs it), as their lock files pin them,
# when they are not installed yet.
for dir in web tests/editors editors/vscode; do
  if [ ! -f $dir/node_modules/.package-lock.json ] || [ $dir/package-lock.json -nt $dir/node_modules/.package-lock.json ]; then
    (cd $dir && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
