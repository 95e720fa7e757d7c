#!/usr/bin/env python3
"""A FastCGI responder's memory over many requests: echo_form served by
lighttpd's mod_fastcgi (one responder process) answers REQUESTS requests
(100,000 unless set) of varying shape, one after another over kept-alive
connections: GET and POST requests with different fields, a cookie each,
now and then a body of 100 KB or a multipart form with a file. The resident
memory of the responder (VmRSS) after the first 1,000 requests and after the
last must lie within 1 MiB of each other; the script says so and exits 1
when they do not.

The same requests go to the responder on libfcgi too (echo_form of the last
commit whose adapter was built on libfcgi, which
bench/build_libfcgi_baseline.sh builds in BUILD_DIR), side by side; this
tree's responder must not end with more resident memory than that one.

  bench/fcgi_memory.py [BUILD_DIR]        (default build/default)
  REQUESTS=N
"""
import http.client
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/default"))
REQUESTS = int(os.environ.get("REQUESTS", "100000"))
FIRST = 1000
RESPONDER = f"{BUILD}/examples/echo_form"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def request_for(rng, i):
    """The i-th request: (method, target, body, headers)."""
    sjis = [b"\x82\xa0", b"\x93\xfa", b"\x96\x7b", b"\xb1", b"\x83\x5c", b"\x81\x40"]
    pairs = []
    for k in range(rng.randint(1, 20)):
        value = b"".join(rng.choice(sjis + [b"a", b"1", b" ", b"&"]) for _ in range(rng.randint(0, 60)))
        pairs.append(f"f{k}=" + urllib.parse.quote_from_bytes(value, safe=""))
    form = f"n={i}&" + "&".join(pairs)
    headers = {"Cookie": f"formgate=c{i}; other={rng.randint(0, 10**9)}"}
    shape = i % 100
    if shape == 0:
        body = (form + "&big=" + "x" * 100000).encode()
        return "POST", "/cgi-bin/echo_form", body, {
            **headers, "Content-Type": "application/x-www-form-urlencoded"}
    if shape == 1:
        boundary = f"----formgate{i}"
        data = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 20000)))
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n{i}\r\n"
                f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
                f"filename=\"f{i}.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                ).encode() + data + f"\r\n--{boundary}--\r\n".encode()
        return "POST", "/cgi-bin/echo_form", body, {
            **headers, "Content-Type": f"multipart/form-data; boundary={boundary}"}
    if i % 2:
        return "GET", "/cgi-bin/echo_form?" + form, None, headers
    return "POST", "/cgi-bin/echo_form", form.encode(), {
        **headers, "Content-Type": "application/x-www-form-urlencoded"}


def measure(lighttpd, program):
    """Serves REQUESTS requests with `program`; returns (resident
    KiB after FIRST, after the last, seconds) or exits with the fault."""
    state = tempfile.mkdtemp(prefix="formgate-fcgi-memory.")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    conf = os.path.join(state, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write(f"""server.document-root = "{state}"
server.bind = "127.0.0.1"
server.port = {port}
server.errorlog = "{state}/error.log"
server.modules = ( "mod_fastcgi" )
server.http-parseopts = ( "url-normalize" => "disable" )
server.max-keep-alive-requests = 100000
fastcgi.server = ( "/cgi-bin/echo_form" => ((
    "bin-path" => "{program}",
    "socket" => "{state}/echo_form.sock",
    "max-procs" => 1,
    "check-local" => "disable",
)) )
""")
    server = subprocess.Popen([lighttpd, "-D", "-f", conf])
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        responder = None
        for _ in range(50):
            children = subprocess.run(["pgrep", "-P", str(server.pid)], capture_output=True,
                                      text=True).stdout.split()
            if children:
                responder = int(children[0])
                break
            time.sleep(0.1)
        if responder is None:
            sys.exit("the responder did not start")
        rng = random.Random(14)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        first = None
        started = time.time()
        for i in range(REQUESTS):
            method, target, body, headers = request_for(rng, i)
            conn.request(method, target, body=body, headers=headers)
            response = conn.getresponse()
            page = response.read()
            if response.status != 200 or f"n={i}".encode() not in page:
                sys.exit(f"request {i}: status {response.status}, not its own page")
            if i + 1 == FIRST:
                first = rss_kib(responder)
                print(f"after {FIRST:,} requests: {first:,} KiB resident", flush=True)
            elif (i + 1) % 20000 == 0:
                print(f"after {i + 1:,} requests: {rss_kib(responder):,} KiB resident", flush=True)
        last = rss_kib(responder)
        alive = subprocess.run(["pgrep", "-P", str(server.pid)], capture_output=True,
                               text=True).stdout.split()
        seconds = time.time() - started
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(state, ignore_errors=True)
    print(f"after {REQUESTS:,} requests: {last:,} KiB resident ({seconds:.0f} s, "
          f"{REQUESTS / seconds:,.0f} requests a second)")
    if alive != [str(responder)]:
        sys.exit(f"FAIL: the responder {responder} was replaced by {alive}")
    return first, last, seconds


def main():
    lighttpd = shutil.which("lighttpd") or shutil.which("lighttpd", path="/usr/sbin:/sbin")
    if not lighttpd:
        sys.exit("lighttpd is needed")
    if not os.access(RESPONDER, os.X_OK):
        sys.exit(f"{RESPONDER} is not built")
    baseline = subprocess.run([os.path.join(ROOT, "bench", "build_libfcgi_baseline.sh"), BUILD],
                              capture_output=True, text=True, check=True).stdout.strip()
    figures = {}
    for name, program in [("formgate", RESPONDER), ("libfcgi", baseline)]:
        print(f"== {name}: {program}", flush=True)
        figures[name] = measure(lighttpd, program)
    print(f"\n| responder | after {FIRST:,} requests | after {REQUESTS:,} | growth |")
    print("| --- | --- | --- | --- |")
    for name, (first, last, _) in figures.items():
        print(f"| {name} | {first:,} KiB | {last:,} KiB | {last - first:+,} KiB |")
    first, last, _ = figures["formgate"]
    growth = last - first
    flat = abs(growth) <= 1024
    print(f"growth {growth:+,} KiB: {'within' if flat else 'NOT within'} 1 MiB of the first "
          f"{FIRST:,} requests")
    smaller = last <= figures["libfcgi"][1]
    print(f"formgate's responder ends with {last:,} KiB against libfcgi's "
          f"{figures['libfcgi'][1]:,} KiB: {'at most' if smaller else 'MORE than'} it")
    return 0 if flat and smaller else 1


if __name__ == "__main__":
    sys.exit(main())
