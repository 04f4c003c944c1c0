#!/usr/bin/env bash
# Agent card row: a page's "SignPKCS7" then "GetPKCS7Data" over HTTPS (new TLS connection each) on a
# SoftHSM2 token behind the HiCOS module name, against bare C_Sign plus one TLS round trip to a
# handshake-only server with the agent's own certificate and key, interleaved in one run.
set -euo pipefail
build=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export USER_PIN=${USER_PIN:-246810}

conf=$("$root/tests/e2e/token_agent/make_bank_token.sh" "$work/token" "$build/lib/brisel3")
export SOFTHSM2_CONF=$conf

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0; sleep 0.05; done; return 1; }
port=$(free_port)
BRISEL3_CONFIG_DIR=$work/config HOME=$work QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work \
    BRISEL3_RESOURCE_DIR=$work/token/resources "$build/agent/brisel3" "$port" 4 >/dev/null 2>&1 &
wait_port "$port"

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
