#!/usr/bin/env bash
# Requests that a browser does not send, made with curl against the example
# and the field-file CGI program behind a running server (with-server.sh
# sets FORMGATE_BASE_URL and FORMGATE_DOCROOT): more fields than the store
# keeps, a 1 MiB POST, a field file, multipart bodies (several files, an
# empty file field, bodies at and past the body limit, a body without its
# closing delimiter, a quoted boundary, names holding '"', 40 text parts),
# and (python3's server only, see below) bodies shorter than their
# CONTENT_LENGTH. Each answer is compared with the one expected.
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

# The rows of the answer's upload table as "position|name|file name|sent
# file name|type|size|first bytes", and the reading's status.
upload_rows() {
    sed -n '/<table id="uploads">/,/<\/table>/p' "$1" |
        sed -n 's|^<tr><td>\(.*\)</td></tr>$|\1|p' |
        sed 's|</td><td>|\||g; s|&amp;|\&|g'
}
upload_status() {
    sed -n 's|^<p id="upload-status">status: \(.*\)</p>$|\1|p' "$1"
}

# Checks the upload rows ($3: a file of expected rows) and the status ($4,
# or nothing for an answer without an upload section) of the answer $2.
check_uploads() {
    local what=$1 answer=$2 expected=$3 status=$4
    if ! cmp -s <(upload_rows "$answer") "$expected"; then
        fail "$what: uploads differ from the expected ones"
        diff <(upload_rows "$answer" | cut -c1-160) <(cut -c1-160 "$expected") | head -20 >&2
        return
    fi
    if [[ $(upload_status "$answer") != "$status" ]]; then
        fail "$what: status '$(upload_status "$answer")', expected '$status'"
        return
    fi
    echo "ok: $what ($(wc -l <"$expected") uploads, status ${status:-none})"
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

# --- Multipart bodies made by curl -F. curl sends '"' in names and file
# names as %22, as browsers do.
printf '\000\r\n\032\377\r\n' >"$work/bin.dat"
printf 'text file\r\n' >"$work/a.txt"
: >"$work/empty.dat"
hex() { od -An -v -tx1 "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
curl -sf --max-time 20 -o "$work/files.html" -F 'note=several files' \
    -F "one=@$work/bin.dat" -F "two=@$work/a.txt;type=text/plain" \
    -F "three=@$work/bin.dat;filename=C:\\dir\\copy.dat" \
    -F "none=@$work/empty.dat;filename=" "$echo_form" || fail "several files: curl failed"
printf '0|note|several files|several files|note=several files\n1|one|bin.dat|bin.dat|one=bin.dat
2|two|a.txt|a.txt|two=a.txt\n3|three|copy.dat|copy.dat|three=copy.dat\n4|none|||none=\n' \
    >"$work/files.expected"
check_rows "several files and an empty file field" "$work/files.html" "$work/files.expected"
{
    echo "0|one|bin.dat|bin.dat|application/octet-stream|7|$(hex "$work/bin.dat")"
    echo "1|two|a.txt|a.txt|text/plain|11|$(hex "$work/a.txt")"
    echo "2|three|copy.dat|C:\\dir\\copy.dat|application/octet-stream|7|$(hex "$work/bin.dat")"
    echo "3|none|||application/octet-stream|0|"
} >"$work/files.uploads"
check_uploads "several files and an empty file field" "$work/files.html" "$work/files.uploads" OK

curl -sf --max-time 20 -o "$work/quote.html" -F 'say"hi"=v' \
    -F "f=@$work/a.txt;filename=a\"b.txt" "$echo_form" || fail "names with quotes: curl failed"
printf '0|say&quot;hi&quot;|v|v|say&quot;hi&quot;=v\n1|f|a&quot;b.txt|a&quot;b.txt|f=a&quot;b.txt\n' \
    >"$work/quote.expected"
check_rows "names holding '\"'" "$work/quote.html" "$work/quote.expected"

args=()
: >"$work/forty-parts.expected"
for i in $(seq 40); do
    args+=(-F "k$i=v$i")
    if ((i <= 32)); then
        echo "$((i - 1))|k$i|v$i|v$i|k$i=v$i" >>"$work/forty-parts.expected"
    fi
done
curl -sf --max-time 20 -o "$work/forty-parts.html" "${args[@]}" "$echo_form" ||
    fail "40 text parts: curl failed"
check_rows "40 text parts" "$work/forty-parts.html" "$work/forty-parts.expected"
: >"$work/no.uploads"
check_uploads "40 text parts" "$work/forty-parts.html" "$work/no.uploads" TOO_MANY_PARTS

# The body limit, 8 MiB: a body of exactly the limit is read whole, one a
# byte longer is read up to the limit (only its last line end is lost, so
# the file is kept), and a file of 8 MiB makes the body too long to keep it.
# curl's boundary has a fixed length, so the bytes around a file are as many
# for every file of the same name: a first request measures them.
limit=8388608
printf 'x' >"$work/probe.dat"
curl -sf --max-time 20 -o "$work/probe.html" -F "f=@$work/probe.dat" "$echo_form" ||
    fail "body limit probe: curl failed"
framing=$(($(sed -n 's|^<tr><td>CONTENT_LENGTH</td><td>\([0-9]*\)</td></tr>$|\1|p' \
    "$work/probe.html") - 1))
for case in "exact:$((limit - framing)):OK" "over:$((limit - framing + 1)):TOO_LARGE" \
    "file:$limit:TOO_LARGE"; do
    IFS=: read -r name size status <<<"$case"
    head -c "$size" /dev/urandom >"$work/probe.dat"
    curl -sf --max-time 60 -o "$work/limit-$name.html" -F "f=@$work/probe.dat" "$echo_form" ||
        fail "body limit ($name): curl failed"
    if [[ $status == OK || $name == over ]]; then
        echo "0|f|probe.dat|probe.dat|application/octet-stream|$size|$(head -c 32 "$work/probe.dat" |
            od -An -v -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//') ..." >"$work/limit.expected"
    else
        : >"$work/limit.expected"
    fi
    check_uploads "body limit: $name ($size-byte file)" "$work/limit-$name.html" \
        "$work/limit.expected" "$status"
done

# A body without its closing delimiter, and one whose boundary is quoted
# because it holds a ':' and a space.
multipart_post() { # name, content type, body file
    curl -sf --max-time 20 -o "$work/$1.html" -H "Content-Type: $2" --data-binary "@$3" \
        "$echo_form" || fail "$1: curl failed"
}
printf -- '--b\r\nContent-Disposition: form-data; name="a"\r\n\r\n1\r\n--b\r\nContent-Disposition: form-data; name="f"; filename="x"\r\n\r\nunended' \
    >"$work/cut.body"
multipart_post cut "multipart/form-data; boundary=b" "$work/cut.body"
printf '0|a|1|1|a=1\n' >"$work/cut.expected"
check_rows "a body without its closing delimiter" "$work/cut.html" "$work/cut.expected"
check_uploads "a body without its closing delimiter" "$work/cut.html" "$work/no.uploads" TRUNCATED
printf -- '--a:b c\r\nContent-Disposition: form-data; name="q"\r\n\r\nquoted\r\n--a:b c--\r\n' \
    >"$work/quoted.body"
multipart_post quoted 'multipart/form-data; boundary="a:b c"' "$work/quoted.body"
printf '0|q|quoted|quoted|q=quoted\n' >"$work/quoted.expected"
check_rows "a quoted boundary" "$work/quoted.html" "$work/quoted.expected"

# --- Bodies shorter than their CONTENT_LENGTH: the client announces 100
# bytes more than it sends and closes its sending side. python3's server
# hands the connection itself to the CGI program, which sees the end of its
# input early and must answer at once with what arrived: the two fields of
# "a=1&b=2", and of a multipart body the part before the one cut short.
# lighttpd reads the whole body before it starts a CGI program and drops a
# request whose body ends early, so there the program never meets one. curl
# cannot close its sending side while it waits for the answer: a few lines
# of python3 do.
short_post() { # name, content type, body; the answer goes to $work/NAME.html
    python3 - "$base" "$2" "$3" >"$work/$1.html" <<'PY'
import socket
import sys
import urllib.parse

url = urllib.parse.urlsplit(sys.argv[1])
body = sys.argv[3].encode().decode("unicode_escape").encode("latin-1")
with socket.create_connection((url.hostname, url.port), timeout=10) as s:
    s.sendall(b"POST /cgi-bin/echo_form HTTP/1.0\r\n"
              b"Content-Type: " + sys.argv[2].encode() + b"\r\n"
              b"Content-Length: " + str(len(body) + 100).encode() + b"\r\n\r\n" + body)
    s.shutdown(socket.SHUT_WR)
    answer = b""
    while chunk := s.recv(65536):
        answer += chunk
sys.stdout.buffer.write(answer)
PY
}
if [[ ${FORMGATE_SERVER:-} == python ]]; then
    printf '0|a|1|1|a=1\n1|b|2|2|b=2\n' >"$work/short.expected"
    if short_post short application/x-www-form-urlencoded 'a=1&b=2'; then
        check_rows "body shorter than CONTENT_LENGTH" "$work/short.html" "$work/short.expected"
        grep -q '<td>CONTENT_LENGTH</td><td>107</td>' "$work/short.html" ||
            fail "body shorter than CONTENT_LENGTH: the program did not see 107"
    else
        fail "body shorter than CONTENT_LENGTH: no answer within 10 s"
    fi
    printf '0|a|1|1|a=1\n' >"$work/short-multipart.expected"
    if short_post short-multipart 'multipart/form-data; boundary=b' \
        '--b\r\nContent-Disposition: form-data; name="a"\r\n\r\n1\r\n--b\r\nContent-Disposition: form-data; name="f"; filename="x"\r\n\r\n\x00\x1a'; then
        check_rows "multipart body shorter than CONTENT_LENGTH" "$work/short-multipart.html" \
            "$work/short-multipart.expected"
        check_uploads "multipart body shorter than CONTENT_LENGTH" "$work/short-multipart.html" \
            "$work/no.uploads" TRUNCATED
    else
        fail "multipart body shorter than CONTENT_LENGTH: no answer within 10 s"
    fi
fi

exit "$failed"
