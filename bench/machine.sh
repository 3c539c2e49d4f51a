#!/bin/sh
# Emulated instructions per second: velmor-run against DOSBox's dynamic core on the same
# CPU-bound .COM programs: a hand-written loop and a compiled VELMOR program. DOSBox's time is
# its wall time minus that of a null program (the boot).
# usage: bench/machine.sh [BUILD_DIR]    (default: build)
set -eu
build=${1:-build}
run="$build/machine/velmor-run"
[ -x "$run" ] || { echo "no $run; build velmor-run first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c" "$work/home"

# 2 + 1000 * (1 + 50000 * 5 + 2) + 1 = 250,003,003 instructions.
cat > "$work/loop.asm" <<'ASM'
org 0x100
    mov dx, 1000
outer:
    mov cx, 50000
inner:
    add ax, bx
    xor si, ax
    inc bx
    dec cx
    jnz inner
    dec dx
    jnz outer
    int 0x20
ASM
printf 'org 0x100\nint 0x20\n' > "$work/null.asm"
nasm -f bin -o "$work/c/LOOP.COM" "$work/loop.asm"
nasm -f bin -o "$work/c/NULL.COM" "$work/null.asm"
instructions=250003003

now() { date +%s.%N; }
seconds() { # command...
    t0=$(now); "$@" >/dev/null 2>&1 || true; t1=$(now)
    echo "$t1 - $t0" | bc -l
}

dosbox_run() { # PROGRAM
    printf '@echo off\r\n%s\r\nexit\r\n' "$1" > "$work/c/RUN.BAT"
    printf '[sdl]\noutput=surface\n[cpu]\ncore=dynamic\ncycles=max\n[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[autoexec]\nmount c %s\nc:\nRUN.BAT\nexit\n' "$work/c" > "$work/dosbox.conf"
    HOME="$work/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy dosbox -conf "$work/dosbox.conf" -noconsole
}

cat > "$work/nested.vlm" <<'VLM'
NB CPU-bound: nested counting loops around a multiplication and a watched-free store.
*i = 0 ; *j = 0 ; *s = 0 ;
for i = 1 to 3000 { for j = 1 to 3000 { s += i * j + (j >> 2) } }
FIN
VLM
"$build/src/velmor" "$work/nested.vlm" "$work/c/NESTED.COM" >/dev/null

velmor_null=$(seconds "$run" "$work/c/NULL.COM")
command -v dosbox >/dev/null 2>&1 && boot=$(seconds dosbox_run NULL.COM)
compare() { # NAME PROGRAM INSTRUCTIONS
    velmor=$(seconds "$run" --max-instructions 0 --timeout 0 "$work/c/$2")
    v_ips=$(echo "$3 / ($velmor - $velmor_null) / 1000000" | bc -l)
    printf '%s: %s instructions\n' "$1" "$3"
    printf '  velmor-run: %.3f s (null program %.3f s), %.0f M instructions/s\n' "$velmor" "$velmor_null" "$v_ips"
    if command -v dosbox >/dev/null 2>&1; then
        dosbox=$(seconds dosbox_run "$2")
        dosbox_net=$(echo "$dosbox - $boot" | bc -l)
        d_ips=$(echo "$3 / $dosbox_net / 1000000" | bc -l)
        printf '  dosbox:     %.3f s, boot %.3f s, net %.3f s, %.0f M instructions/s (dynamic core)\n' "$dosbox" "$boot" "$dosbox_net" "$d_ips"
        printf '  ratio:      %.1f x\n' "$(echo "$v_ips / $d_ips" | bc -l)"
    fi
}
compare "hand-written loop" LOOP.COM "$instructions"
nested=$("$run" --count --max-instructions 0 --timeout 0 "$work/c/NESTED.COM" 2>&1 >/dev/null | sed -n 's/^velmor-run: \([0-9]*\) instructions$/\1/p')
compare "compiled VELMOR loops" NESTED.COM "$nested"
