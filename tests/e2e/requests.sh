#!/usr/bin/env bash
# Requests that a browser does not send, made with curl against the example
# and the field-file CGI program behind a running server (with-server.sh
# sets FORMGATE_BASE_URL and FORMGATE_DOCROOT): more fields than the store
# keeps, a 1 MiB POST, a field file, and (python3's server only, see below)
# a body shorter than its CONTENT_LENGTH. Each answer is compared with the
# one expected.
set -euo pipefail
export LC_ALL=C

base=${FORMGATE_BASE_URL:?run through with-server.sh}
docroot=${FORMGATE_DOCROOT:?run through with-server.sh}
echo_form=$base/cgi-bin/echo_form
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
    echo "FAIL: $*" >&2
    failed=1
}

# The rows of the answer's field table as "position|name|by name|by
# position|field", one a line, with the page's &amp; turned back into &.
field_rows() {
    sed -n '/<table id="fields">/,/<\/table>/p' "$1" |
        sed -n 's|^<tr><td>\(.*\)</td></tr>$|\1|p' |
        sed 's|</td><td>|\||g; s|&amp;|\&|g'
}

# Compares the answer in file $2 with the expected rows in file $3.
check_rows() {
    local what=$1 answer=$2 expected=$3
    if ! grep -q '</html>' "$answer"; then
        fail "$what: the answer page is incomplete"
        return
    fi
    if ! cmp -s <(field_rows "$answer") "$expected"; then
        fail "$what: fields differ from the expected ones"
        diff <(field_rows "$answer" | cut -c1-120) <(cut -c1-120 "$expected") | head -20 >&2
        return
    fi
    echo "ok: $what ($(wc -l <"$expected") fields)"
}

# --- 40 fields: the store keeps the first 32, by GET and by POST.
query=
: >"$work/forty.expected"
for i in $(seq 40); do
    query+="${query:+&}k$i=v$i"
    if ((i <= 32)); then
        echo "$((i - 1))|k$i|v$i|v$i|k$i=v$i" >>"$work/forty.expected"
    fi
done
curl -sf --max-time 20 -o "$work/forty-get.html" "$echo_form?$query" ||
    fail "40 fields by GET: curl failed"
check_rows "40 fields by GET" "$work/forty-get.html" "$work/forty.expected"
curl -sf --max-time 20 -o "$work/forty-post.html" --data-binary "$query" "$echo_form" ||
    fail "40 fields by POST: curl failed"
check_rows "40 fields by POST" "$work/forty-post.html" "$work/forty.expected"

# --- A POST of exactly 1 MiB: 32 fields of the longest length a field can
# have (32765 bytes), then a 33rd that the store never reads.
value=$(head -c 32761 /dev/zero | tr '\0' x)
: >"$work/big.expected"
{
    for i in $(seq -w 0 31); do
        printf 'f%s=%s&' "$i" "$value"
        echo "$((10#$i))|f$i|$value|$value|f$i=$value" >>"$work/big.expected"
    done
    printf 'zz='
} >"$work/big.body"
pad=$((1048576 - $(stat -c %s "$work/big.body")))
head -c "$pad" /dev/zero | tr '\0' y >>"$work/big.body"
curl -sf --max-time 30 -o "$work/big.html" -H 'Content-Type: application/x-www-form-urlencoded' \
    --data-binary "@$work/big.body" "$echo_form" || fail "1 MiB POST: curl failed"
check_rows "1 MiB POST" "$work/big.html" "$work/big.expected"

# --- A field file read by a CGI program: CRLF lines split at the line feed,
# an empty line that sets no field, and a 0x1A byte that ends the text.
printf 'name=%%93%%fa%%96%%7b\r\nnote=a+b%%26c\r\n\r\nlast=%%82%%A0\r\n\032after=1\r\n' \
    >"$docroot/fields.txt"
printf 'gotdata 1\n0 [name] [\x93\xfa\x96\x7b]\n1 [note] [a b&c]\n3 [last] [\x82\xa0]\n' \
    >"$work/file.expected"
if curl -sf --max-time 20 -o "$work/file.txt" "$base/cgi-bin/read_fields/fields.txt"; then
    if cmp -s "$work/file.txt" "$work/file.expected"; then
        echo "ok: field file"
    else
        fail "field file: answer differs"
        od -c "$work/file.txt" | head -10 >&2
    fi
else
    fail "field file: curl failed"
fi
curl -sf --max-time 20 -o "$work/nofile.txt" "$base/cgi-bin/read_fields/missing.txt" ||
    fail "missing field file: curl failed"
if [[ $(cat "$work/nofile.txt") == "gotdata 0" ]]; then
    echo "ok: missing field file"
else
    fail "missing field file: $(head -c 200 "$work/nofile.txt")"
fi

# --- A body shorter than its CONTENT_LENGTH: the client announces 100 bytes,
# sends the 7 of "a=1&b=2" and closes its sending side. python3's server hands
# the connection itself to the CGI program, which sees the end of its input
# after 7 bytes and must answer with the two fields at once. lighttpd reads
# the whole body before it starts a CGI program and drops a request whose
# body ends early, so there the program never meets one. curl cannot close
# its sending side while it waits for the answer: a few lines of python3 do.
if [[ ${FORMGATE_SERVER:-} == python ]]; then
    printf '0|a|1|1|a=1\n1|b|2|2|b=2\n' >"$work/short.expected"
    if python3 - "$base" >"$work/short.html" <<'PY'; then
import socket
import sys
import urllib.parse

url = urllib.parse.urlsplit(sys.argv[1])
with socket.create_connection((url.hostname, url.port), timeout=10) as s:
    s.sendall(b"POST /cgi-bin/echo_form HTTP/1.0\r\n"
              b"Content-Type: application/x-www-form-urlencoded\r\n"
              b"Content-Length: 100\r\n\r\n"
              b"a=1&b=2")
    s.shutdown(socket.SHUT_WR)
    answer = b""
    while chunk := s.recv(65536):
        answer += chunk
sys.stdout.buffer.write(answer)
PY
        check_rows "body shorter than CONTENT_LENGTH" "$work/short.html" "$work/short.expected"
        grep -q '<td>CONTENT_LENGTH</td><td>100</td>' "$work/short.html" ||
            fail "body shorter than CONTENT_LENGTH: the program did not see 100"
    else
        fail "body shorter than CONTENT_LENGTH: no answer within 10 s"
    fi
fi

exit "$failed"
