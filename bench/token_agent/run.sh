#!/usr/bin/env bash
# Agent card rows: a page's "SignPKCS7" over HTTPS (new TLS connection each) on a SoftHSM2 token
# behind the HiCOS module name against bare C_Sign plus one TLS round trip to a handshake-only
# server with the agent's own certificate and key; and the page's pair with "GetPKCS7Data" against
# C_Sign plus two round trips; interleaved in one run.
set -euo pipefail
build=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export USER_PIN=${USER_PIN:-246810}

conf=$("$root/tests/e2e/token_agent/make_bank_token.sh" "$work/token" "$build/lib/brisel3")
export SOFTHSM2_CONF=$conf

# shellcheck source=../lib/agent.sh
source "$root/bench/lib/agent.sh"
port=$(free_port)
start_agent "$work" "$work/token/resources" "$port"

call() { curl -sk "https://localhost:$port/" --data-urlencode "ExecMethod=$1" "${@:2}"; }
printf '%s' "$USER_PIN" >"$work/pin"
call SetTokenType --data-urlencode P1=2 >/dev/null
call GetCardStatus >/dev/null
call Login --data-urlencode "P1@$work/pin" >/dev/null
rm -f "$work/pin"
[[ $(call SelectCert --data-urlencode P1=1) == "||0||0||" ]] || { echo "token_agent bench: no certificate selected" >&2; exit 1; }

bport=$(free_port)
"$build/bench/agent/bench_tls_roundtrip" server "$bport" "$work/config/cert.pem" "$work/config/key.pem" \
    'HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n||0||0||' &
wait_port "$bport"
"$build/bench/token_agent/bench_card_roundtrip" "$port" "$bport" /usr/lib/softhsm/libsofthsm2.so \
    "${BENCH_CARD_ROUNDS:-5}"
