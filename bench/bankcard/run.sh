#!/usr/bin/env bash
# Bank card row: VERIFY round trips through SolvaneCARDJNI against a bare SCardTransmit of the same
# APDU to the same virtual card through pcscd and vpcd, in the same run.
set -euo pipefail
build=$1
count=${BENCH_VERIFY_ROUNDTRIPS:-2000}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
fixtures=$root/tests/fixtures/virtual_bankcard
work=$(mktemp -d)
state=$work/pcscd.state
cleanup() {
    [[ -n ${card_pid:-} ]] && kill "$card_pid" 2>/dev/null
    "$fixtures/pcscd_stop.sh" "$state"
    rm -rf "$work"
}
trap cleanup EXIT

"$fixtures/pcscd_start.sh" "$state"
/usr/bin/python3 "$fixtures/virtual_bankcard.py" --control "$work/card.sock" >/dev/null &
card_pid=$!
PYTHONPATH=$fixtures /usr/bin/python3 -c 'import pcsc_wait; pcsc_wait.wait_card("Virtual PCD 00 00", True)'

tool=$build/bench/bankcard/bench_verify_roundtrip
"$tool" "$build/lib/brisel3/SolvaneCARDJNI.so" "Virtual PCD 00 00" 100 >/dev/null # warm-up
read -r ours base ratio < <("$tool" "$build/lib/brisel3/SolvaneCARDJNI.so" "Virtual PCD 00 00" "$count")
printf '| bank card: VERIFY round trips/s through SolvaneCARDJNI | %s | %s (bare SCardTransmit) | %s | >= 0.95 |\n' "$ours" "$base" "$ratio"
