#!/usr/bin/env bash
# Starts scripts/serve-example on a free loopback port, waits until it
# answers, runs the given command with FORMGATE_BASE_URL set to the server's
# address and FORMGATE_DOCROOT to its document folder, and always stops the
# server again. The server is lighttpd unless --server says otherwise (auto
# lets serve-example choose); --fastcgi serves the example as a FastCGI
# responder. The files of BUILD_DIR/tests/e2e/www (test CGI programs) are
# served too.
#
#   tests/e2e/with-server.sh [--server auto|python] [--fastcgi] BUILD_DIR COMMAND [ARG...]
#
# Exits 77 (the tests' skip code) when the server or curl is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=skip.sh
. "$here/skip.sh"
root=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/common.sh
. "$root/scripts/common.sh"
server=lighttpd
if [[ ${1-} == --server ]]; then
    server=${2:?--server needs auto, lighttpd or python}
    shift 2
fi
mode=()
if [[ ${1-} == --fastcgi ]]; then
    mode=(--fastcgi)
    shift
fi
build=$(cd "${1:?build folder}" && pwd)
shift

for tool in curl python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
if [[ $server == lighttpd ]] && ! formgate_find_lighttpd >/dev/null; then
    skip "lighttpd is not installed (neither on PATH nor in /usr/sbin)"
fi
# Python 3.13 dropped the CGI handler that serve-example's python server uses.
if [[ $server == python ]] &&
    ! python3 -W ignore -c 'from http.server import CGIHTTPRequestHandler' 2>/dev/null; then
    skip "$(command -v python3) has no CGI handler"
fi

free_port() {
    python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

pid=
port=
stop_server() {
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        wait "$pid" 2>/dev/null || true
    fi
    pid=
}
trap 'stop_server; [[ -n $port ]] && rm -rf "$build/serve-example/$port"' EXIT
trap 'exit 130' INT TERM

# Another process may take the free port before the server binds it; then
# the server exits and a new port is tried. Both loops are bounded.
for attempt in 1 2 3 4 5; do
    port=$(free_port)
    "$root/scripts/serve-example" --server "$server" ${mode[@]+"${mode[@]}"} --port "$port" \
        --build-dir "$build" --no-build --extra "$build/tests/e2e/www" &
    pid=$!
    for _ in $(seq 100); do
        # The server that answers must be this one, still running: another
        # that took the port would answer from another folder.
        if curl -sf --max-time 5 -o /dev/null "http://127.0.0.1:$port/form.html" &&
            kill -0 "$pid" 2>/dev/null; then
            break 2
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "server on port $port did not come up (attempt $attempt)" >&2
    cat "$build/serve-example/$port/error.log" >&2 2>/dev/null || true
    stop_server
done
if [[ -z $pid ]]; then
    echo "no server could be started" >&2
    exit 1
fi

export FORMGATE_BASE_URL=http://127.0.0.1:$port
export FORMGATE_DOCROOT=$build/serve-example/$port/www
export FORMGATE_SERVER=$server

# The responder processes lighttpd started for echo_form, and how often they
# have waited for a request: the same processes must answer the command's
# requests, and no other program.
responders() { pgrep -P "$pid" -x echo_form | sort | tr '\n' ' '; }
waits() {
    local p sum=0
    for p in $(responders); do
        sum=$((sum + $(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "/proc/$p/status")))
    done
    echo "$sum"
}
if ((${#mode[@]})); then
    for _ in $(seq 50); do
        [[ -n $(responders) ]] && break
        sleep 0.1
    done
    before=$(responders)
    waits_before=$(waits)
fi

set +e
"$@"
rc=$?
set -e
if ((${#mode[@]})) && ((rc == 0)); then
    after=$(responders)
    if [[ -z $before || $after != "$before" ]]; then
        echo "FAIL: the FastCGI responders were [$before] and are [$after]" >&2
        rc=1
    elif (($(waits) <= waits_before)); then
        echo "FAIL: the FastCGI responders [$before] answered no request" >&2
        rc=1
    else
        echo "ok: the FastCGI responders [$before] answered the requests"
    fi
fi
if ((rc != 0 && rc != 77)); then
    echo "--- server error log" >&2
    cat "$build/serve-example/$port/error.log" >&2 2>/dev/null || true
fi
exit "$rc"
