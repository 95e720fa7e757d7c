#!/usr/bin/env python3
"""Requests to FastCGI responders (tests/e2e/fcgi_probe) behind a web server
and spoken to directly, run by with-fastcgi.sh, which sets FORMGATE_BASE_URL
(unset for a responder without a server), FORMGATE_SERVER,
FORMGATE_RESPONDERS and FORMGATE_RESPONDER_PIDS.

Through the server: GET, POST, a 1 MiB POST, a body shorter than its
CONTENT_LENGTH, a client that goes away in the middle of a body, a POST that
claims 1 GB and sends 3 bytes, a parameter block past 64 KiB, a multipart
form with a file, and 2,000 sequential requests with fields, cookies and
uploads of their own. Straight to a responder, in the
FastCGI protocol: a parameter block of more than 64 KiB with one parameter
longer than a record, a body that ends before its CONTENT_LENGTH, 1 GB claimed
and 3 bytes sent, and a connection closed in the middle of a body.

Every answer must hold exactly its own request's data, the shared buffer must
be all zero when a request begins, no source may be in force between requests
and the process environment must be the responder's own there (and hold the
responder's own variables beside the request's during a request), and after
every hostile request each responder must still be the same process and
answer the next request rightly.
"""
import http.client
import os
import random
import re
import socket
import struct
import sys
import time
import urllib.parse

# No server for a responder that listens on its socket itself: then only the
# requests straight to it run.
BASE = urllib.parse.urlsplit(os.environ.get("FORMGATE_BASE_URL", ""))
SERVER = os.environ["FORMGATE_SERVER"]
RESPONDERS = os.environ["FORMGATE_RESPONDERS"].split()
PIDS = {int(p) for p in os.environ["FORMGATE_RESPONDER_PIDS"].split()}
failures = []
# The highest request count each responder reported, and the number of its
# answers read: the difference is the requests it began whose answer never
# came back (hostile ones, dropped by the client or the server).
highest = {}
answers_read = {}


def fail(what):
    failures.append(what)
    print(f"FAIL: {what}", file=sys.stderr)


def fnv(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"


def unescape(text):
    """The probe's text: \\xHH for every byte outside printable ASCII."""
    return re.sub(rb"\\x([0-9A-F]{2})", lambda m: bytes([int(m.group(1), 16)]), text)


class Answer:
    """The probe's answer: its "key value" lines."""

    def __init__(self, body):
        self.fields = []
        self.headers = {}
        self.uploads = {}
        self.lines = {}
        for line in body.split(b"\n"):
            key, _, value = line.partition(b" ")
            if key == b"field":
                index, _, text = value.partition(b" ")
                self.fields.append((int(index), unescape(text)))
            elif key == b"upload":
                index, what, text = value.split(b" ", 2)
                upload = self.uploads.setdefault(int(index), {})
                if what == b"data":
                    size, digest = text.split(b" ")
                    upload["data"] = (int(size), digest.decode())
                else:
                    upload[what.decode()] = unescape(text)
            elif key == b"header":
                name, length, digest = value.split(b" ")
                self.headers[name.decode()] = (int(length), digest.decode())
            elif key:
                self.lines[key.decode()] = value
        self.pid = int(self.lines.get("pid", b"0"))
        self.served = int(self.lines.get("served", b"0"))
        self.rss = int(self.lines.get("rss", b"-1"))
        if self.pid:
            highest[self.pid] = max(highest.get(self.pid, 0), self.served)
            answers_read[self.pid] = answers_read.get(self.pid, 0) + 1


def unanswered():
    return sum(highest.values()) - sum(answers_read.values())


def expected_fields(pairs):
    """The fields the store keeps of (name, value) pairs: the first 32."""
    return [(i, n + b"=" + v) for i, (n, v) in enumerate(pairs[:32])]


def encode(pairs):
    return "&".join(
        urllib.parse.quote_from_bytes(n, safe="") + "=" + urllib.parse.quote_from_bytes(v, safe="")
        for n, v in pairs
    )


def check_answer(what, answer, *, method, fields, query="", headers=None, uploads=(),
                 cookie=b""):
    """Everything the answer must say about its request and the process;
    query None stands for a request without QUERY_STRING. uploads are
    (name, filename, type, data) of the request's files, cookie the value of
    its cookie "formgate": none and empty unless given, whatever requests
    came before."""
    ok = True

    def expect(item, got, wanted):
        nonlocal ok
        if got != wanted:
            ok = False
            shown = lambda x: repr(x)[:160]
            fail(f"{what}: {item}: got {shown(got)}, wanted {shown(wanted)}")

    expect("pid", answer.pid in PIDS, True)
    expect("between", answer.lines.get("between"), b"buf-zero=1 source=0 uploads=0 own=responder")
    expect(
        "begin",
        answer.lines.get("begin"),
        b"buf-zero=1 source=1 own=responder query="
        + (b"<unset>" if query is None else query.encode()),
    )
    expect("method", answer.lines.get("method"), method.encode())
    expect("fields", answer.fields, fields)
    expect("uploads", answer.uploads, {
        i: {"name": n, "filename": f, "type": t, "data": (len(d), fnv(d))}
        for i, (n, f, t, d) in enumerate(uploads)})
    expect("outcome", answer.lines.get("outcome"), b"0")
    expect("cookie", unescape(answer.lines.get("cookie", b"<none>")), cookie)
    if headers is not None:
        expect("headers", answer.headers, headers)
    return ok


# --- HTTP through the server --------------------------------------------


def http_request(conn, method, target, body=None, headers=None):
    conn.request(method, target, body=body, headers=headers or {})
    response = conn.getresponse()
    return response.status, response.read()


def connection():
    return http.client.HTTPConnection(BASE.hostname, BASE.port, timeout=30)


def probe(what, method, pairs, *, as_body=False, cookie=None, conn=None):
    """One request of the given fields (and the cookie "formgate" when
    given); its answer is checked in full."""
    own = conn is None
    conn = conn or connection()
    headers = {"Cookie": f"first=1; formgate={cookie.decode()}; last=2"} if cookie else {}
    query = encode(pairs)
    if as_body:
        status, body = http_request(
            conn,
            method,
            "/probe",
            query.encode(),
            {"Content-Type": "application/x-www-form-urlencoded", **(headers or {})},
        )
        query = ""
    else:
        status, body = http_request(conn, method, "/probe?" + query, headers=headers)
    if own:
        conn.close()
    if status != 200:
        fail(f"{what}: status {status}")
        return None
    answer = Answer(body)
    check_answer(what, answer, method=method, fields=expected_fields(pairs), query=query,
                 cookie=cookie or b"")
    return answer


def multipart(what, texts, files, *, cookie=None, conn=None):
    """One multipart/form-data POST of text parts (name, value) and files
    (name, filename, type, data); its answer is checked in full: the text
    parts and the files' names=filenames as fields in the order sent, the
    files as uploads of exactly their bytes."""
    own = conn is None
    conn = conn or connection()
    boundary = f"----formgate{random.getrandbits(48):012x}"
    body = b""
    parts = [(n, v, None) for n, v in texts] + [(n, d, (f, t)) for n, f, t, d in files]
    fields = []
    for name, value, file in parts:
        body += b"--" + boundary.encode() + b"\r\nContent-Disposition: form-data; name=\"" + name
        if file:
            body += b"\"; filename=\"" + file[0] + b"\"\r\nContent-Type: " + file[1]
            fields.append(name + b"=" + file[0])
        else:
            fields.append(name + b"=" + value)
        body += b"\r\n\r\n" + value + b"\r\n"
    body += b"--" + boundary.encode() + b"--\r\n"
    headers = {"Content-Type": f"multipart/form-data; boundary={boundary}"}
    if cookie:
        headers["Cookie"] = f"formgate={cookie.decode()}"
    status, page = http_request(conn, "POST", "/probe", body, headers)
    if own:
        conn.close()
    if status != 200:
        fail(f"{what}: status {status}")
        return None
    answer = Answer(page)
    check_answer(what, answer, method="POST", fields=list(enumerate(fields)),
                 uploads=files, cookie=cookie or b"")
    return answer


def raw_http(head, body_part, *, close_how):
    """Sends a request head and part of a body over a socket of its own,
    waits long enough for the server to hand them on, then half-closes it
    ("shutdown") or drops it ("reset"); returns what came back within ten
    seconds."""
    with socket.create_connection((BASE.hostname, BASE.port), timeout=10) as s:
        s.sendall(head + body_part)
        time.sleep(0.5)
        if close_how == "reset":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return b""
        s.shutdown(socket.SHUT_WR)
        answer = b""
        try:
            while chunk := s.recv(65536):
                answer += chunk
        except (socket.timeout, ConnectionResetError):
            pass
        return answer


def healthy(what):
    """Every responder is still the process it was and answers rightly: a
    round of requests, enough for each responder to get some."""
    before = unanswered()
    for pid in PIDS:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            fail(f"after {what}: responder {pid} is gone")
    seen = set()
    for i in range(3 * len(PIDS)):
        pairs = [(b"after", what.encode()), (b"n", str(i).encode())]
        answer = probe(f"after {what}, request {i}", "GET", pairs)
        if answer:
            seen.add(answer.pid)
    if not seen <= PIDS:
        fail(f"after {what}: answers from unknown processes {seen - PIDS}")
    reached = unanswered() - before
    print(f"ok: responders healthy after {what} ({len(seen)} answered; "
          f"{reached} request{'' if reached == 1 else 's'} reached one without an answer back)")


SJIS = [b"\x82\xa0", b"\x93\xfa", b"\x96\x7b", b"\x83\x5c", b"\x95\x5c", b"\xb1", b"\xc0", b"\x81\x40"]
ASCII = [b"a", b"Z", b"0", b" ", b"&", b"=", b"+", b"%", b"\n", b"\r", b"\x1a", b";", b"\\"]


def random_text(rng, n):
    return b"".join(rng.choice(SJIS + ASCII) for _ in range(n))


def through_server():
    probe("GET", "GET", [(b"name", b"\x93\xfa\x96\x7b"), (b"x", b"a b")])
    probe("GET without fields", "GET", [])
    probe("POST", "POST", [(b"a", b"1"), (b"b", b"2&3"), (b"\x82\xa0", b"\x82\xa2")], as_body=True)
    forty = [(b"k%d" % i, b"v%d" % i) for i in range(40)]
    probe("40 fields by POST", "POST", forty, as_body=True)
    if multipart("multipart with a file", [(b"name", b"\x93\xfa\x96\x7b"), (b"memo", b"a\r\nb")],
                 [(b"file", b"photo.jpg", b"image/jpeg", bytes(range(256)) * 40)],
                 cookie=b"session-1"):
        print("ok: multipart with a file and a cookie")

    # 32 fields of the longest length a field can have, padded to 1 MiB.
    value = b"x" * 32761
    pairs = [(b"f%02d" % i, value) for i in range(32)]
    body = encode(pairs).encode() + b"&zz="
    body += b"y" * (1048576 - len(body))
    conn = connection()
    status, answer = http_request(
        conn, "POST", "/probe", body, {"Content-Type": "application/x-www-form-urlencoded"}
    )
    conn.close()
    if status != 200:
        fail(f"1 MiB POST: status {status}")
    elif check_answer("1 MiB POST", Answer(answer), method="POST", fields=expected_fields(pairs)):
        print("ok: 1 MiB POST")

    head = b"POST /probe HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
    raw_http(head + b"Content-Length: 100\r\n\r\n", b"a=1&b=2", close_how="shutdown")
    healthy("a body shorter than its CONTENT_LENGTH")
    raw_http(head + b"Content-Length: 1048576\r\n\r\n", b"c=" + b"d" * 300000, close_how="reset")
    healthy("a client gone in the middle of a body")
    raw_http(head + b"Content-Length: 1073741824\r\n\r\n", b"a=1", close_how="shutdown")
    healthy("1 GB claimed and 3 bytes sent")

    # A parameter block past 64 KiB: the query twice (QUERY_STRING and
    # REQUEST_URI) and a long header. Neither server sends one (lighttpd
    # answers 400, nginx 500 "fastcgi request record is too big"); should one
    # pass it on, the answer must be right.
    query = encode([(b"q", b"Q" * 20000)])
    conn = connection()
    status, body = http_request(conn, "GET", "/probe?" + query, headers={"X-Long": "L" * 40000})
    conn.close()
    if status == 200:
        check_answer(
            "parameters past 64 KiB",
            Answer(body),
            method="GET",
            fields=[(0, b"q=" + b"Q" * 20000)],
            query=query,
            headers={"HTTP_X_LONG": (40000, fnv(b"L" * 40000))},
        )
    print(f"ok: parameters past 64 KiB: the server answered {status}")
    healthy("a parameter block past 64 KiB")


def sequential(count):
    """count requests one after another over kept-alive connections, GET,
    POST and multipart with files, most with a cookie, each with fields of
    its own; every answer holds exactly its own."""
    rng = random.Random(14)
    served_by = {}
    conn = connection()
    good = 0
    for i in range(count):
        n = rng.randint(1, 12)
        pairs = [(b"n", str(i).encode())]
        pairs += [(random_text(rng, rng.randint(1, 6)), random_text(rng, rng.randint(0, 40)))
                  for _ in range(n)]
        # A decoded name holds no '='; a value may.
        pairs = [(k.replace(b"=", b"-").replace(b"%", b"-") or b"k", v) for k, v in pairs]
        method = rng.choice(["GET", "POST", "multipart"])
        cookie = b"c%d-%d" % (i, rng.getrandbits(32)) if rng.random() < 0.8 else None
        try:
            if method == "multipart":
                texts = [(b"n", str(i).encode())] + [
                    (b"t%d" % k, random_text(rng, rng.randint(0, 30)).replace(b"\x00", b""))
                    for k in range(rng.randint(0, 6))]
                files = [(b"f%d" % k, b"file%d-%d.bin" % (i, k), b"application/octet-stream",
                          bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 3000))))
                         for k in range(rng.randint(1, 3))]
                answer = multipart(f"request {i}", texts, files, cookie=cookie, conn=conn)
            else:
                answer = probe(f"request {i}", method, pairs, as_body=method == "POST",
                               cookie=cookie, conn=conn)
        except (http.client.HTTPException, OSError) as e:
            fail(f"request {i}: {e}")
            conn.close()
            conn = connection()
            continue
        if answer:
            good += 1
            served_by[answer.pid] = served_by.get(answer.pid, 0) + 1
        if i % 100 == 99:
            conn.close()  # a new connection now and then, as browsers do
            conn = connection()
    conn.close()
    if set(served_by) != PIDS:
        fail(f"{count} requests: answered by {sorted(served_by)}, not by every one of {sorted(PIDS)}")
    print(f"ok: {good} of {count} sequential requests answered with their own data, "
          f"by {len(served_by)} responders: {sorted(served_by.values())}")


# --- FastCGI straight to a responder ------------------------------------

BEGIN_REQUEST, END_REQUEST, PARAMS, STDIN, STDOUT, STDERR = 1, 3, 4, 5, 6, 7
RESPONDER = 1


def record(kind, content, request_id=1):
    padding = (8 - len(content) % 8) % 8
    return struct.pack(">BBHHBx", 1, kind, request_id, len(content), padding) + content + b"\0" * padding


def records(kind, data, size=65535):
    """data as records of at most size bytes, then the empty record that
    ends the stream."""
    out = b"".join(record(kind, data[i:i + size]) for i in range(0, len(data), size))
    return out + record(kind, b"")


def pair(name, value):
    def length(n):
        return bytes([n]) if n < 128 else struct.pack(">I", n | 0x80000000)

    return length(len(name)) + length(len(value)) + name + value


def responder_socket(address):
    kind, _, rest = address.partition(":")
    if kind == "unix":
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(20)
        s.connect(rest)
        return s
    host, _, port = rest.rpartition(":")
    return socket.create_connection((host, int(port)), timeout=20)


def fastcgi(address, params, body, *, end_body=True, piece=65535):
    """One request; returns (stdout, complete) where complete tells that the
    responder ended the request."""
    data = record(BEGIN_REQUEST, struct.pack(">HB5x", RESPONDER, 0))
    data += records(PARAMS, b"".join(pair(k, v) for k, v in params.items()), piece)
    if end_body:
        data += records(STDIN, body)
    else:
        data += b"".join(record(STDIN, body[i:i + 65535]) for i in range(0, len(body), 65535))
    with responder_socket(address) as s:
        s.sendall(data)
        if not end_body:
            return b"", False
        got = b""
        try:
            while chunk := s.recv(65536):
                got += chunk
        except socket.timeout:
            pass
    out, complete = b"", False
    while len(got) >= 8:
        _, kind, _, length, padding = struct.unpack(">BBHHBx", got[:8])
        content = got[8:8 + length]
        got = got[8 + length + padding:]
        if kind == STDOUT:
            out += content
        elif kind == END_REQUEST:
            complete = True
    return out, complete


def direct_answer(what, address, params, body=b"", **kw):
    out, complete = fastcgi(address, params, body, **kw)
    if not complete:
        fail(f"{what}: the responder did not end the request")
        return None
    head, _, page = out.partition(b"\r\n\r\n")
    if b"Content-Type: text/plain" not in head:
        fail(f"{what}: no answer page: {out[:200]!r}")
        return None
    return Answer(page)


def direct():
    for address in RESPONDERS:
        base = {b"SERVER_NAME": b"direct", b"GATEWAY_INTERFACE": b"CGI/1.1"}

        # 100 KiB of parameters, one of them longer than a record, sent in
        # records that cut name-value pairs apart.
        query = encode([(b"a", b"1"), (b"b", b"B" * 30000)])
        params = dict(base)
        params.update({b"REQUEST_METHOD": b"GET", b"QUERY_STRING": query.encode(),
                       b"HTTP_X_HUGE": b"H" * 70000})
        headers = {"HTTP_X_HUGE": (70000, fnv(b"H" * 70000))}
        for i in range(40):
            name, value = b"HTTP_X_P%02d" % i, bytes([65 + i % 26]) * (1000 + i)
            params[name] = value
            headers[name.decode()] = (len(value), fnv(value))
        answer = direct_answer(f"{address}: parameters of 100 KiB", address, params, piece=4099)
        if answer and check_answer(f"{address}: parameters of 100 KiB", answer, method="GET",
                                   fields=[(0, b"a=1"), (1, b"b=" + b"B" * 30000)],
                                   query=query, headers=headers):
            print(f"ok: {address}: a parameter block of "
                  f"{sum(len(pair(k, v)) for k, v in params.items())} bytes")
        pid = answer.pid if answer else None

        post = {**base, b"REQUEST_METHOD": b"POST",
                b"CONTENT_TYPE": b"application/x-www-form-urlencoded"}
        answer = direct_answer(f"{address}: short body", address,
                               {**post, b"CONTENT_LENGTH": b"100"}, b"a=1&b=2")
        if answer and check_answer(f"{address}: short body", answer, method="POST",
                                   fields=[(0, b"a=1"), (1, b"b=2")], query=None):
            print(f"ok: {address}: a body that ends before its CONTENT_LENGTH")

        answer = direct_answer(f"{address}: 1 GB claimed", address,
                               {**post, b"CONTENT_LENGTH": b"1073741824"}, b"a=1")
        if answer and check_answer(f"{address}: 1 GB claimed", answer, method="POST",
                                   fields=[(0, b"a=1")], query=None):
            if not 0 < answer.rss < 64 * 1024:
                fail(f"{address}: 1 GB claimed: resident memory {answer.rss} KiB")
            print(f"ok: {address}: 1 GB claimed, 3 bytes sent, {answer.rss} KiB resident")

        fastcgi(address, {**post, b"CONTENT_LENGTH": b"1048576"}, b"c=" + b"d" * 300000,
                end_body=False)
        time.sleep(0.2)
        answer = direct_answer(f"{address}: after a connection closed mid-body", address,
                               {**base, b"REQUEST_METHOD": b"GET", b"QUERY_STRING": b"z=1"})
        if answer and check_answer(f"{address}: after a connection closed mid-body", answer,
                                   method="GET", fields=[(0, b"z=1")], query="z=1"):
            if pid is not None and answer.pid != pid:
                fail(f"{address}: the responder was {pid} and is {answer.pid}")
            else:
                print(f"ok: {address}: a connection closed in the middle of a body, "
                      "and the next request")


def main():
    count = int(os.environ.get("FORMGATE_SEQUENTIAL", "2000"))
    direct()
    if BASE.hostname:
        through_server()
        sequential(count)
        healthy("everything")
    if failures:
        print(f"{len(failures)} failures", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
