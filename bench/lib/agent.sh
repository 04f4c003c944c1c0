# Sourced by the bench scripts that run the agent; $build must name the build folder.

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0; sleep 0.05; done; return 1; }

# start_agent WORK RESOURCE_DIR PORT: the agent in variant 4 (no gate) as a background job of the
# calling shell, its home and config under WORK; returns once it listens.
start_agent() {
    BRISEL3_CONFIG_DIR=$1/config HOME=$1 QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$1 \
        BRISEL3_RESOURCE_DIR=$2 "$build/agent/brisel3" "$3" 4 >/dev/null 2>&1 &
    wait_port "$3"
}
