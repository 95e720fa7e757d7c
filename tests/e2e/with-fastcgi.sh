#!/usr/bin/env bash
# Serves a FastCGI responder on free loopback ports, runs the given command
# against it and always stops everything it started again.
#
#   tests/e2e/with-fastcgi.sh lighttpd|nginx|listen BUILD_DIR RESPONDER COMMAND [ARG...]
#
# lighttpd: mod_fastcgi starts one responder process itself (bin-path) on a
#   unix socket.
# nginx: spawn-fcgi starts three responders, each on a loopback port of its
#   own, and nginx hands requests to them through one upstream. nginx runs as
#   the user who runs the test, with its configuration, pid file, logs and
#   temporary files in the build folder.
# listen: no web server; one responder opens a unix socket itself
#   (FcgiRequest::Listen, given the path as its argument).
#
# Both servers pass the request body on as it arrives and take headers and
# bodies far larger than a browser sends, so that the responders meet what a
# client sent rather than the server's own refusal. Every responder has the
# variable FORMGATE_OWN=responder in its own environment.
#
# The command gets FORMGATE_BASE_URL (the server), FORMGATE_SERVER (its
# name), FORMGATE_RESPONDERS (the responders' addresses, tcp:HOST:PORT or
# unix:PATH, separated by spaces) and FORMGATE_RESPONDER_PIDS.
#
# Exits 77 (the tests' skip code) when a tool is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=skip.sh
. "$here/skip.sh"
root=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/common.sh
. "$root/scripts/common.sh"
server=${1:?lighttpd or nginx}
build=$(cd "${2:?build folder}" && pwd)
responder=${3:?responder program}
shift 3
if [[ -x $responder ]]; then
    responder=$(cd "$(dirname "$responder")" && pwd)/$(basename "$responder")
fi

for tool in curl python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ -x $responder ]] || skip "$responder is not built (libfcgi-dev missing?)"
case $server in
lighttpd)
    lighttpd=$(formgate_find_lighttpd) || skip "lighttpd is not installed"
    ;;
nginx)
    nginx=$(PATH="$PATH:/usr/sbin" command -v nginx) || skip "nginx is not installed"
    spawn=$(PATH="$PATH:/usr/sbin" command -v spawn-fcgi) || skip "spawn-fcgi is not installed"
    ;;
listen) ;;
*)
    echo "with-fastcgi: lighttpd, nginx or listen, not '$server'" >&2
    exit 2
    ;;
esac

free_ports() {
    python3 - "$1" <<'PY'
import socket
import sys

held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
PY
}

state=
server_pid=
responder_pids=()
stop_all() {
    if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid"
        wait "$server_pid" 2>/dev/null || true
    fi
    server_pid=
    for p in ${responder_pids[@]+"${responder_pids[@]}"}; do
        kill "$p" 2>/dev/null || true
    done
    responder_pids=()
}
trap 'stop_all; [[ -n $state ]] && rm -rf "$state"' EXIT
trap 'exit 130' INT TERM

# Waits until the server answers on $1 while it runs; false when it exits or
# does not answer within ten seconds.
wait_for() {
    for _ in $(seq 100); do
        if curl -s --max-time 5 -o /dev/null "http://127.0.0.1:$1/" &&
            kill -0 "$server_pid" 2>/dev/null; then
            return 0
        fi
        kill -0 "$server_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

start_lighttpd() {
    local port=$1
    mkdir -p "$state/www"
    cat >"$state/lighttpd.conf" <<CONF
server.document-root = "$state/www"
server.bind = "127.0.0.1"
server.port = $port
server.modules = ( "mod_fastcgi" )
server.errorlog = "$state/error.log"
server.http-parseopts = ( "url-normalize" => "disable" )
# The body goes to the responder as it arrives, and headers up to the most
# lighttpd takes (64 KiB).
server.stream-request-body = 2
server.max-request-field-size = 65535
fastcgi.server = ( "/probe" => ((
    "bin-path" => "$responder",
    "socket" => "$state/responder.sock",
    "max-procs" => 1,
    "check-local" => "disable",
    "bin-environment" => ( "FORMGATE_OWN" => "responder" ),
)) )
CONF
    "$lighttpd" -D -f "$state/lighttpd.conf" &
    server_pid=$!
    wait_for "$port" || return 1
    # lighttpd starts its responder when it starts, on socket-0.
    export FORMGATE_RESPONDERS="unix:$state/responder.sock-0"
    for _ in $(seq 50); do
        FORMGATE_RESPONDER_PIDS=$(pgrep -P "$server_pid" -d ' ' || true)
        [[ -n $FORMGATE_RESPONDER_PIDS ]] && break
        sleep 0.1
    done
    export FORMGATE_RESPONDER_PIDS
}

start_nginx() {
    local port=$1 i addresses=() servers=
    shift
    for i in 0 1 2; do
        FORMGATE_OWN=responder "$spawn" -a 127.0.0.1 -p "$1" -P "$state/responder$i.pid" \
            -- "$responder" >/dev/null || return 1
        responder_pids+=("$(cat "$state/responder$i.pid")")
        addresses+=("tcp:127.0.0.1:$1")
        servers+="        server 127.0.0.1:$1;"$'\n'
        shift
    done
    mkdir -p "$state/www" "$state/temp"
    local user=
    # The workers of an nginx started by root would run as nobody.
    if ((EUID == 0)); then
        user="user $(id -un) $(id -gn);"
    fi
    cat >"$state/nginx.conf" <<CONF
daemon off;
worker_processes 1;
$user
pid $state/nginx.pid;
error_log $state/error.log info;
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path $state/temp/body;
    fastcgi_temp_path $state/temp/fastcgi;
    proxy_temp_path $state/temp/proxy;
    uwsgi_temp_path $state/temp/uwsgi;
    scgi_temp_path $state/temp/scgi;
    # Request lines and headers of up to 128 KiB, bodies of any size, and the
    # body handed on as it arrives.
    large_client_header_buffers 8 128k;
    client_max_body_size 0;
    # No kept connections (fastcgi_keep_conn off): a responder serves one
    # connection at a time, and waits on a kept one for its next request.
    upstream responders {
$servers    }
    server {
        listen 127.0.0.1:$port;
        root $state/www;
        location /probe {
            fastcgi_pass responders;
            fastcgi_request_buffering off;
            fastcgi_param QUERY_STRING \$query_string;
            fastcgi_param REQUEST_METHOD \$request_method;
            fastcgi_param CONTENT_TYPE \$content_type;
            fastcgi_param CONTENT_LENGTH \$content_length;
            fastcgi_param SCRIPT_NAME \$fastcgi_script_name;
            fastcgi_param REQUEST_URI \$request_uri;
            fastcgi_param SERVER_PROTOCOL \$server_protocol;
            fastcgi_param GATEWAY_INTERFACE CGI/1.1;
            fastcgi_param SERVER_SOFTWARE nginx/\$nginx_version;
            fastcgi_param REMOTE_ADDR \$remote_addr;
            fastcgi_param SERVER_NAME \$server_name;
            fastcgi_param SERVER_PORT \$server_port;
        }
    }
}
CONF
    "$nginx" -p "$state" -c "$state/nginx.conf" &
    server_pid=$!
    wait_for "$port" || return 1
    export FORMGATE_RESPONDERS="${addresses[*]}"
    export FORMGATE_RESPONDER_PIDS="${responder_pids[*]}"
}

start_listen() {
    FORMGATE_OWN=responder "$responder" "$state/responder.sock" </dev/null &
    responder_pids+=("$!")
    for _ in $(seq 50); do
        [[ -S $state/responder.sock ]] && break
        kill -0 "$!" 2>/dev/null || return 1
        sleep 0.1
    done
    [[ -S $state/responder.sock ]] || return 1
    export FORMGATE_RESPONDERS="unix:$state/responder.sock"
    export FORMGATE_RESPONDER_PIDS="${responder_pids[*]}"
}

# Another process may take a free port before it is bound; then a new set is
# tried. The loop is bounded.
started=
for attempt in 1 2 3 4 5; do
    read -ra ports <<<"$(free_ports 4)"
    state=$build/tests/e2e/fastcgi-$server/${ports[0]}
    rm -rf "$state"
    mkdir -p "$state"
    if "start_$server" "${ports[@]}"; then
        started=1
        break
    fi
    echo "$server on port ${ports[0]} did not come up (attempt $attempt)" >&2
    cat "$state/error.log" >&2 2>/dev/null || true
    stop_all
    rm -rf "$state"
done
if [[ -z $started ]]; then
    echo "no $server could be started" >&2
    exit 1
fi

[[ $server == listen ]] || export FORMGATE_BASE_URL=http://127.0.0.1:${ports[0]}
export FORMGATE_SERVER=$server
set +e
"$@"
rc=$?
set -e
if ((rc != 0 && rc != 77)); then
    echo "--- $server error log" >&2
    tail -n 50 "$state/error.log" >&2 2>/dev/null || true
fi
exit "$rc"
