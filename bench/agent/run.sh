#!/usr/bin/env bash
# Agent rows: "GetErrorCode" round trips over a new TLS connection each, against a baseline server
# that only does the same handshake and writes the same reply; and the agent's resident memory.
set -euo pipefail
build=$1
count=${BENCH_ROUNDTRIPS:-2000}
memcount=${BENCH_MEMORY_REQUESTS:-10000}
tool=$build/bench/agent/bench_tls_roundtrip
agent=$build/agent/brisel3
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0; sleep 0.05; done; return 1; }
rss_kb() { awk '/VmRSS/ {print $2}' /proc/$1/status; }

request='GET /?ExecMethod=GetErrorCode& HTTP/1.1\r\nHost: localhost\r\n\r\n'
reply='HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: * \r\nAccess-Control-AlloW-Methods: POST, GET, OPTIONS\r\nContent-Length: 8\r\nContent-Type: text/plain\r\n\r\n||0||0||'

aport=$(free_port)
BRISEL3_CONFIG_DIR=$work/config HOME=$work QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work \
    BRISEL3_RESOURCE_DIR=$build/lib/brisel3 "$agent" "$aport" 4 >/dev/null 2>&1 &
apid=$!
wait_port "$aport"
bport=$(free_port)
"$tool" server "$bport" "$work/config/cert.pem" "$work/config/key.pem" "$reply" &
wait_port "$bport"

"$tool" client "$aport" 50 "$request" >/dev/null # warm-up
"$tool" client "$bport" 50 "$request" >/dev/null
# shellcheck source=../lib/interleave.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/interleave.sh"
rounds=${BENCH_ROUNDS:-10}
batch=$(( count / rounds ))
agent_batch() { "$tool" client "$aport" "$batch" "$request"; }
baseline_batch() { "$tool" client "$bport" "$batch" "$request"; }
read -r ours base ratio < <(interleave "$rounds" agent_batch baseline_batch)
printf '| agent: GetErrorCode round trips/s, new TLS connection each | %s | %s (TLS-only server) | %s | >= 0.90 |\n' "$ours" "$base" "$ratio"

idle=$(rss_kb $apid)
"$tool" client "$aport" "$memcount" "$request" >/dev/null
after=$(rss_kb $apid)
growth=$(( after - idle ))
printf '| agent: resident memory idle -> after %d requests (KiB) | %s -> %s | | +%s KiB | <= +2048 KiB |\n' "$memcount" "$idle" "$after" "$growth"
