"""A 2 GiB upload through nginx, which streams the body on as it arrives
(fastcgi_request_buffering off), to a formgate responder that saves it
(save_upload), and the same upload to save_upload started as a CGI program,
its body on standard input from a pipe as a web server gives it: each saved
file must equal the bytes sent, and each program's peak anonymous memory
(RssAnon, sampled from /proc while the body flows; the page cache of the
spooled file is not counted) must stay below 16 MiB.

  large_upload.py SAVE_UPLOAD [MIB]     (default 2048 MiB)

The folder for the upload is under /dev/shm where it exists (a tmpfs: the
test writes no 2 GiB to a disk), else under the temporary folder. Skipped
(77) without nginx.
"""
import hashlib
import http.client
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nginx_fastcgi import Nginx, nginx_path, wait_for_socket  # noqa: E402

LIMIT_KB = 16 * 1024
BOUNDARY = "----formgateLargeUpload7Qx"


def rss_anon_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def body_chunks(size, digest):
    """The file's bytes, in blocks of 4 MiB: random bytes (line feeds and
    dashes among them), each block told from the one before by its first
    eight bytes, so that the file is no repetition of one block."""
    block = os.urandom(4 << 20)
    sent = 0
    while sent < size:
        n = min(len(block), size - sent)
        chunk = (sent.to_bytes(8, "little") + block[8:n])[:n]
        digest.update(chunk)
        sent += n
        yield chunk


def sampler(pid):
    """A thread that keeps the peak RssAnon of `pid` until stopped."""
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], rss_anon_kb(pid))
            time.sleep(0.005)

    t = threading.Thread(target=sample)
    t.start()

    def stop():
        done.set()
        t.join()
        return peak[0]
    return stop


def check(what, answer, seconds, peak, size, saved, digest):
    """The failures of one run, printed with its figures."""
    lines = dict(line.split(" ", 1) for line in answer.strip().split("\n") if " " in line)
    print(f"{what}: {size >> 20} MiB in {seconds:.2f} s ({size / seconds / 1e9:.2f} GB/s), "
          f"peak anonymous memory {peak / 1024:.1f} MiB; {answer.strip()!r}")
    failures = []
    if lines.get("outcome") != "0" or lines.get("saved") != "0":
        failures.append(f"{what}: the upload was not read or saved")
    if lines.get("length") != str(size) or lines.get("spooled") != "1":
        failures.append(f"{what}: the upload's length or spooling is wrong")
    path = os.path.join(saved, lines.get("name", "?"))
    got = hashlib.sha256()
    if os.path.exists(path):
        with open(path, "rb") as f:
            while True:
                b = f.read(8 << 20)
                if not b:
                    break
                got.update(b)
        os.unlink(path)
    if got.hexdigest() != digest.hexdigest():
        failures.append(f"{what}: the saved file differs from the bytes sent")
    if peak == 0 or peak >= LIMIT_KB:
        failures.append(f"{what}: peak anonymous memory {peak} kB, not below {LIMIT_KB} kB")
    return failures


def as_cgi(program, saved, head, tail, size):
    """save_upload as a CGI program, its body from a pipe."""
    env = dict(os.environ, REQUEST_METHOD="POST",
               CONTENT_TYPE=f"multipart/form-data; boundary={BOUNDARY}",
               CONTENT_LENGTH=str(len(head) + size + len(tail)), GATEWAY_INTERFACE="CGI/1.1")
    digest = hashlib.sha256()
    start = time.monotonic()
    p = subprocess.Popen([program, saved], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    stop = sampler(p.pid)
    p.stdin.write(head)
    for chunk in body_chunks(size, digest):
        p.stdin.write(chunk)
    p.stdin.write(tail)
    p.stdin.close()
    out = p.stdout.read().decode("latin-1")
    p.wait()
    seconds = time.monotonic() - start
    peak = stop()
    answer = out.split("\r\n\r\n", 1)[-1]
    return check("CGI program", answer, seconds, peak, size, saved, digest)


def main():
    program = sys.argv[1]
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 2048
    if not nginx_path():
        print("nginx is not installed: skipped")
        return 77
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    state = tempfile.mkdtemp(prefix="fg-large-", dir=base)
    nginx = None
    responder = None
    try:
        saved = os.path.join(state, "saved")
        os.mkdir(saved)
        sock = os.path.join(state, "responder.sock")
        responder = subprocess.Popen([program, saved, sock])
        if not wait_for_socket(sock, responder):
            print("the responder did not listen")
            return 1
        nginx = Nginx(os.path.join(state, "nginx"), [f"unix:{sock}"]).start()

        head = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; "
                f"filename=\"C:\\\\Videos\\\\clip.mov\"\r\nContent-Type: video/quicktime\r\n\r\n"
                ).encode()
        tail = f"\r\n--{BOUNDARY}--\r\n".encode()
        size = mib << 20

        digest = hashlib.sha256()
        stop = sampler(responder.pid)
        start = time.monotonic()
        conn = http.client.HTTPConnection("127.0.0.1", nginx.port, timeout=300)
        conn.putrequest("POST", "/echo_form")
        conn.putheader("Content-Type", f"multipart/form-data; boundary={BOUNDARY}")
        conn.putheader("Content-Length", str(len(head) + size + len(tail)))
        conn.endheaders()
        conn.send(head)
        for chunk in body_chunks(size, digest):
            conn.send(chunk)
        conn.send(tail)
        answer = conn.getresponse().read().decode("latin-1")
        seconds = time.monotonic() - start
        runs = [check("responder behind nginx", answer, seconds, stop(), size, saved, digest),
                as_cgi(program, saved, head, tail, size)]
        failures = [f for run in runs for f in run]
        for f in failures:
            print("FAILED:", f)
        print(f"{sum(1 for run in runs if not run)} passed, {sum(1 for run in runs if run)} failed")
        return 1 if failures else 0
    finally:
        if nginx:
            nginx.stop()
        if responder:
            responder.terminate()
            responder.wait()
        shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
