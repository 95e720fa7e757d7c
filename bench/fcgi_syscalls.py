#!/usr/bin/env python3
"""System calls a request: one responder process of echo_form behind nginx,
traced with strace -c while it answers REQUESTS requests (1,000 unless set)
of each kind, with kept connections to it (fastcgi_keep_conn on) and
without, for this tree's responder and the one on libfcgi (echo_form of the
last commit whose adapter used libfcgi, built by
bench/build_libfcgi_baseline.sh), and bench/fcgi_floor.c, the floor: a
responder that answers every request with a fixed page in the fewest
calls. The kinds: a GET of two fields, a POST of
about 2 KB of fields, and a multipart upload of a 1 MiB file (a tenth as
many). strace attaches after a warm-up, so that start-up is not counted.

  bench/fcgi_syscalls.py [BUILD_DIR]      (default build/default)
  REQUESTS=N
"""
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import nginx_fastcgi  # noqa: E402

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/default"))
REQUESTS = int(os.environ.get("REQUESTS", "1000"))


def kinds():
    import fcgi_bench
    upload, upload_type = fcgi_bench.upload_body()
    form = fcgi_bench.post_body().encode()
    return [("GET", None, None, REQUESTS), ("POST", form, "application/x-www-form-urlencoded",
                                            REQUESTS),
            ("UPLOAD", upload, upload_type, max(1, REQUESTS // 10))]


def send(port, method, body, ctype, count):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    for i in range(count):
        if body is None:
            conn.request("GET", f"/echo_form?name=%93%fa%96%7b&n={i}")
        else:
            conn.request("POST", "/echo_form", body=body, headers={"Content-Type": ctype})
        response = conn.getresponse()
        response.read()
        if response.status != 200:
            sys.exit(f"{method} {i}: status {response.status}")
    conn.close()


def summary(path):
    """strace -c's table: {syscall: calls}."""
    calls = {}
    with open(path) as f:
        for line in f:
            m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$", line)
            if m and m.group(2) != "total":
                calls[m.group(2)] = int(m.group(1))
    return calls


def trace(name, program, keep, work):
    state = tempfile.mkdtemp(dir=work)
    path = os.path.join(state, "responder.sock")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(128)
    responder = subprocess.Popen(program, stdin=listener)
    listener.close()
    server = nginx_fastcgi.Nginx(state, [f"unix:{path}"], keep_conn=keep).start()
    figures = {}
    try:
        for method, body, ctype, count in kinds():
            send(server.port, method, body, ctype, 20)
            out = os.path.join(state, f"{method}.strace")
            strace = subprocess.Popen(["strace", "-c", "-o", out, "-p", str(responder.pid)],
                                      stderr=subprocess.DEVNULL)
            time.sleep(0.5)  # strace has attached
            send(server.port, method, body, ctype, count)
            strace.send_signal(signal.SIGINT)
            strace.wait()
            figures[method] = (summary(out), count)
    finally:
        server.stop()
        responder.terminate()
        responder.wait()
        shutil.rmtree(state, ignore_errors=True)
    return figures


def main():
    if not shutil.which("strace") or not nginx_fastcgi.nginx_path():
        sys.exit("strace and nginx are needed")
    program = [f"{BUILD}/examples/echo_form"]
    baseline = subprocess.run([os.path.join(ROOT, "bench", "build_libfcgi_baseline.sh"), BUILD],
                              capture_output=True, text=True, check=True).stdout.strip()
    work = tempfile.mkdtemp(prefix="formgate-fcgi-syscalls.")
    page = os.path.join(work, "floor-page.html")
    with open(page, "w") as f:
        f.write("<!DOCTYPE html>\n<html><body><p>floor</p></body></html>\n")
    results = {}
    try:
        for name, path in [("formgate", program), ("libfcgi", [baseline]),
                           ("floor", [f"{BUILD}/bench/fcgi_floor", page])]:
            for keep in (False, True):
                label = name + ("+keep" if keep else "")
                results[label] = trace(name, path, keep, work)
                print(f"traced {label}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for method, _, _, count in kinds():
        print(f"\n{method}: system calls a request ({count:,} requests)\n")
        labels = list(results)
        names = sorted({n for label in labels for n in results[label][method][0]})
        print("| system call | " + " | ".join(labels) + " |")
        print("|" + " --- |" * (1 + len(labels)))
        for n in names:
            print(f"| {n} | " + " | ".join(
                f"{results[l][method][0].get(n, 0) / count:.2f}" for l in labels) + " |")
        print("| all | " + " | ".join(
            f"{sum(results[l][method][0].values()) / count:.2f}" for l in labels) + " |")


if __name__ == "__main__":
    main()
