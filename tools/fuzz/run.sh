#!/bin/sh
# Fuzzes the parsers: builds the fuzz targets with clang (address and
# undefined-behaviour sanitizers) and runs each for SECONDS (default 4),
# seeded from its corpus tools/fuzz/corpus/NAME. New inputs go to
# BUILD/corpus/NAME, a crashing input to BUILD/findings/NAME/, the output
# to BUILD/NAME.log; BUILD is $TAVO_FUZZ_BUILD or build-fuzz/.
#   sh tools/fuzz/run.sh                  # a short run of every target
#   sh tools/fuzz/run.sh 600 kv_grammar   # ten minutes of one
# Exits non-zero when a target found a fault.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-4}
[ $# -gt 0 ] && shift
build=${TAVO_FUZZ_BUILD:-$root/build-fuzz}

launch=""
if command -v ccache >/dev/null 2>&1; then
    launch="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S "$root/tools/fuzz" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $launch >/dev/null
cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }

targets="$*"
[ -n "$targets" ] || targets=$(cat "$build/targets.txt")
status=0
for t in $targets; do
    mkdir -p "$build/corpus/$t" "$build/findings/$t"
    if "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$t/" "$build/corpus/$t" "$root/tools/fuzz/corpus/$t" \
        >"$build/$t.log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log")
        echo "fuzz: $t: ${runs:-?} inputs in $seconds s, no fault"
    else
        echo "fuzz: $t FOUND A FAULT (input in $build/findings/$t/):"
        tail -n 60 "$build/$t.log"
        status=1
    fi
done
exit $status
