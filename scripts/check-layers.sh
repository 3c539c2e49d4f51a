#!/usr/bin/env bash
# The two programs are built in layers, lowest first, over the library they share:
#   common/                                               below both
#   src/      scan symbols gen parse driver               the compiler (includes "LAYER/...")
#   machine/  cpu devices core services screen frontends tools
#                                                         the machine ("machine/LAYER/...")
# A file may include headers of its own layer, of the layers below it in its own tree, and
# of common/; never of a layer above, of the other program's tree, or (from common/) of
# either. Every machine file stands on a layer. Prints each include that breaks the rule and
# fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
compiler=(scan symbols gen parse driver)
machine=(cpu devices core services screen frontends tools)

# The tree and rank of a path inside the repository ("src 2", "machine 0", "common 0"), or
# nothing for a path on no layer.
place() {
  local path=$1 i
  case $path in
  common/*) echo "common 0"; return ;;
  src/*) path=${path#src/}; for i in "${!compiler[@]}"; do
      [ "${path%%/*}" = "${compiler[$i]}" ] && { echo "src $i"; return; }; done ;;
  machine/*) path=${path#machine/}; for i in "${!machine[@]}"; do
      [ "${path%%/*}" = "${machine[$i]}" ] && { echo "machine $i"; return; }; done ;;
  esac
}

# Where an include leads: the compiler names its headers from src/ ("driver/driver.h").
resolve() {
  local included=$1 layer
  case $included in
  common/* | machine/* | src/*) echo "$included"; return ;;
  esac
  for layer in "${compiler[@]}"; do
    [ "${included%%/*}" = "$layer" ] && { echo "src/$included"; return; }
  done
  echo "$included"
}

status=0
for file in $(find common src machine -name '*.cpp' -o -name '*.h' | sort); do
  read -r tree rank <<<"$(place "$file")" || true
  if [ -z "${tree:-}" ]; then
    case $file in src/*) continue ;; esac # src/ files beside the layers, if any
    echo "$file stands on no layer"
    status=1
    continue
  fi
  while read -r included; do
    target=$(resolve "$included")
    read -r to_tree to_rank <<<"$(place "$target")" || true
    if [ -z "${to_tree:-}" ]; then
      case $target in
      src/* | machine/* | common/*) echo "$file includes $included, which stands on no layer"
                                    status=1 ;;
      esac
    elif [ "$to_tree" != "$tree" ] && [ "$to_tree" != common ]; then
      [ "$tree" = common ] && echo "$file includes $included: common/ stands below both programs" ||
        echo "$file includes $included, of the other program's tree"
      status=1
    elif [ "$to_tree" = "$tree" ] && [ "$to_rank" -gt "$rank" ]; then
      echo "$file includes $included, a layer above its own"
      status=1
    fi
    to_tree="" to_rank=""
  done < <(sed -n 's/^#include "\([a-z_]*\/[^"]*\)".*/\1/p' "$file")
  tree="" rank=""
done
exit $status
