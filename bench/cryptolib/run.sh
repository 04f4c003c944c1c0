#!/usr/bin/env bash
# Runs the card library benchmarks and prints each row next to its reference, measured in the
# same run. The build folder is $1, else $BRISEL3_BUILD_DIR, else build/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-${BRISEL3_BUILD_DIR:-$root/build}}
bench=$build/bench/cryptolib/cryptolib_bench
if [[ ! -x $bench ]]; then
    echo "bench/cryptolib/run: $bench is not built (cmake --build $build --target cryptolib_bench)" >&2
    exit 1
fi
"$bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=json \
    | /usr/bin/python3 "$root/bench/cryptolib/table.py"
