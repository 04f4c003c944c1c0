#!/usr/bin/env bash
# PFX rows: the PFX library's PKCS#7 signature against OpenSSL's CMS_sign with the same 2048-bit key and
# data in one process; "SignPkcs7" round trips over HTTPS against "GetErrorCode" round trips; and
# "ChangePfxPasswd" over HTTPS against openssl's own re-encoding of the same file.
set -euo pipefail
build=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
count=${BENCH_PFX_SIGNATURES:-1000}
trips=${BENCH_PFX_ROUNDTRIPS:-500}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

bash "$root/tests/fixtures/pfx/make_pfx.sh" "$work/pfx" >/dev/null
password=$(cat "$work/pfx/password.txt")

read -r ours base ratio < <("$build/bench/pfx/bench_pfx_sign" "$build/lib/brisel3/libVELKLibPFX.so" \
    "$work/pfx/signer.pfx" "$password" "$count")
printf '| pfx: PKCS7Sign signatures/s, RSA 2048, 400 bytes | %s | %s (CMS_sign) | %s | >= 0.90 |\n' "$ours" "$base" "$ratio"

# shellcheck source=../lib/agent.sh
source "$root/bench/lib/agent.sh"
port=$(free_port)
start_agent "$work" "$build/lib/brisel3" "$port"
curl -sk "https://localhost:$port/" --data-urlencode "ExecMethod=QueryPfxInfo" --data-urlencode "P1=$work/pfx" \
    --data-urlencode "P2=signer.pfx" --data-urlencode "P3=$password" >/dev/null
[[ $(curl -sk "https://localhost:$port/?ExecMethod=GetErrorCode&") == "||0||0||" ]] || { echo "pfx bench: QueryPfxInfo failed" >&2; exit 1; }

tool=$build/bench/agent/bench_tls_roundtrip
sign='GET /?ExecMethod=SignPkcs7&P1=%E8%BD%89%E5%B8%B3%201%2C000%20NT%24 HTTP/1.1\r\nHost: localhost\r\n\r\n'
plain='GET /?ExecMethod=GetErrorCode& HTTP/1.1\r\nHost: localhost\r\n\r\n'
"$tool" client "$port" 20 "$sign" >/dev/null # warm-up
# shellcheck source=../lib/interleave.sh
source "$root/bench/lib/interleave.sh"
rounds=${BENCH_ROUNDS:-10}
sign_batch() { "$tool" client "$port" $(( trips / rounds )) "$sign"; }
plain_batch() { "$tool" client "$port" $(( trips / rounds )) "$plain"; }
read -r signs plains ratio < <(interleave "$rounds" sign_batch plain_batch)
printf '| agent: SignPkcs7 round trips/s over HTTPS, new TLS connection each | %s | %s (GetErrorCode) | %s | |\n' "$signs" "$plains" "$ratio"

# Password changes: the agent's whole "ChangePfxPasswd" (read, decode, re-encode, synced write-back and
# rename) over HTTPS against openssl's own decode and re-encode of the same file into a new file.
changes=${BENCH_PFX_CHANGES:-20}
cp "$work/pfx/signer.pfx" "$work/change.pfx"
passwords=("$password" "bench-Other1")
export BENCH_OLD=$password BENCH_NEW=bench-Other1
change_rounds=4
# An even number per batch, so that each batch starts with the file under the first password (the
# batches run in subshells).
per_round=$(( changes / change_rounds / 2 * 2 ))
(( per_round >= 2 )) || per_round=2
rate() { awk -v n="$per_round" -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", n / (b - a) }'; }
change_batch() {
    local start i
    start=$(date +%s.%N)
    for ((i = 0; i < per_round; i++)); do
        curl -sk "https://localhost:$port/" --data-urlencode "ExecMethod=ChangePfxPasswd" --data-urlencode "P1=$work" \
            --data-urlencode "P2=change.pfx" --data-urlencode "P3=${passwords[i % 2]}" \
            --data-urlencode "P4=${passwords[(i + 1) % 2]}" >/dev/null
    done
    rate "$start"
    [[ $(curl -sk "https://localhost:$port/?ExecMethod=GetErrorCode&") == "||0||0||" ]] || { echo "pfx bench: ChangePfxPasswd failed" >&2; return 1; }
}
openssl_batch() {
    local start i
    start=$(date +%s.%N)
    for ((i = 0; i < per_round; i++)); do
        openssl pkcs12 -in "$work/pfx/signer.pfx" -passin env:BENCH_OLD -nodes -out "$work/plain.pem" 2>/dev/null
        openssl pkcs12 -export -in "$work/plain.pem" -passout env:BENCH_NEW -out "$work/openssl.pfx"
    done
    rate "$start"
}
read -r ours base ratio < <(interleave "$change_rounds" change_batch openssl_batch)
printf '| agent: ChangePfxPasswd changes/s over HTTPS, synced write-back | %s | %s (openssl pkcs12 in + export) | %s | |\n' "$ours" "$base" "$ratio"
