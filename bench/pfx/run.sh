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

read -r ours base < <("$build/bench/pfx/bench_pfx_sign" "$build/lib/brisel3/libVELKLibPFX.so" \
    "$work/pfx/signer.pfx" "$password" "$count")
ratio=$(awk -v a="$ours" -v b="$base" 'BEGIN { printf "%.2f", a / b }')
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
signs=$("$tool" client "$port" "$trips" "$sign")
plains=$("$tool" client "$port" "$trips" "$plain")
ratio=$(awk -v a="$signs" -v b="$plains" 'BEGIN { printf "%.2f", a / b }')
printf '| agent: SignPkcs7 round trips/s over HTTPS, new TLS connection each | %s | %s (GetErrorCode) | %s | |\n' "$signs" "$plains" "$ratio"

# Password changes: the agent's whole "ChangePfxPasswd" (read, decode, re-encode, synced write-back and
# rename) over HTTPS against openssl's own decode and re-encode of the same file into a new file.
changes=${BENCH_PFX_CHANGES:-20}
cp "$work/pfx/signer.pfx" "$work/change.pfx"
passwords=("$password" "bench-Other1")
start=$(date +%s.%N)
for ((i = 0; i < changes; i++)); do
    curl -sk "https://localhost:$port/" --data-urlencode "ExecMethod=ChangePfxPasswd" --data-urlencode "P1=$work" \
        --data-urlencode "P2=change.pfx" --data-urlencode "P3=${passwords[i % 2]}" \
        --data-urlencode "P4=${passwords[(i + 1) % 2]}" >/dev/null
done
end=$(date +%s.%N)
[[ $(curl -sk "https://localhost:$port/?ExecMethod=GetErrorCode&") == "||0||0||" ]] || { echo "pfx bench: ChangePfxPasswd failed" >&2; exit 1; }
ours=$(awk -v n="$changes" -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", n / (b - a) }')
export BENCH_OLD=$password BENCH_NEW=bench-Other1
start=$(date +%s.%N)
for ((i = 0; i < changes; i++)); do
    openssl pkcs12 -in "$work/pfx/signer.pfx" -passin env:BENCH_OLD -nodes -out "$work/plain.pem" 2>/dev/null
    openssl pkcs12 -export -in "$work/plain.pem" -passout env:BENCH_NEW -out "$work/openssl.pfx"
done
end=$(date +%s.%N)
base=$(awk -v n="$changes" -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", n / (b - a) }')
ratio=$(awk -v a="$ours" -v b="$base" 'BEGIN { printf "%.2f", a / b }')
printf '| agent: ChangePfxPasswd changes/s over HTTPS, synced write-back | %s | %s (openssl pkcs12 in + export) | %s | |\n' "$ours" "$base" "$ratio"
