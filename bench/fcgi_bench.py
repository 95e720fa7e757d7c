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

With --nginx the FastCGI responders are set side by side behind nginx
instead, each with PROCS processes on one unix socket:

  formgate   echo_form --workers PROCS, the adapter of this tree
  libfcgi    echo_form of the last commit whose adapter was built on libfcgi
             (bench/build_libfcgi_baseline.sh builds it in BUILD_DIR), PROCS
             processes on one socket as spawn-fcgi -F starts them
  php-fpm    Debian's PHP-FPM, pm static with PROCS children, running
             bench/echo_form.php, which makes the same page
  floor      bench/fcgi_floor.c, PROCS processes on one socket: a responder
             that answers every request with that page, reading only the
             records' headers, in the fewest system calls (accept4, recv,
             send, close; recv and send on a kept connection): what any
             responder can reach through this nginx on this machine
  nginx      nginx answering a page of the same size itself: the ceiling

each FastCGI subject with kept connections to the responders
(fastcgi_keep_conn on, "+keep") and without, for a GET of two fields, a POST
of about 2 KB of fields and a multipart upload of a 1 MiB file with two text
fields, at 1, 8 and 64 connections; nginx runs NGINX_WORKERS worker
processes (4 unless set). Every measurement gets a fresh nginx and fresh
responders, and its answer is checked once before it is measured (a
responder that gives none, stalled on kept connections, is reported so). The ratios are taken within a round, their medians reported.

  bench/fcgi_bench.py --nginx [BUILD_DIR]
  SUBJECTS=formgate,floor METHODS=GET,POST   only those (all unless set)
  AGAINST=DIR            adds "against": echo_form of this tree with the
                         libraries of DIR (an earlier build's src folder, found
                         through LD_LIBRARY_PATH), to measure a change of the
                         libraries side by side with the code before it
  NGINX_SETTINGS="..."   directives for nginx's http block, the same for every
                         subject (default: client_body_buffer_size 256k)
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
NGINX_SUITE = "--nginx" in sys.argv[1:]
ARGS = [a for a in sys.argv[1:] if a != "--nginx"]
BUILD = os.path.abspath(ARGS[0] if ARGS else os.path.join(ROOT, "build/default"))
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


# --- behind nginx ------------------------------------------------------------

sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
NGINX_WORKERS = int(os.environ.get("NGINX_WORKERS", "4"))
METHODS = ["GET", "POST", "UPLOAD"]
# (subject, kept connections); nginx's own page has no upstream.
NGINX_SUBJECTS = [("formgate", False), ("formgate", True), ("floor", False), ("floor", True),
                  ("libfcgi", False), ("libfcgi", True), ("php-fpm", False), ("php-fpm", True),
                  ("nginx", False)]
AGAINST = os.environ.get("AGAINST")
if AGAINST:
    NGINX_SUBJECTS[2:2] = [("against", False), ("against", True)]
if os.environ.get("SUBJECTS"):
    NGINX_SUBJECTS = [(s, k) for s, k in NGINX_SUBJECTS
                      if s in os.environ["SUBJECTS"].split(",")]
if os.environ.get("METHODS"):
    METHODS = [m for m in METHODS if m in os.environ["METHODS"].split(",")]
FLOOR = {"page": None}
# nginx reads a body from the client into a buffer of client_body_buffer_size
# (8 KiB unless set, on x86-64) and passes each filled buffer on; with 256 KiB an
# upload reaches the responders in larger pieces (docs/fastcgi.md).
NGINX_SETTINGS = os.environ.get("NGINX_SETTINGS", "client_body_buffer_size 256k;")
GET_QUERY = "name=%93%fa%96%7b&x=a+b"


def subject_name(subject, keep):
    return subject + ("+keep" if keep else "")


def upload_body():
    """A multipart form as a browser sends it: two text fields and a 1 MiB
    file of irregular bytes (a compressed-looking run with text in it)."""
    import random
    rng = random.Random(21)
    data = bytearray()
    while len(data) < 1 << 20:
        if rng.random() < 0.3:
            data += b"<p>\x93\xfa\x96\x7b formgate upload</p>\r\n" * rng.randint(1, 20)
        else:
            data += rng.randbytes(rng.randint(100, 4000))
    data = bytes(data[:1 << 20])
    boundary = "----formgateBench7MA4YWxkTrZu0gW"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n"
            f"%93%fa%96%7b report\r\n--{boundary}\r\nContent-Disposition: form-data; "
            f"name=\"note\"\r\n\r\nfirst quarter\r\n--{boundary}\r\nContent-Disposition: "
            f"form-data; name=\"file\"; filename=\"report.bin\"\r\nContent-Type: "
            f"application/octet-stream\r\n\r\n").encode() + data + f"\r\n--{boundary}--\r\n".encode()
    return body, f"multipart/form-data; boundary={boundary}"


def php_fpm_path():
    for name in ["php-fpm8.2", "php-fpm"]:
        found = shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")
        if found:
            return found
    import glob
    found = sorted(glob.glob("/usr/sbin/php-fpm*"))
    return found[-1] if found else None


def wait_socket(path, processes):
    for _ in range(400):
        if os.path.exists(path):
            return True
        if any(p.poll() is not None for p in processes):
            return False
        time.sleep(0.025)
    return False


def start_responders(subject, state, baseline):
    """Starts the subject's responders on a unix socket in `state`; returns
    (processes, socket path)."""
    path = os.path.join(state, "responder.sock")
    if subject in ("formgate", "against"):
        env = dict(os.environ)
        if subject == "against":
            env["LD_LIBRARY_PATH"] = os.path.abspath(AGAINST)
        procs = [subprocess.Popen([PROGRAM["fastcgi"], "--listen", path, "--workers", str(PROCS)],
                                  stdin=subprocess.DEVNULL, env=env)]
    elif subject in ("libfcgi", "floor"):
        # As spawn-fcgi -F PROCS: the socket as standard input of each.
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(128)
        command = [baseline] if subject == "libfcgi" else [f"{BUILD}/bench/fcgi_floor",
                                                           FLOOR["page"]]
        procs = [subprocess.Popen(command, stdin=listener) for _ in range(PROCS)]
        listener.close()
    else:
        tmp = os.path.join(state, "php-tmp")
        os.makedirs(tmp)
        conf = os.path.join(state, "php-fpm.conf")
        with open(conf, "w") as f:
            f.write(f"""[global]
pid = {state}/php-fpm.pid
error_log = {state}/php-fpm.log
daemonize = no
[bench]
listen = {path}
listen.backlog = 128
pm = static
pm.max_children = {PROCS}
pm.max_requests = 0
php_admin_value[upload_max_filesize] = 8M
php_admin_value[post_max_size] = 16M
php_admin_value[upload_tmp_dir] = {tmp}
php_admin_value[display_errors] = stderr
""")
            if os.geteuid() == 0:
                import pwd
                f.write(f"user = {pwd.getpwuid(0).pw_name}\n")
        procs = [subprocess.Popen([php_fpm_path(), "-F", "-y", conf] +
                                  (["-R"] if os.geteuid() == 0 else []))]
    if not wait_socket(path, procs):
        stop_all(procs)
        sys.exit(f"the {subject} responders did not start (see {state})")
    return procs, path


def stop_all(procs):
    for p in procs:
        if p.poll() is None:
            p.terminate()
    for p in procs:
        try:
            p.wait(timeout=15)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def run_wrk_counted(url, connections, seconds, script):
    """wrk's requests a second, p50 and p99 in ms, and the number of failed
    requests (answers other than 2xx or 3xx, and socket errors)."""
    threads = min(connections, 4)
    out = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s",
                          "--timeout", "5s", "--latency", "-s", script, url],
                         capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p50 = to_ms(re.search(r"^\s+50%\s+(\S+)", out, re.M).group(1))
    p99 = to_ms(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1))
    errors = 0
    found = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if found:
        errors += int(found.group(1))
    found = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if found:
        errors += sum(int(g) for g in found.groups())
    return rps, p50, p99, errors


def check_page(url, method, scripts_data, subject):
    """One request of each kind before a subject is measured: its answer
    must be the page, with the request's own field."""
    import urllib.request
    body, ctype = scripts_data[method]
    request = urllib.request.Request(url, data=body, method="GET" if body is None else "POST",
                                     headers={"Content-Type": ctype} if ctype else {})
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            page = response.read()
            status = response.status
    except OSError as e:
        return f"no answer ({e!r})"
    wanted = {"GET": b"\x93\xfa\x96\x7b", "POST": b"field1",
              "UPLOAD": b"report.bin"}[method] if subject not in ("nginx", "floor") else b"<html"
    if status != 200 or wanted not in page:
        sys.exit(f"{subject} {method}: status {status}, the page lacks {wanted!r}:\n{page[:300]!r}")
    return None


def measure_nginx(subject, keep, method, c, scripts, scripts_data, baseline, page, work):
    """One measurement on a fresh nginx and fresh responders, so that
    responders stalled by one measurement do not spoil the next. Returns
    (requests a second, p50, p99, failed requests), failed -1 when the
    check request before it got no answer."""
    state = tempfile.mkdtemp(dir=work)
    procs = []
    server = None
    try:
        if subject == "nginx":
            upstreams = ["unix:/nonexistent.sock"]
        else:
            procs, path = start_responders(subject, state, baseline)
            upstreams = [f"unix:{path}"]
        server = nginx_fastcgi.Nginx(
            state, upstreams, keep_conn=keep, workers=NGINX_WORKERS,
            script_filename=os.path.join(ROOT, "bench", "echo_form.php"), page=page,
            settings=NGINX_SETTINGS).start()
        path = "/page" if subject == "nginx" else "/echo_form"
        url = server.url(path + ("?" + GET_QUERY if method == "GET" else ""))
        fault = check_page(url, method, scripts_data, subject)
        if fault:
            print(f"  {subject_name(subject, keep):14} {method:6} c={c:<2} {fault}", flush=True)
            return 0.0, 0.0, 0.0, -1
        if WARMUP:
            run_wrk_counted(url, c, WARMUP, scripts[method])
        rps, p50, p99, errors = run_wrk_counted(url, c, DURATION, scripts[method])
        print(f"  {subject_name(subject, keep):14} {method:6} c={c:<2} {rps:9.0f} req/s  "
              f"p50 {p50:8.3f} ms  p99 {p99:8.3f} ms" + (f"  {errors} failed" if errors else ""),
              flush=True)
        return rps, p50, p99, errors
    finally:
        if server:
            server.stop()
        stop_all(procs)
        shutil.rmtree(state, ignore_errors=True)


def main_nginx():
    global nginx_fastcgi
    import nginx_fastcgi
    if not nginx_fastcgi.nginx_path() or not shutil.which("wrk") or not php_fpm_path():
        sys.exit("nginx, wrk and php-fpm are needed")
    if not os.access(PROGRAM["fastcgi"], os.X_OK):
        sys.exit(f"{PROGRAM['fastcgi']} is not built (cmake --build {BUILD})")
    baseline = subprocess.run([os.path.join(ROOT, "bench", "build_libfcgi_baseline.sh"), BUILD],
                              capture_output=True, text=True, check=True).stdout.strip()
    commit_file = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(baseline))),
                               "commit")
    baseline_commit = (open(commit_file).read().strip() if os.path.exists(commit_file)
                       else baseline)
    work = tempfile.mkdtemp(prefix="formgate-fcgi-bench.")
    # nginx's own page: echo_form's answer to the GET, made by the program
    # itself as a CGI program.
    env = {"REQUEST_METHOD": "GET", "QUERY_STRING": GET_QUERY, "GATEWAY_INTERFACE": "CGI/1.1",
           "SCRIPT_NAME": "/echo_form", "SERVER_PROTOCOL": "HTTP/1.1"}
    page = subprocess.run([PROGRAM["fastcgi"]], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, check=True).stdout
    page = page.split(b"\r\n\r\n", 1)[1].decode("latin-1").replace("$", "&#36;")
    FLOOR["page"] = os.path.join(work, "floor-page.html")
    with open(FLOOR["page"], "wb") as f:
        f.write(page.encode("latin-1"))
    upload, upload_type = upload_body()
    form = post_body()
    scripts_data = {"GET": (None, None),
                    "POST": (form.encode(), "application/x-www-form-urlencoded"),
                    "UPLOAD": (upload, upload_type)}
    scripts = {}
    for method in METHODS:
        scripts[method] = os.path.join(work, f"{method}.lua")
        body, ctype = scripts_data[method]
        with open(scripts[method], "w") as f:
            if body is not None:
                data = os.path.join(work, f"{method}.body")
                with open(data, "wb") as b:
                    b.write(body)
                f.write(f'local f = io.open("{data}", "rb")\nwrk.method = "POST"\n'
                        f'wrk.body = f:read("*a")\nf:close()\n'
                        f'wrk.headers["Content-Type"] = "{ctype}"\n')
    print(f"behind nginx ({NGINX_WORKERS} workers): {PROCS} responder processes each; POST "
          f"{len(form)} bytes, upload {len(upload)} bytes; {ROUNDS} rounds, {DURATION} s each "
          f"after {WARMUP} s of warm-up; libfcgi responder: {baseline_commit}; nginx settings: "
          f"{NGINX_SETTINGS or '(none)'}; load average "
          + " ".join(f"{x:.1f}" for x in os.getloadavg()), flush=True)
    results = {}
    names = [subject_name(s, k) for s, k in NGINX_SUBJECTS]
    try:
        for r in range(ROUNDS):
            order = NGINX_SUBJECTS[r % len(NGINX_SUBJECTS):] + NGINX_SUBJECTS[:r % len(NGINX_SUBJECTS)]
            print(f"== round {r + 1} of {ROUNDS}: {' '.join(subject_name(s, k) for s, k in order)}",
                  flush=True)
            for subject, keep in order:
                for method in METHODS:
                    for c in CONCURRENCY:
                        results[(r, subject_name(subject, keep), method, c)] = measure_nginx(
                            subject, keep, method, c, scripts, scripts_data, baseline, page, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("load average at the end: " + " ".join(f"{x:.1f}" for x in os.getloadavg())
          + f" ({os.cpu_count()} processors)")
    columns = [(m, c) for m in METHODS for c in CONCURRENCY]

    def med(name, m, c, i):
        return statistics.median(results[(r, name, m, c)][i] for r in range(ROUNDS))

    def ratio(a, b, m, c):
        """The median of the rounds' ratios; "-" when a round has no
        figure for either."""
        pairs = [(results[(r, a, m, c)][0], results[(r, b, m, c)][0]) for r in range(ROUNDS)]
        if any(x <= 0 or y <= 0 for x, y in pairs):
            return "-"
        return f"{statistics.median(x / y for x, y in pairs):.2f}"

    head = "| | " + " | ".join(f"{m} c={c}" for m, c in columns) + " |"
    rule = "|" + " --- |" * (1 + len(columns))
    print("\nrequests a second behind nginx, medians of the rounds\n")
    print(head.replace("| |", "| responder |", 1))
    print(rule)
    for name in names:
        cells = []
        for m, c in columns:
            runs = [results[(r, name, m, c)] for r in range(ROUNDS)]
            stalled = sum(run[3] < 0 for run in runs)
            failed = sum(run[3] for run in runs if run[3] > 0)
            cells.append(f"{med(name, m, c, 0):,.0f}" + (f" ({failed} failed)" if failed else "")
                         + (f" (no answer in {stalled} of {ROUNDS})" if stalled else ""))
        print(f"| {name} | " + " | ".join(cells) + " |")
    print("\np99 latency in ms, medians of the rounds\n")
    print(head.replace("| |", "| responder |", 1))
    print(rule)
    for name in names:
        print(f"| {name} | " + " | ".join(f"{med(name, m, c, 2):.2f}" for m, c in columns) + " |")
    print("\nratios of requests a second within a round, medians of the rounds\n")
    print(head.replace("| |", "| ratio |", 1))
    print(rule)
    pairs = [("formgate", "against"), ("formgate+keep", "against+keep"),
             ("against", "php-fpm"), ("formgate", "libfcgi"), ("formgate+keep", "libfcgi"),
             ("formgate+keep", "libfcgi+keep"),
             ("formgate+keep", "formgate"), ("formgate", "php-fpm"),
             ("formgate+keep", "php-fpm+keep"), ("formgate+keep", "php-fpm"),
             ("formgate", "floor"), ("formgate+keep", "floor+keep"),
             ("floor", "php-fpm"), ("floor+keep", "php-fpm+keep"),
             ("formgate", "nginx"), ("formgate+keep", "nginx"), ("floor", "nginx"),
             ("floor+keep", "nginx"), ("php-fpm", "nginx"), ("libfcgi", "nginx")]
    for a, b in pairs:
        if a not in names or b not in names:
            continue
        print(f"| {a} / {b} | " + " | ".join(ratio(a, b, m, c) for m, c in columns) + " |")


if __name__ == "__main__":
    if NGINX_SUITE:
        main_nginx()
    else:
        main()
