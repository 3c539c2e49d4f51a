#!/bin/sh
# What showing the screen costs: PNG frames of an animation (bounce.vlm, every step a new
# picture) and the bytes the terminal front end sends for it at a given terminal size.
# usage: bench/display.sh [BUILD_DIR]    (default: build)
set -eu
build=${1:-build}
run="$build/machine/velmor-run"
velmor="$build/src/velmor"
[ -x "$run" ] && [ -x "$velmor" ] || { echo "build velmor and velmor-run first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$velmor" examples/bounce.vlm "$work/bounce.com" >/dev/null

now() { date +%s.%N; }

# Frames: one every millisecond of virtual time, so about 33 of each step's picture; the
# distinct ones are encoded, the rest copied.
t0=$(now)
"$run" --frames "$work/frames" --frame-every 1 "$work/bounce.com" >/dev/null
t1=$(now)
n=$(ls "$work/frames" | wc -l)
echo "frames: $n in $(echo "$t1 - $t0" | bc -l | cut -c1-5) s, $(du -sk "$work/frames" | cut -f1) KiB"
# One frame a step: every frame a new picture. The run alone, for the difference.
t2=$(now)
"$run" "$work/bounce.com" >/dev/null
t3=$(now)
"$run" --frames "$work/frames2" --frame-every 32.768 "$work/bounce.com" >/dev/null
t4=$(now)
echo "distinct frames: $(ls "$work/frames2" | wc -l) in $(echo "$t4 - $t3" | bc -l | cut -c1-5) s" \
    "(the run without frames: $(echo "$t3 - $t2" | bc -l | cut -c1-5) s)"

# The terminal: the animation's 3.3 s of waits really pass; the bytes written are what costs.
for size in "80 25" "160 50" "320 100"; do
    set -- $size
    script -q -e -c "stty cols $1 rows $2; COLORTERM=truecolor $run $work/bounce.com" \
        "$work/tty.log" >/dev/null </dev/null || true
    echo "terminal ${1}x$2, 24-bit: $(wc -c <"$work/tty.log") bytes for the run"
done
