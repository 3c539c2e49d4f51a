#!/usr/bin/env bash
# Serves the built playground on localhost: scripts/serve-web.sh [PORT [SITE]]
# (default 8080 and build/playground, which `cmake --build build --target web` makes).
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-8080}
site=${2:-build/playground}
exec node web/serve.mjs "$site" "$port"
