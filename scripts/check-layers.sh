#!/usr/bin/env bash
# The compiler's folders are layers, lowest first; a file may include headers of its own
# layer and of the layers below it, never of one above. Prints every include that breaks
# the order and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"
layers=(scan symbols gen parse driver)
rank() {
  local i
  for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}
status=0
for file in $(find "${layers[@]}" -name '*.cpp' -o -name '*.h' | sort); do
  own=$(rank "${file%%/*}")
  while read -r included; do
    layer=$(rank "${included%%/*}")
    if [ "$layer" -gt "$own" ]; then
      echo "$file includes $included, a layer above its own"
      status=1
    fi
  done < <(sed -n 's/^#include "\([a-z]*\/[^"]*\)".*/\1/p' "$file")
done
exit $status
