#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given number of seconds (default
# 60), seeded with the examples and the regression inputs. A crash, leak or timeout fails the
# run; the input that caused it is left in build-fuzz/findings/ for the regression tests.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELMOR_WERROR=ON -DVELMOR_FUZZ=ON -DVELMOR_TESTS=OFF -DVELMOR_WEB=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target compile_fuzzer machine_fuzzer cpu_fuzzer map_fuzzer lsp_fuzzer
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
mkdir -p build-fuzz/findings build-fuzz/corpus/compile build-fuzz/corpus/machine build-fuzz/corpus/cpu build-fuzz/corpus/map build-fuzz/corpus/lsp
cp examples/*.vlm fuzz/regressions/compile/* build-fuzz/corpus/compile/ 2>/dev/null || true
cp fuzz/regressions/machine/* build-fuzz/corpus/machine/ 2>/dev/null || true
cp fuzz/regressions/cpu/* build-fuzz/corpus/cpu/ 2>/dev/null || true
cp fuzz/regressions/map/* tests/programs/*.expect build-fuzz/corpus/map/ 2>/dev/null || true
cp examples/*.vlm build-fuzz/corpus/lsp/ 2>/dev/null || true
for target in compile machine cpu map lsp; do
  echo "fuzzing the $target for ${seconds}s"
  extra=
  [ "$target" = machine ] && extra=-dict=fuzz/machine.dict
  # A compilation needs little memory whatever its input: a large allocation is a finding.
  [ "$target" = compile ] && extra=-malloc_limit_mb=64
  # A source's requests are many: a long input takes long, though not too long.
  [ "$target" = lsp ] && extra=-max_len=2048
  build-fuzz/fuzz/${target}_fuzzer -max_total_time="$seconds" -max_len=8192 -timeout=20 $extra \
    -rss_limit_mb=4096 -artifact_prefix=build-fuzz/findings/ -print_final_stats=1 \
    build-fuzz/corpus/$target 2>&1 | grep -E '^(#|Done|stat::number_of_executed_units|==)|ERROR|SUMMARY' | tail -5
  test "${PIPESTATUS[0]}" -eq 0
done
