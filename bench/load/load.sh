#!/usr/bin/env bash
# Starts the built agent (variant 4) on a free port, warms it up, then runs bench_load_client with
# CLIENTS parallel clients of REQUESTS requests each while sampling the agent's resident memory and
# open descriptors; prints the figures (or, with "row", one row of bench/run's table).
#
#   bench/load/load.sh BUILD_DIR CLIENTS REQUESTS [row]
#
# Held when every request sent completely got its complete reply, the agent is alive, its open
# descriptors are back to where they were and its memory grew by at most BRISEL3_LOAD_RSS_KIB
# (default 4096 KiB); the exit status is 1 otherwise.
set -euo pipefail
build=$1 clients=$2 requests=$3 mode=${4:-report}
limit=${BRISEL3_LOAD_RSS_KIB:-4096}
tool=$build/bench/load/bench_load_client
agent=$build/agent/brisel3
work=$(mktemp -d)
apid=
cleanup() {
    [[ -z $apid ]] || kill "$apid" 2>/dev/null || true
    [[ -z $apid ]] || wait "$apid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0; sleep 0.05; done; return 1; }
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$apid/status" 2>/dev/null || echo 0; }
fds() { find "/proc/$apid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }

port=$(free_port)
BRISEL3_CONFIG_DIR=$work/config HOME=$work QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work \
    BRISEL3_RESOURCE_DIR=$build/lib/brisel3 "$agent" "$port" 4 >"$work/agent.out" 2>&1 &
apid=$!
wait_port "$port"
echo "not a PKCS#12 file" >"$work/bad.pfx"
"$tool" "$port" 4 50 "$work" >/dev/null || true # warm-up: every method once and more
sleep 0.5
rss0=$(rss_kb) fd0=$(fds)

( peak_rss=$rss0 peak_fd=$fd0
  while [[ ! -e $work/done ]]; do
      r=$(rss_kb) r=${r:-0} f=$(fds)
      ((r > peak_rss)) && peak_rss=$r
      ((f > peak_fd)) && peak_fd=$f
      echo "$peak_rss $peak_fd" >"$work/peak"
      sleep 0.2
  done ) &
sampler=$!
set +e
figures=$("$tool" "$port" "$clients" "$requests" "$work")
client_status=$?
set -e
touch "$work/done"
wait "$sampler" || true
sleep 1 # the last connections close
alive=yes
rss1=0 fd1=0
if kill -0 "$apid" 2>/dev/null; then
    rss1=$(rss_kb) fd1=$(fds)
else
    set +e
    wait "$apid"
    status=$?
    set -e
    apid=
    alive="no, exited with status $status$( ((status > 128)) && echo " (signal $((status - 128)))")"
fi
read -r peak_rss peak_fd <"$work/peak" || { peak_rss=$rss0; peak_fd=$fd0; }

held=yes
((client_status == 0)) || held=no
[[ $alive == yes ]] || held=no
growth=$((rss1 - rss0))
((fd1 == fd0)) || held=no
((growth <= limit)) || held=no

get() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $figures"; }
if [[ $mode == row ]]; then
    printf '| agent: load, %s clients x %s requests mixed (replied/sent, req/s, RSS KiB, fds) | %s/%s, %s/s, %s -> %s, %s -> %s | | | all replied, fds flat, RSS <= +%s KiB: %s |\n' \
        "$clients" "$requests" "$(get replied)" "$(get sent)" "$(get per_second)" "$rss0" "$rss1" "$fd0" "$fd1" "$limit" "$held"
else
    echo "load: $clients clients x $requests requests, agent variant 4 on port $port"
    echo "client: $figures"
    echo "agent resident memory KiB: $rss0 before, $peak_rss peak, $rss1 after (growth $growth, limit $limit)"
    echo "agent open descriptors: $fd0 before, $peak_fd peak, $fd1 after"
    echo "agent alive: $alive"
[[ $alive == yes ]] || tail -5 "$work/agent.out" | sed 's/^/agent: /' 
    echo "held: $held"
fi
[[ $held == yes ]]
