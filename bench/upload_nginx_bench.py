#!/usr/bin/env python3
"""A large upload through nginx to a responder that keeps it in a folder,
formgate's (tests/e2e/save_upload: the upload spooled and linked into the
folder) beside Debian's PHP-FPM (bench/save_upload.php: PHP spools the
upload itself and move_uploaded_file() renames it), in one run: the time of
the request, its throughput, and each responder's peak anonymous memory
(RssAnon of the responder process, sampled from /proc while the body flows;
for PHP-FPM its worker). nginx passes the body on as it arrives
(fastcgi_request_buffering off) to both. Every folder is on /dev/shm (tmpfs).

  upload_nginx_bench.py SAVE_UPLOAD [MIB [ROUNDS]]   (defaults: 1024 MiB, 3)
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
    head = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"clip.mov\"\r\nContent-Type: video/quicktime\r\n\r\n").encode()
    tail = f"\r\n--{BOUNDARY}--\r\n".encode()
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
    results = {}
    try:
        for subject in ["formgate", "php-fpm"]:
            work = os.path.join(state, subject)
            saved = os.path.join(work, "saved")
            os.makedirs(saved)
            sock = os.path.join(work, "responder.sock")
            if subject == "formgate":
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
                          script_filename=script).start()
            # PHP reads SAVE_FOLDER from $_SERVER, which FastCGI parameters fill.
            runs = []
            try:
                for r in range(rounds):
                    seconds, answer, peak = upload(nginx.port, size, block, watch)
                    lines = dict(x.split(" ", 1) for x in answer.strip().split("\n") if " " in x)
                    if lines.get("saved") != "0" or lines.get("length") != str(size):
                        sys.exit(f"{subject}: the upload was not kept: {answer!r}")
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
    print(f"upload of {mib} MiB through nginx to a responder that keeps it, "
          f"median of {rounds} rounds")
    print("| responder | seconds | GB/s | speed to PHP-FPM | peak anonymous memory |")
    print("| --- | --- | --- | --- | --- |")
    php = results["php-fpm"][0]
    for subject, (seconds, peak) in results.items():
        print(f"| {subject} | {seconds:.2f} | {size / seconds / 1e9:.2f} | {php / seconds:.2f} | "
              f"{peak / 1024:.1f} MiB |")


if __name__ == "__main__":
    main()
