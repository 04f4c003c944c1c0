#!/usr/bin/env bash
# scripts/check-secrets finds a test secret in a CTest log and in a kept agent log, as text and in
# hex, and a short PIN only as a whole number; it passes logs without any, and never prints what
# it found.
set -euo pipefail
check=${1:?usage: check_secrets_test.sh SCRIPTS/check-secrets}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

case_dir() { # name, then the lines of the log
    local dir=$work/$1
    shift
    mkdir -p "$dir/Testing/Temporary" "$dir/test-logs/agent-1"
    printf '%s\n' "$@" >"$dir/Testing/Temporary/LastTest.log"
    : >"$dir/test-logs/agent-1/stderr"
    echo "$dir"
}

clean=$(case_dir clean "serial 8860012345678901 verified" "port 12345 and 123456789" "||0||0||")
"$check" "$clean" >"$work/out" || fail "a clean log was refused: $(cat "$work/out")"

for line in "password pfx-Secret1 here" "pin=1234;" "key 7066782D53656372657431 dumped" \
    "marker |BRISEL3-SITE-AUTHEN-OK| seen"; do
    dir=$(case_dir found "start" "$line")
    if "$check" "$dir" >"$work/out"; then
        fail "a log holding a secret passed"
    fi
    grep -q "LastTest.log:2 holds the secret" "$work/out" || fail "no place given: $(cat "$work/out")"
    ! grep -q -e "pfx-Secret1" -e "1234;" -e "AUTHEN-OK" "$work/out" || fail "the secret was printed"
done

agent=$(case_dir agent "clean")
echo "login with 123456" >"$agent/test-logs/agent-1/stderr"
"$check" "$agent" >"$work/out" && fail "an agent log holding a PIN passed"
grep -q "test-logs/agent-1/stderr:1" "$work/out" || fail "the agent log was not named"

"$check" "$work/nothing" >/dev/null && fail "an empty build folder passed"
echo "check-secrets: all cases hold"
