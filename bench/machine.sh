#!/bin/sh
# Emulated instructions per second: velmor-run against DOSBox's dynamic core on the same
# CPU-bound .COM programs (two hand-written register loops, and compiled VELMOR programs: three
# kernels and five that do what whole programs do), velmor-run both as it runs by default (hot
# code translated into the host's machine code where the host allows it) and with
# --no-translate, which must run the same number of instructions,
# then the whole run of an empty program and the peak memory of each run. DOSBox's time is its
# wall time minus that of an empty program (its boot); both run the instruction count that
# velmor-run reports. The programs are long enough that DOSBox runs each for seconds, past the
# first second in which it raises its speed.
# usage: bench/machine.sh [BUILD_DIR]    (default: build)
# Pin it to idle cores, so that both machines run on the same ones: taskset -c 5,6 bench/machine.sh
set -eu
build=${1:-build}
run="$build/machine/velmor-run"
velmor="$build/src/velmor"
[ -x "$run" ] && [ -x "$velmor" ] || { echo "no $run or $velmor; build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c" "$work/home"

# The register loops: 4000 times 50000 rounds of the instructions given, closed by dec cx
# and jnz; the second has bytes and words, a move and a carry.
register_loop() { # NAME INSTRUCTION...
    name=$1
    shift
    {
        printf 'org 0x100\n    mov dx, 4000\nouter:\n    mov cx, 50000\ninner:\n'
        for instruction in "$@"; do printf '    %s\n' "$instruction"; done
        printf '    dec cx\n    jnz inner\n    dec dx\n    jnz outer\n    int 0x20\n'
    } > "$work/$name.asm"
    nasm -f bin -o "$work/c/$(echo "$name" | tr a-z A-Z).COM" "$work/$name.asm"
}
register_loop loop "add ax, bx" "xor si, ax" "inc bx"
register_loop bytes "mov ax, si" "add al, bl" "adc ah, 3" "sub si, ax" "inc di"
printf 'org 0x100\nint 0x20\n' > "$work/null.asm"
nasm -f bin -o "$work/c/NULL.COM" "$work/null.asm"

cat > "$work/nested.vlm" <<'VLM'
NB CPU-bound: nested counting loops around a multiplication and a store.
*i = 0 ; *j = 0 ; *s = 0 ;
for i = 1 to 4500 { for j = 1 to 4500 { s += i * j + (j >> 2) } }
FIN
VLM
cat > "$work/arrays.vlm" <<'VLM'
NB Arrays and routine calls: a routine's result stored into an array and summed.
*a * 2000 = 0 ;
*i = 0 ; *k = 0 ; *s = 0 ;
*twice = { yield #0 + #0 } ;
for k = 1 to 6000 { for i = 0 to 999 { a[i + i] = call twice(i) + k ; s += a[i + i] } }
FIN
VLM
cat > "$work/prints.vlm" <<'VLM'
NB Printing: numbers turned into decimal strings and written to the console.
*i = 0 ;
for i = 1 to 30000 { print stu i, " ", str 0 - i, " ", sif i, EoL }
FIN
VLM
cat > "$work/sieve.vlm" <<'VLM'
NB A prime sieve, again and again: byte stores and loads in nested loops.
*limit = 8000 ;
*sieve * 8002 = 0 ;
*i = 0 ; *j = 0 ; *count = 0 ; *round = 0 ;
for round = 1 to 480 {
    for i = 0 to limit { sieve[i] BYTE = 0 } ;
    count = 0 ;
    for i = 2 to limit {
        if (sieve[i] & 255) = 0 then {
            count += 1 ;
            if i < 90 then { j = i * i ; while j <= limit { sieve[j] BYTE = 1 ; j += i } }
        }
    }
} ;
print stu count, " primes below ", stu limit, EoL
FIN
VLM
cat > "$work/recurse.vlm" <<'VLM'
NB Recursive routines: the Fibonacci numbers by their definition, a call for every term.
*fib = 0 ;
fib = { if #0 < 2 then yield #0 else yield call fib(#0 - 1) + call fib(#0 - 2) } ;
*r = 0 ; *k = 0 ;
for k = 1 to 200 { r = call fib(22) } ;
print stu r, EoL
FIN
VLM
cat > "$work/strings.vlm" <<'VLM'
NB String printing: literals and short numbers written line by line to the console.
*i = 0 ;
for i = 1 to 20000 { print "The quick brown fox jumps over the lazy dog, line ", stu i, EoL }
FIN
VLM
cat > "$work/trig.vlm" <<'VLM'
NB Fixed-point and trigonometry: sin and cos of every angle, scaled and combined in 8.8.
*a = 0 ; *k = 0 ; *x = 0 ; *y = 0 ; *s = 0 ;
for k = 1 to 12000 {
    for a = 0 to 255 {
        x = fix (100 / ((sin a) + 1000)) ;
        y = fix (100 / ((cos a) + 1000)) ;
        s += int (x *. 0.75 + (2.0 /. y) + (16.0 /. x) *. y)
    }
} ;
print stu s, EoL
FIN
VLM
cat > "$work/plot.vlm" <<'VLM'
NB Graphics plotting: every pixel of the 320 x 200 screen plotted, round after round.
*x = 0 ; *y = 0 ; *k = 0 ;
hgr ;
for k = 1 to 120 { for y = 0 to 199 { for x = 0 to 319 { hplot x, y, x + y + k } } } ;
text
FIN
VLM
for p in nested arrays prints sieve recurse strings trig plot; do
    "$velmor" "$work/$p.vlm" "$work/c/$(echo "$p" | tr a-z A-Z).COM" >/dev/null
done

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

have_dosbox=0
command -v dosbox >/dev/null 2>&1 && have_dosbox=1
[ $have_dosbox = 1 ] && boot=$(seconds dosbox_run NULL.COM)
peak_kb() { # program: velmor-run's peak resident memory
    /usr/bin/time -f %M "$run" --max-instructions 0 --timeout 0 "$work/c/$1" 2>&1 >/dev/null | tail -1
}

instructions_run() { # PROGRAM [OPTION]: the count velmor-run reports
    "$run" --count --max-instructions 0 --timeout 0 "$@" 2>&1 >/dev/null |
        sed -n 's/^velmor-run: \([0-9]*\) instructions$/\1/p'
}
# A cell of the table: millions of instructions a second, and the seconds they took.
rate() { # INSTRUCTIONS SECONDS
    printf '%.0f M/s (%.2f s)' "$(echo "$1 / $2 / 1000000" | bc -l)" "$2"
}

printf '| program | instructions | velmor-run | --no-translate | DOSBox | ratio | ratio, --no-translate | peak memory |\n|---|---|---|---|---|---|---|---|\n'
status=0
compare() { # NAME PROGRAM
    count=$(instructions_run "$work/c/$2")
    untranslated=$(instructions_run --no-translate "$work/c/$2")
    if [ "$count" != "$untranslated" ]; then
        echo "$2: $count instructions translated, $untranslated with --no-translate" >&2
        status=1
    fi
    velmor_s=$(seconds "$run" --max-instructions 0 --timeout 0 "$work/c/$2")
    plain_s=$(seconds "$run" --no-translate --max-instructions 0 --timeout 0 "$work/c/$2")
    d_col="-" ratio="-" plain_ratio="-"
    if [ $have_dosbox = 1 ]; then
        dosbox_s=$(echo "$(seconds dosbox_run "$2") - $boot" | bc -l)
        d_col=$(printf '%.0f M/s (%.1f s)' "$(echo "$count / $dosbox_s / 1000000" | bc -l)" "$dosbox_s")
        ratio=$(printf '%.2f ×' "$(echo "$dosbox_s / $velmor_s" | bc -l)")
        plain_ratio=$(printf '%.2f ×' "$(echo "$dosbox_s / $plain_s" | bc -l)")
    fi
    printf '| %s | %s | %s | %s | %s | %s | %s | %.1f MiB |\n' "$1" "$count" \
        "$(rate "$count" "$velmor_s")" "$(rate "$count" "$plain_s")" "$d_col" "$ratio" \
        "$plain_ratio" "$(echo "$(peak_kb "$2") / 1024" | bc -l)"
}
compare "hand-written register loop" LOOP.COM
compare "hand-written register loop, bytes and words" BYTES.COM
compare "VELMOR nested loops" NESTED.COM
compare "VELMOR arrays and routine calls" ARRAYS.COM
compare "VELMOR printing" PRINTS.COM
compare "VELMOR prime sieve" SIEVE.COM
compare "VELMOR recursive routines" RECURSE.COM
compare "VELMOR string printing" STRINGS.COM
compare "VELMOR fixed point and trigonometry" TRIG.COM
compare "VELMOR graphics plotting" PLOT.COM

# The whole run of an empty program, process start to exit.
if command -v hyperfine >/dev/null 2>&1; then
    hyperfine -N --warmup 20 --runs 300 --export-markdown "$work/null.md" \
        "$run $work/c/NULL.COM" >/dev/null 2>&1
    printf '\nempty program, whole run: %s\n' "$(sed -n 3p "$work/null.md" | cut -d'|' -f3 | sed 's/^ *//; s/ *$//') ms"
fi
printf 'empty program, peak memory: %.1f MiB\n' "$(echo "$(peak_kb NULL.COM) / 1024" | bc -l)"
exit $status
