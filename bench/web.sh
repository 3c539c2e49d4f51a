#!/bin/sh
# The playground's speed in headless Chromium, served from localhost: how soon the page is
# ready, how soon compile-and-run of an example shows its first screen, and the machine's
# instruction rate in the page beside the native velmor-run's on the same compiled program, with
# velmor-run's translator into host code off (the engine the page runs) and on.
# usage: bench/web.sh [BUILD_DIR]    (default: build; its playground and native tools)
set -eu
build=${1:-build}
[ -f "$build/playground/velmor.wasm" ] || { echo "no $build/playground; build the target web first" >&2; exit 1; }
exec node "$(dirname "$0")/../web/tests/bench.mjs" "$build"
