#!/usr/bin/env python3
"""What FastCGI saves: requests a second and latency of the example through
lighttpd on the loopback interface, measured with wrk, for

  empty_c          a C program that answers with an empty page, as a CGI
                   program (bench/empty_cgi.c): the floor of CGI
  cgi_shared       echo_form as a CGI program, linked with the shared libraries
  cgi_static       echo_form as a CGI program, linked with -static
  fastcgi          echo_form as a FastCGI responder: lighttpd's mod_fastcgi
                   starts PROCS processes of it (4 unless set)

each for a GET request of two fields and for a POST of about 2 KB of fields
as a browser sends them, at 1, 8 and 64 connections. Every measurement gets a
fresh lighttpd (and fresh responders), a warm-up of WARMUP seconds, then
DURATION seconds of wrk. A round measures every subject once, and each round
takes the subjects in another order; the ratios are taken within a round and
their median over the rounds is reported, with the medians of requests a
second and of the latency percentiles.

  bench/fcgi_bench.py [BUILD_DIR]          (default build/default)
  ROUNDS=N DURATION=S WARMUP=S PROCS=N     (3, 5, 1 and 4 unless set)
"""
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/default"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))
DURATION = int(os.environ.get("DURATION", "5"))
WARMUP = int(os.environ.get("WARMUP", "1"))
PROCS = int(os.environ.get("PROCS", "4"))
CONCURRENCY = [1, 8, 64]
SUBJECTS = ["empty_c", "cgi_shared", "cgi_static", "fastcgi"]
PROGRAM = {
    "empty_c": f"{BUILD}/bench/empty_cgi",
    "cgi_shared": f"{BUILD}/examples/echo_form",
    "cgi_static": f"{BUILD}/examples/echo_form_static",
    "fastcgi": f"{BUILD}/examples/echo_form",
}


def lighttpd_path():
    return shutil.which("lighttpd") or shutil.which("lighttpd", path="/usr/sbin:/sbin")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def post_body():
    """About 2 KB of fields as a browser sends a Japanese form: names in
    ASCII, values mixing Shift-JIS escapes, ASCII words, '+' for spaces and
    escaped punctuation, of irregular lengths."""
    sjis = ["%93%fa%96%7b", "%82%a0%82%a2", "%83%5c%83%74%83%67", "%8e%52%93%63", "%91%be%98%59",
            "%b1%b2%b3", "%81%40"]
    words = ["tokyo", "A-12", "x", "%21%3F", "mail%40example.jp", "03-1234-5678", "+"]
    fields = []
    n = 0
    while len("&".join(fields)) < 2000:
        parts = [sjis[(n * 3 + k) % len(sjis)] if (n + k) % 3 else words[(n + k) % len(words)]
                 for k in range(1 + (n * 7) % 9)]
        fields.append(f"field{n}=" + "+".join(parts))
        n += 1
    return "&".join(fields)


def write_config(state, subject, port):
    www = os.path.join(state, "www")
    os.makedirs(os.path.join(www, "cgi-bin"))
    target = os.path.join(www, "cgi-bin", "program")
    conf = [
        f'server.document-root = "{www}"',
        'server.bind = "127.0.0.1"',
        f"server.port = {port}",
        f'server.errorlog = "{state}/error.log"',
        'server.http-parseopts = ( "url-normalize" => "disable" )',
    ]
    if subject == "fastcgi":
        conf += [
            'server.modules = ( "mod_fastcgi" )',
            'fastcgi.server = ( "/cgi-bin/program" => ((',
            f'    "bin-path" => "{PROGRAM[subject]}",',
            f'    "socket" => "{state}/program.sock",',
            f'    "max-procs" => {PROCS},',
            '    "check-local" => "disable",',
            ")) )",
        ]
    else:
        os.symlink(PROGRAM[subject], target)
        conf += ['server.modules = ( "mod_cgi" )',
                 '$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ( "" => "" ) }']
    path = os.path.join(state, "lighttpd.conf")
    with open(path, "w") as f:
        f.write("\n".join(conf) + "\n")
    return path


def wait_up(port, server):
    for _ in range(100):
        if server.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def to_ms(value):
    number, unit = re.fullmatch(r"([\d.]+)(us|ms|s)", value).groups()
    return float(number) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def run_wrk(url, connections, seconds, script):
    threads = min(connections, 4)
    out = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s",
                          "--latency", "-s", script, url],
                         capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p50 = to_ms(re.search(r"^\s+50%\s+(\S+)", out, re.M).group(1))
    p99 = to_ms(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    socket_errors = re.search(r"Socket errors: (.*)", out)
    if errors or socket_errors:
        print(f"    wrk reported errors: {errors.group(0) if errors else ''} "
              f"{socket_errors.group(0) if socket_errors else ''}", file=sys.stderr)
    return rps, p50, p99


def measure(subject, method, connections, scripts, work):
    state = tempfile.mkdtemp(dir=work)
    port = free_port()
    conf = write_config(state, subject, port)
    server = subprocess.Popen([lighttpd_path(), "-D", "-f", conf])
    try:
        if not wait_up(port, server):
            sys.exit(f"lighttpd did not start for {subject}; see {state}/error.log")
        url = f"http://127.0.0.1:{port}/cgi-bin/program"
        if method == "GET":
            url += "?name=%93%fa%96%7b&x=a+b"
        if WARMUP:
            run_wrk(url, connections, WARMUP, scripts[method])
        return run_wrk(url, connections, DURATION, scripts[method])
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(state, ignore_errors=True)


def main():
    for name in ["empty_c", "cgi_shared", "cgi_static"]:
        if not os.access(PROGRAM[name], os.X_OK):
            sys.exit(f"{PROGRAM[name]} is not built (cmake --build {BUILD})")
    if not lighttpd_path() or not shutil.which("wrk"):
        sys.exit("lighttpd and wrk are needed")
    work = tempfile.mkdtemp(prefix="formgate-fcgi-bench.")
    scripts = {}
    body = post_body()
    for method in ["GET", "POST"]:
        scripts[method] = os.path.join(work, f"{method}.lua")
        with open(scripts[method], "w") as f:
            if method == "POST":
                f.write(f'wrk.method = "POST"\nwrk.body = {json.dumps(body)}\n'
                        'wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"\n')
    print(f"POST body: {len(body)} bytes; {ROUNDS} rounds, {DURATION} s each after {WARMUP} s of "
          f"warm-up; FastCGI with {PROCS} responder processes")
    results = {}  # (round, subject, method, c) -> (rps, p50, p99)
    try:
        for r in range(ROUNDS):
            order = SUBJECTS[r % len(SUBJECTS):] + SUBJECTS[:r % len(SUBJECTS)]
            print(f"== round {r + 1} of {ROUNDS}: {' '.join(order)}", flush=True)
            for subject in order:
                for method in ["GET", "POST"]:
                    for c in CONCURRENCY:
                        rps, p50, p99 = measure(subject, method, c, scripts, work)
                        results[(r, subject, method, c)] = (rps, p50, p99)
                        print(f"  {subject:10} {method:4} c={c:<2} {rps:9.0f} req/s  "
                              f"p50 {p50:7.3f} ms  p99 {p99:7.3f} ms", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def med(subject, method, c, i):
        return statistics.median(results[(r, subject, method, c)][i] for r in range(ROUNDS))

    def ratio(a, b, method, c):
        return statistics.median(results[(r, a, method, c)][0] / results[(r, b, method, c)][0]
                                 for r in range(ROUNDS))

    print("\nrequests a second (p50 / p99 latency in ms), medians of the rounds\n")
    header = "| program | " + " | ".join(f"{m} c={c}" for m in ["GET", "POST"] for c in CONCURRENCY)
    print(header + " |")
    print("|" + " --- |" * (1 + 2 * len(CONCURRENCY)))
    for subject in SUBJECTS:
        cells = [f"{med(subject, m, c, 0):,.0f} ({med(subject, m, c, 1):.2f} / "
                 f"{med(subject, m, c, 2):.2f})" for m in ["GET", "POST"] for c in CONCURRENCY]
        print(f"| {subject} | " + " | ".join(cells) + " |")
    print("\nratios within a round, medians of the rounds\n")
    print("| ratio | " + " | ".join(f"{m} c={c}" for m in ["GET", "POST"] for c in CONCURRENCY) + " |")
    print("|" + " --- |" * (1 + 2 * len(CONCURRENCY)))
    for a, b in [("fastcgi", "cgi_shared"), ("fastcgi", "cgi_static"), ("cgi_static", "empty_c"),
                 ("cgi_shared", "empty_c")]:
        cells = [f"{ratio(a, b, m, c):.2f}" for m in ["GET", "POST"] for c in CONCURRENCY]
        print(f"| {a} / {b} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
