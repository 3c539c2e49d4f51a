#!/bin/sh
# The keys, output and pacing side of velmor-run: how closely --speed keeps its pace, how fast
# piped keys and console output flow, and how long a run takes that polls for keys with none
# left (a second of virtual time).
# usage: bench/input.sh [BUILD_DIR]    (default: build; needs hyperfine and nasm)
set -eu
build=${1:-build}
run="$(cd "$build" && pwd)/machine/velmor-run"
[ -x "$run" ] || { echo "no $run; build velmor-run first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 1 + 100000 * 2 + 1 = 200,002 instructions.
printf 'org 0x100\nmov cx, 50000\nl: dec cx\njnz l\nmov cx, 50000\nm: dec cx\njnz m\nint 0x20\n' \
    > loop.asm
# Reads keys until Esc.
printf 'org 0x100\nl: mov ah, 0\nint 0x16\ncmp al, 27\njne l\nint 0x20\n' > keys.asm
# Prints 100,000 lines of 60 characters.
cat > flood.asm <<'ASM'
org 0x100
    mov cx, 50000
l:  push cx
    mov ah, 9
    mov dx, text
    int 0x21
    mov ah, 9
    int 0x21
    pop cx
    loop l
    int 0x20
text: db 'flood flood flood flood flood flood flood flood flood flood', 13, 10, '$'
ASM
# Polls for a key that never comes.
printf 'org 0x100\nl: mov ah, 1\nint 0x16\njz l\nint 0x20\n' > poll.asm
for p in loop keys flood poll; do nasm -f bin -o $p.com $p.asm; done
head -c 1000000 /dev/zero | tr '\0' 'a' > keys.txt
printf '\033' >> keys.txt

echo "## --speed: 200,002 instructions"
echo
echo "| speed | expected | measured |"
echo "|---|---|---|"
for s in pc:330000 at:850000 2000000:2000000; do
    name=${s%%:*} ips=${s#*:}
    expected=$(awk "BEGIN { printf \"%.3f s\", 200002 / $ips }")
    hyperfine -N -r 5 --export-json t.json "$run --speed $name loop.com" >/dev/null 2>&1
    measured=$(sed -n 's/.*"mean": *\([0-9.]*\).*/\1/p' t.json | head -1)
    echo "| \`$name\` | $expected | $(awk "BEGIN { printf \"%.3f s\", $measured }") |"
done
echo
echo "## Flow"
echo
# The polling run ends with status 123 by design (-i).
hyperfine -N -i -r 5 --export-markdown flow.md \
    -n "1,000,000 piped keys" "sh -c '$run keys.com < keys.txt'" \
    -n "100,000 lines to /dev/null" "sh -c '$run flood.com > /dev/null'" \
    -n "100,000 lines to a pipe" "sh -c '$run flood.com | cat > /dev/null'" \
    -n "polling with no keys left" "$run --max-instructions 0 poll.com" >/dev/null 2>&1
cat flow.md
