#!/usr/bin/env python3
"""A large upload through nginx to a responder that keeps it in a folder,
formgate's (tests/e2e/save_upload: the upload spooled and linked into the
folder) beside Debian's PHP-FPM (bench/save_upload.php: PHP spools the
upload itself and move_uploaded_file() renames it), in one run: the time of
the request, its throughput, and each responder's peak anonymous memory
(RssAnon of the responder process, sampled from /proc while the body flows;
for PHP-FPM its worker). nginx passes the body on as it arrives
(fastcgi_request_buffering off) to both. Every folder is on /dev/shm (tmpfs).
Beside them, two floors behind the same nginx (bench/fcgi_drain): "drain"
reads the body in 1 MiB blocks and drops it, "drain-save" writes it into an
unnamed file as it comes, with no copy of its own, in one thread; and
"tmpfs write", the same number of bytes written from memory into an unnamed
file on /dev/shm, 1 MiB a write, without nginx: no responder that keeps the
upload in a file there is faster than that, nor any at all than "drain".

  upload_nginx_bench.py SAVE_UPLOAD [MIB [ROUNDS]]   (defaults: 1024 MiB, 3)
  SUBJECTS="drain drain-save formgate php-fpm"       (all unless set)
  REQUEST_BUFFERING=on   nginx reads the body whole before it passes it on
  NGINX_SETTINGS="..."   directives for nginx's http block, the same for every
                         subject (default: client_body_buffer_size 256k, with
                         which nginx forwards the body in larger pieces than
                         with its 8 KiB; see docs/fastcgi.md)
"""
import glob
import hashlib
import http.client
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from nginx_fastcgi import Nginx, nginx_path, wait_for_socket  # noqa: E402

BOUNDARY = "----formgateBenchUpload5Kd"
HEAD = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; "
        f"filename=\"clip.mov\"\r\nContent-Type: video/quicktime\r\n\r\n").encode()
TAIL = f"\r\n--{BOUNDARY}--\r\n".encode()


def php_fpm_path():
    for name in ["php-fpm8.2", "php-fpm"]:
        found = shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")
        if found:
            return found
    found = sorted(glob.glob("/usr/sbin/php-fpm*"))
    return found[-1] if found else None


def rss_anon_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def upload(port, size, block, watch):
    """Sends one upload; returns (seconds, answer, peak RssAnon kB of the
    processes `watch` gives)."""
    head, tail = HEAD, TAIL
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            for pid in watch():
                peak[0] = max(peak[0], rss_anon_kb(pid))
            time.sleep(0.005)

    t = threading.Thread(target=sample)
    t.start()
    start = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    conn.putrequest("POST", "/echo_form")
    conn.putheader("Content-Type", f"multipart/form-data; boundary={BOUNDARY}")
    conn.putheader("Content-Length", str(len(head) + size + len(tail)))
    conn.endheaders()
    conn.send(head)
    sent = 0
    while sent < size:
        n = min(len(block), size - sent)
        conn.send(block[:n])
        sent += n
    conn.send(tail)
    answer = conn.getresponse().read().decode("latin-1")
    seconds = time.monotonic() - start
    done.set()
    t.join()
    return seconds, answer, peak[0]


def main():
    program = sys.argv[1]
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    if not nginx_path() or not php_fpm_path():
        sys.exit("nginx and php-fpm are needed")
    size = mib << 20
    block = os.urandom(8 << 20)
    state = tempfile.mkdtemp(prefix="fg-upload-bench-", dir="/dev/shm")
    drain = os.path.join(os.path.dirname(os.path.abspath(program)), "..", "..", "bench",
                         "fcgi_drain")
    settings = os.environ.get("NGINX_SETTINGS", "client_body_buffer_size 256k;")
    buffering = os.environ.get("REQUEST_BUFFERING") == "on"
    subjects = os.environ.get("SUBJECTS", "drain drain-save formgate php-fpm").split()
    results = {}
    try:
        for subject in subjects:
            work = os.path.join(state, subject)
            saved = os.path.join(work, "saved")
            os.makedirs(saved)
            sock = os.path.join(work, "responder.sock")
            if subject in ("drain", "drain-save"):
                proc = subprocess.Popen([drain, sock, "1", str(1 << 20)] +
                                        ([saved] if subject == "drain-save" else []))
                watch = lambda p=proc: [p.pid]  # noqa: E731
                script = None
            elif subject == "formgate":
                proc = subprocess.Popen([program, saved, sock])
                watch = lambda p=proc: [p.pid]  # noqa: E731
                script = None
            else:
                tmp = os.path.join(work, "php-tmp")
                os.makedirs(tmp)
                conf = os.path.join(work, "php-fpm.conf")
                with open(conf, "w") as f:
                    f.write(f"""[global]
pid = {work}/php-fpm.pid
error_log = {work}/php-fpm.log
daemonize = no
[bench]
listen = {sock}
pm = static
pm.max_children = 1
pm.max_requests = 0
php_admin_value[upload_max_filesize] = {2 * mib}M
php_admin_value[post_max_size] = {2 * mib}M
php_admin_value[upload_tmp_dir] = {tmp}
php_admin_value[memory_limit] = 512M
php_admin_value[display_errors] = stderr
env[SAVE_FOLDER] = {saved}
""")
                    if os.geteuid() == 0:
                        f.write("user = root\n")
                proc = subprocess.Popen([php_fpm_path(), "-F", "-y", conf] +
                                        (["-R"] if os.geteuid() == 0 else []))
                watch = lambda p=proc: children(p.pid)  # noqa: E731
                script = os.path.join(HERE, "save_upload.php")
            if not wait_for_socket(sock, proc):
                sys.exit(f"{subject} did not start")
            nginx = Nginx(os.path.join(work, "nginx"), [f"unix:{sock}"],
                          script_filename=script, settings=settings,
                          request_buffering=buffering).start()
            # PHP reads SAVE_FOLDER from $_SERVER, which FastCGI parameters fill.
            runs = []
            try:
                for r in range(rounds):
                    seconds, answer, peak = upload(nginx.port, size, block, watch)
                    lines = dict(x.split(" ", 1) for x in answer.strip().split("\n") if " " in x)
                    # The floor tells the length of the whole body, the others the upload's.
                    kept = size if not subject.startswith("drain") else int(lines.get("length", "0")) - len(HEAD + TAIL)
                    if lines.get("saved") != "0" or kept != size:
                        sys.exit(f"{subject}: the upload was not kept: {answer!r}")
                    if not subject.startswith("drain"):
                        os.unlink(os.path.join(saved, lines["name"]))
                    runs.append((seconds, peak))
            finally:
                nginx.stop()
                proc.terminate()
                proc.wait()
            runs.sort()
            results[subject] = (runs[len(runs) // 2][0], max(p for _, p in runs))
    finally:
        shutil.rmtree(state, ignore_errors=True)
    # The floor of keeping the bytes at all: the same bytes written from
    # memory into an unnamed file on the same tmpfs, 1 MiB a write, no nginx.
    writes = []
    for _ in range(rounds):
        fd = os.open("/dev/shm", os.O_TMPFILE | os.O_WRONLY, 0o600)
        start = time.monotonic()
        view = memoryview(block)
        written = 0
        while written < size:
            written += os.write(fd, view[:min(1 << 20, size - written)])
        writes.append(time.monotonic() - start)
        os.close(fd)
    writes.sort()
    results["tmpfs write"] = (writes[len(writes) // 2], 0)
    print(f"upload of {mib} MiB through nginx to a responder that keeps it, "
          f"median of {rounds} rounds; nginx settings: {settings or '(none)'}"
          f"{'; request buffering on' if buffering else ''}; load average "
          + " ".join(f"{x:.1f}" for x in os.getloadavg()))
    print("| responder | seconds | GB/s | speed to PHP-FPM | peak anonymous memory |")
    print("| --- | --- | --- | --- | --- |")
    php = results["php-fpm"][0] if "php-fpm" in results else float("nan")
    for subject, (seconds, peak) in results.items():
        memory = f"{peak / 1024:.1f} MiB" if subject != "tmpfs write" else "-"
        print(f"| {subject} | {seconds:.2f} | {size / seconds / 1e9:.2f} | {php / seconds:.2f} | "
              f"{memory} |")


if __name__ == "__main__":
    main()
