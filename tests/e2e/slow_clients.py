#!/usr/bin/env python3
"""Slow clients cannot stall the site: nginx hands request bodies on as they
arrive (fastcgi_request_buffering off) to echo_form --workers 4, and
SLOW_CLIENTS clients (200 unless set) each send a POST whose body comes one
byte a second for SLOW_SECONDS (60 unless set). Meanwhile a normal client
sends GET and POST requests one after another; every one must be answered
rightly, and 99 in 100 within a second. Run once with kept connections to
the responders (fastcgi_keep_conn on) and once without.

  tests/e2e/slow_clients.py ECHO_FORM

Exits 77 (the tests' skip code) when nginx is missing.
"""
import http.client
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nginx_fastcgi  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
SLOW_CLIENTS = int(os.environ.get("SLOW_CLIENTS", "200"))
SLOW_SECONDS = int(os.environ.get("SLOW_SECONDS", "60"))
WORKERS = 4
# The adapter holds many connections and hands a request to the program only
# once its body has arrived (or as much of it as its inbox holds): a slow
# client holds a place among the connections, never a worker.
ADAPTER_READY = True
failures = []


def fail(what):
    failures.append(what)
    print(f"FAIL: {what}", file=sys.stderr, flush=True)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p / 100))]


class SlowClients:
    """Clients that each send a POST head and then one byte of its body a
    second, all from one thread."""

    def __init__(self, port, count):
        self.sockets = []
        self.running = True
        self.dropped = 0
        head = (f"POST /echo_form HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                f"Content-Type: application/x-www-form-urlencoded\r\n"
                f"Content-Length: {SLOW_SECONDS + 40}\r\n\r\n").encode()
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(head + b"s")
            self.sockets.append(s)
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        for _ in range(SLOW_SECONDS):
            time.sleep(1)
            if not self.running:
                break
            for s in self.sockets:
                if s.fileno() < 0:
                    continue
                try:
                    s.send(b"x")
                except OSError:
                    self.dropped += 1
                    s.close()

    def stop(self):
        self.running = False
        self.thread.join()
        held = sum(s.fileno() >= 0 for s in self.sockets)
        for s in self.sockets:
            s.close()
        return held


def normal_client(port, until, latencies):
    """GET and POST requests one after another until `until`, each checked
    for its own field."""
    n = 0
    while time.monotonic() < until:
        marker = f"normal{n}"
        began = time.monotonic()
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            if n % 2:
                conn.request("POST", "/echo_form", body=f"name={marker}",
                             headers={"Content-Type": "application/x-www-form-urlencoded"})
            else:
                conn.request("GET", f"/echo_form?name={marker}")
            response = conn.getresponse()
            page = response.read()
            conn.close()
            if response.status != 200 or marker.encode() not in page:
                fail(f"request {n}: status {response.status}, field missing")
        except OSError as e:
            fail(f"request {n}: {e!r}")
        latencies.append(time.monotonic() - began)
        n += 1
        time.sleep(0.05)


def run(keep_conn, work):
    state = tempfile.mkdtemp(dir=work)
    path = os.path.join(state, "responder.sock")
    supervisor = subprocess.Popen([PROGRAM, "--listen", path, "--workers", str(WORKERS)],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    server = None
    try:
        if not nginx_fastcgi.wait_for_socket(path, supervisor):
            fail("the responders did not start")
            return
        server = nginx_fastcgi.Nginx(state, [f"unix:{path}"], keep_conn=keep_conn).start()
        slow = SlowClients(server.port, SLOW_CLIENTS)
        latencies = []
        normal_client(server.port, time.monotonic() + SLOW_SECONDS - 2, latencies)
        held = slow.stop()
        what = f"keep_conn {'on' if keep_conn else 'off'}"
        p99 = percentile(latencies, 99) if latencies else None
        print(f"{what}: {len(latencies)} normal requests, p50 "
              f"{percentile(latencies, 50) * 1000:.0f} ms, p99 {p99 * 1000:.0f} ms, max "
              f"{max(latencies) * 1000:.0f} ms; {held} of {SLOW_CLIENTS} slow clients still "
              f"connected at the end", flush=True)
        if p99 is None or p99 > 1.0:
            fail(f"{what}: p99 of the normal client's requests {p99} s, more than 1 s")
        if held < SLOW_CLIENTS * 9 // 10:
            fail(f"{what}: only {held} slow clients were still sending: the test did not hold")
        if failures:
            with open(os.path.join(state, "error.log"), errors="replace") as f:
                print(f"--- nginx error log ({what}), last lines:\n" + "".join(f.readlines()[-15:]),
                      file=sys.stderr)
    finally:
        if server:
            server.stop()
        supervisor.send_signal(signal.SIGTERM)
        try:
            supervisor.wait(timeout=15)
        except subprocess.TimeoutExpired:
            supervisor.kill()
            supervisor.wait()


def main():
    if not ADAPTER_READY:
        print("skipped: the adapter does not yet serve many connections at once", flush=True)
        sys.exit(77)
    if not nginx_fastcgi.nginx_path():
        print("skipped: nginx is not installed")
        sys.exit(77)
    with tempfile.TemporaryDirectory(prefix="formgate-slow.") as work:
        for keep_conn in (False, True):
            run(keep_conn, work)
    if failures:
        sys.exit(1)
    print("all passed")


if __name__ == "__main__":
    main()
