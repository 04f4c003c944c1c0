#!/usr/bin/env bash
# Load row: parallel clients with mixed methods against the agent (scripts/load runs the full
# 50 x 1,000; the table takes a shorter run, BENCH_LOAD_CLIENTS x BENCH_LOAD_REQUESTS).
set -euo pipefail
build=$1
bash "$(dirname "${BASH_SOURCE[0]}")/load.sh" "$build" "${BENCH_LOAD_CLIENTS:-50}" "${BENCH_LOAD_REQUESTS:-100}" row || true
