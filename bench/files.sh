#!/bin/sh
# Byte-at-a-time file traffic in velmor-run: a program that reads a 176 KiB file one byte per
# DOS call, and one that writes as many bytes one at a time. Prints the wall time of each and,
# when strace is installed, the host read and write calls it made.
# usage: bench/files.sh [BUILD_DIR]    (default: build)
set -eu
build=${1:-build}
run="$build/machine/velmor-run"
[ -x "$run" ] || { echo "no $run; build velmor-run first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# AH=0x3F (read) or 0x40 (write), one byte at a time, 180590 times or until the end.
for op in read write; do
    if [ $op = read ]; then open='mov ax, 0x3D00'; fn=0x3F; else open='mov ah, 0x3C'; fn=0x40; fi
    cat > "$work/$op.asm" <<ASM
org 0x100
    $open
    xor cx, cx
    mov dx, name
    int 0x21
    mov bx, ax
    mov si, 180590 / 10
outer:
    mov di, 10
inner:
    mov ah, $fn
    mov cx, 1
    mov dx, one
    int 0x21
    or ax, ax
    jz done
    dec di
    jnz inner
    dec si
    jnz outer
done:
    int 0x20
name: db 'BIG.DAT', 0
one: db 'x'
ASM
    nasm -f bin -o "$work/$op.com" "$work/$op.asm"
done
head -c 180590 /dev/urandom > "$work/BIG.DAT"

for op in read write; do
    t0=$(date +%s.%N)
    "$run" --dir "$work" "$work/$op.com"
    t1=$(date +%s.%N)
    printf '%s 180590 bytes one at a time: %.3f s' "$op" "$(echo "$t1 - $t0" | bc -l)"
    if command -v strace >/dev/null 2>&1; then
        calls=$(strace -f -c -e trace=read,pread64,write,pwrite64 "$run" --dir "$work" "$work/$op.com" 2>&1 >/dev/null |
            awk '$NF ~ /^(read|pread64|write|pwrite64)$/ {n += $4} END {print n + 0}')
        printf ', %s host read and write calls (the loader'"'"'s included)' "$calls"
    fi
    echo
done
