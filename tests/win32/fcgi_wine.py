"""The FastCGI responder built for Windows, run under the emulator and spoken
to over TCP from this side, answers every request as the native build's
responder does: normal requests (a GET, a POST, a body in many records, two
requests on a kept connection) and hostile records (parameter lengths near
2^31, a role other than RESPONDER, FCGI_GET_VALUES, an unknown record type,
BEGIN_REQUEST twice), each followed by a normal request that must be
answered right.

  fcgi_wine.py NATIVE_PROGRAM EMULATOR WINDOWS_PROGRAM

Both programs are echo_form, started with --listen 127.0.0.1:PORT.
"""
import os
import socket
import struct
import subprocess
import sys
import time

# The records are built as the other FastCGI tests build them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from fcgi_client import pair, record  # noqa: E402,F401

BEGIN_REQUEST, ABORT_REQUEST, END_REQUEST, PARAMS, STDIN, STDOUT, STDERR = 1, 2, 3, 4, 5, 6, 7
GET_VALUES = 9
RESPONDER, AUTHORIZER = 1, 2
KEEP_CONN = 1


def begin(role=RESPONDER, flags=0, request_id=1):
    return record(BEGIN_REQUEST, struct.pack(">HB5x", role, flags), request_id)


def params(values, request_id=1):
    block = b"".join(pair(k, v) for k, v in values.items())
    return record(PARAMS, block, request_id) + record(PARAMS, b"", request_id)


def stdin(data, piece=65535, request_id=1):
    return b"".join(record(STDIN, data[i:i + piece], request_id)
                    for i in range(0, len(data), piece)) + record(STDIN, b"", request_id)


def get(query, flags=0):
    return begin(flags=flags) + params({
        b"REQUEST_METHOD": b"GET", b"QUERY_STRING": query, b"GATEWAY_INTERFACE": b"CGI/1.1",
        b"SCRIPT_NAME": b"/echo_form", b"SERVER_PROTOCOL": b"HTTP/1.1"}) + stdin(b"")


def post(data, piece=65535):
    return begin() + params({
        b"REQUEST_METHOD": b"POST", b"QUERY_STRING": b"", b"GATEWAY_INTERFACE": b"CGI/1.1",
        b"CONTENT_TYPE": b"application/x-www-form-urlencoded",
        b"CONTENT_LENGTH": str(len(data)).encode(), b"SCRIPT_NAME": b"/echo_form",
        b"SERVER_PROTOCOL": b"HTTP/1.1"}) + stdin(data, piece)


def huge_pair(name_length, value_length):
    """A PARAMS record whose pair claims these lengths and carries 8 bytes."""
    content = struct.pack(">II", name_length | 0x80000000, value_length | 0x80000000) + b"x" * 8
    return begin() + record(PARAMS, content)


def exchange(port, data, *, ends=1, silence=3.0):
    """Sends `data` on a new connection and reads the answer's records until
    `ends` END_REQUEST records came, the responder closed the connection or
    said nothing for `silence` seconds. Returns the records as (type, id,
    content), the STDOUT and STDERR records joined, and whether the
    connection was closed."""
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.settimeout(silence)
    try:
        s.sendall(data)
    except OSError:
        pass
    got = b""
    closed = False
    while True:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        except OSError:
            closed = True
            break
        if not chunk:
            closed = True
            break
        got += chunk
        if Parse(got)[1] >= ends:
            break
    s.close()
    found, _ = Parse(got)
    return found, closed


def Parse(got):
    found = []
    out = {STDOUT: b"", STDERR: b""}
    ends = 0
    while len(got) >= 8:
        _, kind, request_id, length, padding = struct.unpack(">BBHHBx", got[:8])
        if len(got) < 8 + length + padding:
            break
        content = got[8:8 + length]
        got = got[8 + length + padding:]
        if kind in out:
            out[kind] += content
            continue
        for k in (STDOUT, STDERR):
            if out[k]:
                found.append((k, request_id, out[k]))
                out[k] = b""
        found.append((kind, request_id, content))
        ends += kind == END_REQUEST
    for k in (STDOUT, STDERR):
        if out[k]:
            found.append((k, 0, out[k]))
    return found, ends


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, process, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.2)
    return False


def main():
    native, emulator, windows = sys.argv[1:4]
    if not os.path.exists(native):
        print(f"nothing to compare with: {native} is not built")
        return 0
    ports = {"native": free_port(), "windows": free_port()}
    started = {
        "native": subprocess.Popen([native, "--listen", f"127.0.0.1:{ports['native']}"],
                                   stdin=subprocess.DEVNULL),
        "windows": subprocess.Popen([emulator, windows, "--listen",
                                     f"127.0.0.1:{ports['windows']}"],
                                    stdin=subprocess.DEVNULL),
    }
    failures = []
    try:
        for name, seconds in (("native", 10), ("windows", 120)):
            if not wait_listening(ports[name], started[name], seconds):
                print(f"FAIL: the {name} responder does not listen on {ports[name]}")
                return 1

        body = b"&".join(b"f%d=%s" % (i, b"v" * (i * 37 % 200)) for i in range(300))
        cases = [
            # (what, bytes sent, END_REQUEST records expected, must be answered)
            ("a GET", get(b"a=1&b=%82%A0&c="), 1, True),
            ("a POST", post(b"name=%93%FA%96%7B&x=1+2"), 1, True),
            ("a body in records of 1000 bytes", post(body, 1000), 1, True),
            ("two requests on a kept connection",
             get(b"first=1", KEEP_CONN) + get(b"second=2"), 2, True),
            ("parameter lengths 0x7ffffffe and 0", huge_pair(0x7ffffffe, 0), 1, False),
            ("parameter lengths 0x40000000 and 0x3fffffff",
             huge_pair(0x40000000, 0x3fffffff), 1, False),
            ("parameter lengths 0x60000000 twice", huge_pair(0x60000000, 0x60000000), 1, False),
            ("the AUTHORIZER role", begin(AUTHORIZER) + params({b"A": b"1"}) + stdin(b""), 1,
             True),
            ("FCGI_GET_VALUES",
             record(GET_VALUES, pair(b"FCGI_MAX_CONNS", b"") + pair(b"FCGI_MAX_REQS", b"")
                    + pair(b"FCGI_MPXS_CONNS", b""), 0), 0, True),
            ("an unknown record type", record(99, b"12345678", 0) + get(b"after=unknown"), 1,
             True),
            # The second BEGIN_REQUEST is refused with an END_REQUEST of its
            # own, and the first request is answered.
            ("BEGIN_REQUEST twice", begin() + begin(request_id=2) + get(b"twice=1")[16:], 2,
             True),
        ]
        for what, data, ends, answered in cases:
            answers = {}
            for name in ports:
                answers[name] = exchange(ports[name], data, ends=ends,
                                         silence=3.0 if ends == 0 else 10.0)
            if answers["native"] != answers["windows"]:
                failures.append(what)
                print(f"FAIL: {what}:\n  native  {answers['native']!r}\n"
                      f"  windows {answers['windows']!r}")
            elif answered and not answers["native"][0]:
                failures.append(what)
                print(f"FAIL: {what}: no answer from either")
            else:
                print(f"ok: {what}: {len(answers['native'][0])} records alike")
            # The responder still answers a normal request right.
            after = {name: exchange(ports[name], get(b"next=%d" % len(what)))
                     for name in ports}
            page = after["native"][0]
            if after["native"] != after["windows"] or not page or page[-1][0] != END_REQUEST \
                    or b"next" not in page[0][2]:
                failures.append(what + ", then a GET")
                print(f"FAIL: after {what}: {after!r}")
    finally:
        for process in started.values():
            process.terminate()
        for process in started.values():
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
    if failures:
        print(f"{len(failures)} cases differ: {', '.join(failures)}")
        return 1
    print("all cases alike")
    return 0


if __name__ == "__main__":
    sys.exit(main())
