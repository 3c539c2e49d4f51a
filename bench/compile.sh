#!/usr/bin/env bash
# Compile speed, and the time to run the examples.
#
#   bench/compile.sh [BUILD_DIR]        (default: build; needs hyperfine, tcc, python3)
#
# 1. Generates the largest program that still fits the compiler's code and data areas
#    (bench/gen_large.py --fit) and an equivalent C program, then measures, in one hyperfine
#    run, the whole-process wall time of `cat` of the source (the floor: starting a process
#    and reading the file), of `velmor` compiling it, and of `tcc` compiling the C program
#    (to an object file, and to a linked program); and `cat` and `velmor` on programs of
#    about 1 KB and 5 KB. Peak memory (maximum resident set) comes from GNU time, the largest
#    of several runs. The in-process figures come from bench/compile_benchmark.cpp.
# 2. Times the ways of replacing an existing output file (bench/output_ways.cpp): velmor's
#    (a new file swapped in), the others a compiler could take, and none, the floor.
# 3. Compiles every example and times `velmor-run` running it, with the keys and input files
#    the example test gives it.
#
# Prints the machine it ran on and Markdown tables with the ratios. Nothing here is a test.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
velmor="$build/src/velmor"
velmor_run="$build/machine/velmor-run"
output_ways="$build/bench/output_ways"
for tool in hyperfine tcc python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install hyperfine tcc time python3)" >&2; exit 1; }
done
for bin in "$velmor" "$velmor_run" "$output_ways"; do
    [ -x "$bin" ] || { echo "missing: $bin (build first: cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "## Machine"
echo
pinned=""
[ "$(nproc)" -lt "$(nproc --all)" ] && pinned=" (this run on $(nproc) of them)"
echo "- CPU: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc --all) logical CPUs$pinned"
echo "- Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- Kernel: $(uname -sr); $(hyperfine --version); $(tcc -v 2>&1 | head -1)"
echo "- Build: $(grep -m1 '^CMAKE_BUILD_TYPE:' "$build/CMakeCache.txt" | cut -d= -f2) ($(grep -m1 '^CMAKE_CXX_COMPILER:' "$build/CMakeCache.txt" | cut -d= -f2))"
echo

groups="$(python3 "$root/bench/gen_large.py" --fit "$velmor" large.vlm large.c)"
"$velmor" large.vlm large.com >velmor.out
image="$(sed -n "s/^Success, \([0-9]*\) bytes.*/\1/p" velmor.out)"
[ -n "$image" ] || { cat velmor.out >&2; exit 1; }
# About 1 KB and 5 KB of source, in the same style.
python3 "$root/bench/gen_large.py" 3 small.vlm small.c
python3 "$root/bench/gen_large.py" 16 medium.vlm medium.c
# The outputs exist already, as they do when a program is rebuilt.
for p in small medium; do "$velmor" $p.vlm $p.com >/dev/null; done

# Whole-process wall time, all in one run, with no shell in between.
hyperfine -N --warmup 50 --runs 500 --export-json compile.json \
    -n "cat 1k" "cat small.vlm" -n "velmor 1k" "$velmor small.vlm small.com" \
    -n "cat 5k" "cat medium.vlm" -n "velmor 5k" "$velmor medium.vlm medium.com" \
    -n cat "cat large.vlm" \
    -n velmor "$velmor large.vlm large.com" \
    -n "tcc -c" "tcc -c large.c -o large.o" \
    -n "tcc" "tcc large.c -o large" >hyperfine.txt

# Peak resident memory in KiB: the largest of 20 runs.
peak() {
    local most=0 kib
    for _ in $(seq 20); do
        kib="$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1)"
        [ "$kib" -gt "$most" ] && most="$kib"
    done
    echo "$most"
}
{
    echo "cat $(peak cat large.vlm)"
    echo "velmor $(peak "$velmor" large.vlm large.com)"
    echo "tcc -c $(peak tcc -c large.c -o large.o)"
    echo "tcc $(peak tcc large.c -o large)"
} >memory.txt

echo "## Compile speed"
echo
echo "The largest program that fits the areas: $groups groups of statements, $(wc -c <large.vlm) bytes of"
echo "VELMOR source (lines: $(wc -l <large.vlm)) compiled to a $image-byte image; the C program is $(wc -c <large.c) bytes."
echo "Medians of 500 runs each, all in one hyperfine run."
echo
python3 - compile.json memory.txt "$(wc -c <small.vlm)" "$(wc -c <medium.vlm)" <<'EOF'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
memory = {}
for line in open(sys.argv[2]):
    name, kib = line.rsplit(" ", 1)
    memory[name] = int(kib)
ms = lambda name: runs[name]["median"] * 1e3
floor = ms("cat")
print("| command | wall time (median) | × cat | peak memory |")
print("|---|---|---|---|")
for name in ["cat", "velmor", "tcc -c", "tcc"]:
    print(f"| {name} | {ms(name):.3f} ms | {ms(name) / floor:.2f} | {memory[name] / 1024:.1f} MiB |")
print()
print("| source | cat | velmor | velmor / cat | target |")
print("|---|---|---|---|---|")
for label, cat, velmor, target in [(f"{sys.argv[3]} bytes", "cat 1k", "velmor 1k", "1.0"),
                                   (f"{sys.argv[4]} bytes", "cat 5k", "velmor 5k", "1.0"),
                                   ("the largest", "cat", "velmor", "1.2")]:
    print(f"| {label} | {ms(cat):.3f} ms | {ms(velmor):.3f} ms | {ms(velmor) / ms(cat):.2f} "
          f"| at most {target} |")
v = ms("velmor")
print()
print(f"velmor / cat = {v / floor:.2f} on the largest program (target: at most 1.2); "
      f"tcc -c / velmor = {ms('tcc -c') / v:.2f} (target: at least 3); "
      f"peak memory {memory['velmor'] / 1024:.1f} MiB (target: at most 1.5).")
EOF
echo

# The ways of replacing an existing output of the large program's size, each a whole process.
ways=(none exchange rename truncate overwrite recreate)
commands=()
for way in "${ways[@]}"; do
    "$output_ways" "$way" "$way.com" "$image"
    commands+=(-n "$way" "$output_ways $way $way.com $image")
done
hyperfine -N --warmup 50 --runs 500 --export-json ways.json "${commands[@]}" >ways.txt

echo "## Replacing the output"
echo
echo "A $image-byte file replaced by as many new bytes, by bench/output_ways.cpp (static, like"
echo "velmor); medians of 500 runs each, in one hyperfine run."
echo
python3 - ways.json <<'EOF2'
import json, sys
runs = {r["command"]: r["median"] * 1e6 for r in json.load(open(sys.argv[1]))["results"]}
safe = {"exchange": "yes: velmor's way", "rename": "yes"}
print("| way | wall time (median) | beyond starting the process | old file kept if a write fails |")
print("|---|---|---|---|")
for way, us in runs.items():
    extra = "" if way == "none" else f"{us - runs['none']:+.0f} µs"
    print(f"| {way} | {us:.0f} µs | {extra} | {safe.get(way, '' if way == 'none' else 'no')} |")
EOF2
echo

# The examples, with the keys and inputs that tests/compiler/examples_test.cpp gives them.
declare -A keys=([sine]="k" [keys]="wwddddaxq")
mkdir files
cp "$root/examples/words.txt" files/
commands=()
for source in "$root"/examples/*.vlm; do
    name="$(basename "$source" .vlm)"
    "$velmor" "$source" "$name.com" >/dev/null
    run="$velmor_run --dir files"
    [ -n "${keys[$name]:-}" ] && run+=" --keys ${keys[$name]}"
    commands+=(-n "$name" "$run $name.com")
done
hyperfine -N --warmup 5 --runs 50 --export-json examples.json "${commands[@]}" >examples.txt

echo "## Running the examples in velmor-run"
echo
python3 - examples.json <<'EOF'
import json, sys
print("| example | wall time (mean ± σ) |")
print("|---|---|")
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"| {r['command']} | {r['mean'] * 1e3:.2f} ± {r['stddev'] * 1e3:.2f} ms |")
EOF
echo
echo "Reproduce: bench/compile.sh $( [ "$build" = "$root/build" ] || echo "$build" )"
