#!/usr/bin/env python3
"""The FastCGI responder built for Windows, run under the emulator on TCP,
behind Debian's nginx on this side (fastcgi_pass 127.0.0.1:PORT, request
bodies passed on as they arrive, with kept connections and without): a
GET, a POST and a multipart upload are answered exactly as the native
build's responder behind the same nginx answers them. Then a client that
stalls in the middle of its body is dropped by the Windows responder after
its silence limit (2 s here) while a normal client's requests are answered
at once.

  fcgi_wine_nginx.py NATIVE_ECHO_FORM EMULATOR WINDOWS_ECHO_FORM WINDOWS_RESPONDER

WINDOWS_RESPONDER is tests/fcgi's pipe_responder.exe, whose silence limit
is its first argument. Says "nothing to compare with" when the native build
has no echo_form, and "nginx is missing" without nginx.
"""
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from fcgi_wine import free_port, wait_listening  # noqa: E402
from nginx_fastcgi import Nginx, nginx_path  # noqa: E402

SILENCE_MS = 2000


def irregular(n, seed):
    x = (seed * 2654435761 + 1) & 0xffffffff
    out = bytearray(n)
    for i in range(n):
        x ^= (x << 13) & 0xffffffff
        x ^= x >> 17
        x ^= (x << 5) & 0xffffffff
        out[i] = x >> 24
    return bytes(out)


def multipart(boundary, fields, files):
    parts = []
    for name, value in fields:
        parts.append(b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"" + name
                     + b"\"\r\n\r\n" + value + b"\r\n")
    for name, filename, data in files:
        parts.append(b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"" + name
                     + b"\"; filename=\"" + filename
                     + b"\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + b"\r\n")
    return b"".join(parts) + b"--" + boundary + b"--\r\n"


def ask(port, method, path, body=None, headers=None, timeout=60):
    """(status, Content-Type, page) of one request through nginx."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        return r.status, r.getheader("Content-Type"), r.read()
    finally:
        c.close()


def cases():
    form = b"&".join(b"f%d=%s" % (i, b"%82%A0" * (i % 7) + b"v" * (i * 37 % 300))
                     for i in range(30))
    boundary = b"----formgate" + b"7" * 10
    upload = multipart(boundary, [(b"title", b"%82%A0 text"), (b"n", b"42")],
                       [(b"file", b"a.bin", irregular(300000, 5)),
                        (b"second", b"b.txt", b"line\nline\r\n" * 50)])
    # (what, method, path, body, headers, bytes the page must hold)
    return [
        ("a GET", "GET", "/echo_form?a=1&b=%82%A0&c=", None, {}, b"<td>b=\x82\xa0</td>"),
        ("a POST", "POST", "/echo_form", form,
         {"Content-Type": "application/x-www-form-urlencoded"}, b"<td>f29=\x82\xa0"),
        ("a multipart upload of 300 KB", "POST", "/echo_form", upload,
         {"Content-Type": "multipart/form-data; boundary=" + boundary.decode()}, b"300000"),
    ]


def compare(native_port, windows_port, label):
    failures = []
    for what, method, path, body, headers, shown in cases():
        native = ask(native_port, method, path, body, headers)
        windows = ask(windows_port, method, path, body, headers)
        if native[0] != 200 or shown not in native[2]:
            failures.append(f"{label}, {what}: the native responder answered {native[0]} "
                            f"without {shown!r}: {native[2]!r:.600}")
        elif native != windows:
            failures.append(f"{label}, {what}: answers differ:\n  native  {native!r:.600}\n"
                            f"  windows {windows!r:.600}")
        else:
            print(f"ok: {label}, {what}: {len(windows[2])} bytes alike")
    return failures


def stalled_client(port):
    """A client that sends 10 of the 10,000 bytes its header promises, then
    nothing. Returns [time its answer came (or None), status]."""
    result = [None, None]

    def run():
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(b"POST /echo_form HTTP/1.1\r\nHost: x\r\nContent-Length: 10000\r\n"
                  b"Content-Type: application/octet-stream\r\n\r\n" + b"x" * 10)
        start = time.monotonic()
        try:
            got = s.recv(4096)
            if got:
                result[0] = time.monotonic() - start
                result[1] = got.split(b"\r\n", 1)[0]
        except OSError:
            pass
        s.close()

    thread = threading.Thread(target=run)
    thread.start()
    return thread, result


def slow_case(port, label):
    failures = []
    thread, result = stalled_client(port)
    time.sleep(0.3)
    # The stalled client holds one of the responder's connections, not the
    # responder: a normal request is answered at once.
    for i in range(5):
        start = time.monotonic()
        status, _, page = ask(port, "GET", f"/echo_form?while={i}", timeout=10)
        took = time.monotonic() - start
        if status != 200 or b"body 0 " not in page or took > 1.0:
            failures.append(f"{label}: a normal request while a client stalls: {status} "
                            f"in {took:.2f} s: {page[:200]!r}")
    thread.join(30)
    if result[0] is None:
        failures.append(f"{label}: the stalled client got no answer")
    elif not SILENCE_MS / 1000 - 0.5 <= result[0] <= SILENCE_MS / 1000 + 5:
        failures.append(f"{label}: the stalled client was answered after {result[0]:.2f} s, "
                        f"not after the {SILENCE_MS} ms limit")
    else:
        print(f"ok: {label}: the stalled client dropped after {result[0]:.2f} s "
              f"({result[1].decode(errors='replace')})")
    status, _, page = ask(port, "GET", "/echo_form?after=1", timeout=10)
    if status != 200 or b"method GET" not in page:
        failures.append(f"{label}: after the stalled client: {status} {page[:200]!r}")
    return failures


def main():
    native, emulator, windows, responder = sys.argv[1:5]
    if not os.path.exists(native):
        print(f"nothing to compare with: {native} is not built")
        return 0
    if not nginx_path():
        print("nginx is missing: the test needs Debian's nginx")
        return 0
    ports = {"native": free_port(), "windows": free_port(), "slow": free_port()}
    started = {
        "native": subprocess.Popen([native, "--listen", f"127.0.0.1:{ports['native']}"],
                                   stdin=subprocess.DEVNULL),
        "windows": subprocess.Popen([emulator, windows, "--listen",
                                     f"127.0.0.1:{ports['windows']}"], stdin=subprocess.DEVNULL),
        "slow": subprocess.Popen([emulator, responder, str(SILENCE_MS),
                                  f"127.0.0.1:{ports['slow']}"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL),
    }
    state = tempfile.mkdtemp(prefix="formgate-wine-nginx-")
    servers = []
    failures = []
    try:
        for name, seconds in (("native", 10), ("windows", 120), ("slow", 120)):
            if not wait_listening(ports[name], started[name], seconds):
                print(f"FAIL: the {name} responder does not listen on {ports[name]}")
                return 1

        def front(name, keep):
            n = Nginx(os.path.join(state, f"{name}-{int(keep)}"), [f"127.0.0.1:{ports[name]}"],
                      keep_conn=keep).start()
            servers.append(n)
            return n.port

        for keep in (False, True):
            label = "fastcgi_keep_conn " + ("on" if keep else "off")
            failures += compare(front("native", keep), front("windows", keep), label)
            failures += slow_case(front("slow", keep), label + ", a stalled client")
    finally:
        for n in servers:
            n.stop()
        for process in started.values():
            process.terminate()
        for process in started.values():
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if not failures:
            shutil.rmtree(state, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    if failures:
        print(f"nginx's logs are in {state}")
        return 1
    print("all answers alike")
    return 0


if __name__ == "__main__":
    sys.exit(main())
