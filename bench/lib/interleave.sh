# shellcheck shell=bash
# Sourced by the bench scripts that compare two commands: the shell side of
# bench/common/interleave.hpp. A busy moment on the shared machine must hit ours and the baseline
# alike, so they run in small batches, one of each per round, in alternating order; the medians
# keep a preempted batch out of the row.
#
# interleave ROUNDS OURS BASE: OURS and BASE name shell functions that run one batch and print its
# rate per second. Prints
# "<median rate of ours> <median rate of the baseline> <median of the rounds' ratios>".
interleave() {
    local rounds=$1 ours=$2 base=$3 i a b
    local pairs=()
    for ((i = 0; i < rounds; i++)); do
        if ((i % 2 == 0)); then
            a=$($ours) && b=$($base) || return 1
        else
            b=$($base) && a=$($ours) || return 1
        fi
        pairs+=("$a $b")
    done
    printf '%s\n' "${pairs[@]}" | /usr/bin/python3 -c '
import statistics, sys
rows = [tuple(map(float, line.split())) for line in sys.stdin if line.strip()]
ours = statistics.median_low([a for a, _ in rows])
base = statistics.median_low([b for _, b in rows])
ratio = statistics.median_low([a / b for a, b in rows])
print(f"{ours:.1f} {base:.1f} {ratio:.2f}")
'
}
