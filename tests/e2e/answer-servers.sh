#!/usr/bin/env bash
# Serves answer_probe through one real web server on free loopback ports, as
# a CGI program and as a FastCGI responder where the server has them, runs
# answer_servers.py against it and always stops everything it started.
#
#   tests/e2e/answer-servers.sh lighttpd|nginx|apache BUILD_DIR PROBE
#
# lighttpd: mod_cgi for /cgi-bin/answer_probe, mod_fastcgi (one responder
#   that lighttpd starts) for /fcgi/answer_probe.
# nginx: no CGI; /fcgi/answer_probe to one responder that listens on a
#   loopback port itself (FcgiRequest::Listen).
# apache: Debian's apache2 with mod_cgid for /cgi-bin/answer_probe and
#   mod_proxy_fcgi to such a responder for /fcgi/answer_probe. Started by root, its children run as nobody.
# A server that cannot bind its port (another took it meanwhile) is started
# again on other ports, up to five times.
# Every file of the servers (configuration, logs, pid files, sockets) is in
# BUILD_DIR/answer-servers/SERVER. Exits 77 (the tests' skip code) when a
# tool is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=skip.sh
. "$here/skip.sh"
root=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/common.sh
. "$root/scripts/common.sh"
server=${1:?lighttpd, nginx or apache}
build=$(cd "${2:?build folder}" && pwd)
probe=${3:?answer_probe}
[[ -x $probe ]] || skip "$probe is not built (libfcgi-dev missing?)"
probe=$(cd "$(dirname "$probe")" && pwd)/$(basename "$probe")

for tool in curl python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
listens=
case $server in
lighttpd)
    lighttpd=$(formgate_find_lighttpd) || skip "lighttpd is not installed"
    ;;
nginx)
    nginx=$(PATH="$PATH:/usr/sbin" command -v nginx) || skip "nginx is not installed"
    listens=1
    ;;
apache)
    apache=$(PATH="$PATH:/usr/sbin" command -v apache2) || skip "apache2 is not installed"
    listens=1
    modules=/usr/lib/apache2/modules
    for m in mpm_event authz_core mime alias cgid proxy proxy_fcgi; do
        [[ -f $modules/mod_$m.so ]] || skip "apache2 has no mod_$m"
    done
    ;;
*)
    echo "answer-servers: lighttpd, nginx or apache, not '$server'" >&2
    exit 2
    ;;
esac

state=$build/answer-servers/$server
rm -rf "$state"
mkdir -p "$state/www/cgi-bin" "$state/www/fcgi" "$state/temp"
chmod 755 "$state" "$state/www" "$state/www/cgi-bin"
cp "$probe" "$state/www/cgi-bin/answer_probe"
printf 'the page of the local redirect\n' >"$state/www/answer.txt"

server_pid=
responder_pid=
stop_all() {
    if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid"
        wait "$server_pid" 2>/dev/null || true
    fi
    if [[ -n $responder_pid ]] && kill -0 "$responder_pid" 2>/dev/null; then
        kill "$responder_pid" 2>/dev/null || true
    fi
}
trap stop_all EXIT
trap 'exit 130' INT TERM

modes="cgi fastcgi"
[[ $server == nginx ]] && modes=fastcgi

# Two free loopback ports, outside the range the system hands out to client
# connections.
free_ports() {
    python3 - <<'PY'
import random
import socket
held = []
while len(held) < 2:
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", random.randrange(20000, 32000)))
        s.listen()
    except OSError:
        s.close()
        continue
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
PY
}

# Starts the server (and the responder) on two free ports; false when it
# does not answer.
start() {
    # The command substitution waits for python3 to end, and so to let the
    # ports go, before the servers bind them.
    read -r port fport <<<"$(free_ports)"

    if [[ -n $listens ]]; then
        "$probe" "127.0.0.1:$fport" </dev/null &
        responder_pid=$!
        python3 - "$fport" <<'PY' || return 1
import socket
import sys
import time
for _ in range(100):
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
PY
    fi

    case $server in
    lighttpd)
        cat >"$state/server.conf" <<CONF
server.document-root = "$state/www"
server.bind = "127.0.0.1"
server.port = $port
server.modules = ( "mod_fastcgi", "mod_cgi" )
server.errorlog = "$state/error.log"
mimetype.assign = ( ".txt" => "text/plain" )
# A Location of a local path without a Status is fetched by the server, as
# RFC 3875 says; lighttpd does so only when told.
cgi.local-redir = "enable"
\$HTTP["url"] =~ "^/cgi-bin/" {
    cgi.assign = ( "" => "" )
}
fastcgi.server = ( "/fcgi/answer_probe" => ((
    "bin-path" => "$probe",
    "socket" => "$state/responder.sock",
    "max-procs" => 1,
    "check-local" => "disable",
)) )
CONF
        "$lighttpd" -D -f "$state/server.conf" &
        server_pid=$!
        ;;
    nginx)
        user=
        ((EUID == 0)) && user="user $(id -un) $(id -gn);"
        cat >"$state/server.conf" <<CONF
daemon off;
worker_processes 1;
$user
pid $state/nginx.pid;
error_log $state/error.log info;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $state/temp/body;
    fastcgi_temp_path $state/temp/fastcgi;
    proxy_temp_path $state/temp/proxy;
    uwsgi_temp_path $state/temp/uwsgi;
    scgi_temp_path $state/temp/scgi;
    types { text/plain txt; }
    server {
        listen 127.0.0.1:$port;
        root $state/www;
        location /fcgi/answer_probe {
            fastcgi_pass 127.0.0.1:$fport;
            fastcgi_param QUERY_STRING \$query_string;
            fastcgi_param REQUEST_METHOD \$request_method;
            fastcgi_param CONTENT_TYPE \$content_type;
            fastcgi_param CONTENT_LENGTH \$content_length;
            fastcgi_param SCRIPT_NAME \$fastcgi_script_name;
            fastcgi_param REQUEST_URI \$request_uri;
            fastcgi_param SERVER_PROTOCOL \$server_protocol;
            fastcgi_param GATEWAY_INTERFACE CGI/1.1;
            fastcgi_param SERVER_NAME \$server_name;
            fastcgi_param SERVER_PORT \$server_port;
        }
    }
}
CONF
        "$nginx" -p "$state" -c "$state/server.conf" &
        server_pid=$!
        ;;
    apache)
        # Started by root, the server's children and the CGI daemon run as
        # nobody, which reads the folders above (mode 755).
        user=
        ((EUID == 0)) && user="User nobody
    Group $(id -gn nobody)"
        cat >"$state/server.conf" <<CONF
ServerRoot "$state"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$state/httpd.pid"
ErrorLog "$state/error.log"
LogLevel warn
Mutex file:$state default
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule mime_module $modules/mod_mime.so
LoadModule alias_module $modules/mod_alias.so
LoadModule cgid_module $modules/mod_cgid.so
LoadModule proxy_module $modules/mod_proxy.so
LoadModule proxy_fcgi_module $modules/mod_proxy_fcgi.so
$user
StartServers 1
ServerLimit 1
ThreadsPerChild 8
MaxRequestWorkers 8
TypesConfig /dev/null
AddType text/plain .txt
DocumentRoot "$state/www"
ScriptSock "$state/cgid.sock"
ScriptAlias /cgi-bin/ "$state/www/cgi-bin/"
<Directory "$state/www">
    Require all granted
</Directory>
ProxyPass "/fcgi/answer_probe" "fcgi://127.0.0.1:$fport/"
CONF
        "$apache" -f "$state/server.conf" -DFOREGROUND &
        server_pid=$!
        ;;
    esac


    for _ in $(seq 100); do
        if curl -sf --max-time 5 -o /dev/null "http://127.0.0.1:$port/answer.txt" &&
            kill -0 "$server_pid" 2>/dev/null; then
            return 0
        fi
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$state/error.log" >&2 2>/dev/null || true
    stop_all
    return 1
}

started=
for attempt in 1 2 3 4 5; do
    if start; then
        started=1
        break
    fi
    echo "$server did not start (attempt $attempt)" >&2
done
[[ -n $started ]] || exit 1

status=0
FORMGATE_BASE_URL=http://127.0.0.1:$port FORMGATE_SERVER=$server FORMGATE_MODES=$modes \
    python3 "$here/answer_servers.py" || status=$?
if ((status != 0)); then
    cat "$state/error.log" >&2 2>/dev/null || true
fi
exit "$status"
