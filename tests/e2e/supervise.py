#!/usr/bin/env python3
"""echo_form --workers N, the FastCGI supervisor (FcgiRequest::Supervise),
spoken to directly in the FastCGI protocol:

  kill       under load from 8 clients, one worker is killed with SIGKILL
             while it holds a request: that request fails, a new worker takes
             its place within a second, and no request begun after the kill
             fails; then SIGTERM stops every worker, a request in hand is
             still answered, and the socket is closed
  pause      a worker that ends within a second of its start is started again
             after a pause that doubles (0.1 s, 0.2 s, 0.4 s), not at once
  cores      --workers 0 starts one worker per processor the process may use
  activated  the listening socket passed as a service manager passes it
             (descriptor 3, LISTEN_FDS and LISTEN_PID), and not taken when
             LISTEN_PID names another process

  tests/e2e/supervise.py ECHO_FORM [CASE...]
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fcgi_client  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
failures = []


def fail(what):
    failures.append(what)
    print(f"FAIL: {what}", file=sys.stderr, flush=True)


def check(what, ok):
    if not ok:
        fail(what)
    return ok


def children(pid):
    """The processes whose parent is `pid`, zombies left out."""
    found = set()
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            listed = [int(p) for p in f.read().split()]
    except OSError:
        return found
    for child in listed:
        try:
            with open(f"/proc/{child}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        if stat[stat.rindex(")") + 2] != "Z":
            found.add(child)
    return found


def started_at(pid):
    """When process `pid` started, in seconds of CLOCK_BOOTTIME."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    return int(stat[stat.rindex(")") + 2:].split()[19]) / os.sysconf("SC_CLK_TCK")


def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.01)
    return condition()


def answered(out, complete, marker):
    return complete and b"Content-Type: text/html" in out and marker in out


class Supervisor:
    """echo_form --workers N on a listening socket given as its standard
    input, as a FastCGI server starts a responder."""

    def __init__(self, workers, listener, **popen):
        self.process = subprocess.Popen([PROGRAM, "--workers", str(workers)], stdin=listener,
                                        stdout=subprocess.DEVNULL, **popen)

    def workers(self):
        return children(self.process.pid)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def tcp_listener():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(128)
    return s, f"tcp:127.0.0.1:{s.getsockname()[1]}"


def owner(workers, client, port):
    """The worker that accepted the TCP connection `client` to the listening
    port `port`: the one holding the server side's socket."""
    local = client.getsockname()[1]
    inode = None
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if (int(fields[1].split(":")[1], 16) == port
                    and int(fields[2].split(":")[1], 16) == local):
                inode = fields[9]
    if not inode or inode == "0":
        return None
    for pid in workers:
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                if os.readlink(f"/proc/{pid}/fd/{fd}") == f"socket:[{inode}]":
                    return pid
        except OSError:
            continue
    return None


def held_request(address, marker):
    """A POST whose body is cut short: the head and 3 of its 13 bytes, the
    connection kept open. Returns the socket and the rest of the body."""
    data = b"name=" + marker
    s = fcgi_client.connect(address)
    s.sendall(fcgi_client.head(fcgi_client.post_params(), len(data))
              + fcgi_client.record(fcgi_client.STDIN, data[:3]))
    return s, fcgi_client.record(fcgi_client.STDIN, data[3:]) + fcgi_client.record(
        fcgi_client.STDIN, b"")


class Load:
    """Clients that send GET requests one after another until stopped, each
    on a new connection, and remember when each began and how it ended."""

    def __init__(self, address, clients):
        self.address = address
        self.results = []  # (began, ok, why)
        self.lock = threading.Lock()
        self.running = True
        self.threads = [threading.Thread(target=self.client, args=(i,)) for i in range(clients)]
        for t in self.threads:
            t.start()

    def client(self, number):
        n = 0
        while self.running:
            marker = f"c{number}n{n}".encode()
            began = time.monotonic()
            try:
                out, complete = fcgi_client.request(self.address,
                                                    fcgi_client.get_params(b"name=" + marker))
                ok, why = answered(out, complete, marker), "incomplete answer"
            except OSError as e:
                ok, why = False, repr(e)
            with self.lock:
                self.results.append((began, ok, why))
            n += 1

    def stop(self):
        self.running = False
        for t in self.threads:
            t.join()


def case_kill():
    listener, address = tcp_listener()
    port = listener.getsockname()[1]
    sup = Supervisor(4, listener)
    listener.close()  # only the supervisor holds the socket now
    try:
        first = wait_for(lambda: len(sup.workers()) == 4 and sup.workers(), 5)
        if not check(f"kill: 4 workers started, saw {sup.workers()}", first):
            return
        held, rest = held_request(address, b"held-one")
        victim = wait_for(lambda: owner(first, held, port), 5)
        if not check("kill: a worker accepted the held request", victim):
            return
        load = Load(address, 8)
        time.sleep(1.0)
        killed_at = time.monotonic()
        killed_boot = time.clock_gettime(time.CLOCK_BOOTTIME)
        os.kill(victim, signal.SIGKILL)
        replaced = wait_for(lambda: (lambda w: len(w) == 4 and victim not in w and w)(sup.workers()),
                            3)
        # The new worker's own start time (10 ms steps), not when this busy
        # client noticed it.
        restart = max(started_at(p) for p in replaced - first) - killed_boot if replaced else 99
        time.sleep(2.0)
        load.stop()
        check(f"kill: a new worker within 1 s (took {restart:.3f} s)", replaced and restart < 1.0)
        check("kill: the other workers kept running",
              replaced and first - {victim} <= replaced)
        try:
            held.sendall(rest)
            out, complete = fcgi_client.read_answer(held)
        except OSError:
            out, complete = b"", False
        held.close()
        check("kill: the killed worker's request failed", not complete)
        before = [r for r in load.results if r[0] < killed_at]
        after = [r for r in load.results if r[0] >= killed_at]
        failed_after = [r for r in after if not r[1]]
        print(f"kill: {len(before)} requests before the kill "
              f"({sum(not r[1] for r in before)} failed), {len(after)} after, "
              f"new worker after {max(restart, 0) * 1000:.0f} ms (10 ms steps)", flush=True)
        check(f"kill: requests after the kill failed: {failed_after[:3]}", not failed_after)
        check("kill: requests ran after the kill", len(after) > 100)
        check("kill: requests before the kill succeeded",
              sum(r[1] for r in before) > 100)

        # SIGTERM: the request in hand is answered, then everything ends.
        workers = sup.workers()
        held, rest = held_request(address, b"held-two")
        wait_for(lambda: owner(workers, held, port), 5)
        sup.process.send_signal(signal.SIGTERM)
        time.sleep(0.3)
        try:
            held.sendall(rest)
            out, complete = fcgi_client.read_answer(held)
        except OSError:
            out, complete = b"", False
        held.close()
        check("term: the request in hand was answered", complete and b"Content-Type" in out)
        try:
            code = sup.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            code = None
        check(f"term: the supervisor ended with 0 within 5 s ({code})", code == 0)
        check(f"term: every worker ended: {sorted(workers)}",
              wait_for(lambda: not any(os.path.exists(f"/proc/{p}") for p in workers), 2))
        try:
            fcgi_client.connect(address, 2).close()
            check("term: the socket is closed", False)
        except OSError:
            pass
    finally:
        sup.stop()


def case_pause():
    """A worker killed after running a second is started again at once; one
    killed right after its start again after 0.1 s, then 0.2 s, then 0.4 s,
    and each end is reported on standard error."""
    listener, _ = tcp_listener()
    sup = Supervisor(1, listener, stderr=subprocess.PIPE)
    listener.close()
    try:
        victim = wait_for(lambda: (lambda w: len(w) == 1 and next(iter(w)))(sup.workers()), 5)
        if not check("pause: the worker started", victim):
            return
        time.sleep(1.2)
        pauses = []
        for _ in range(4):
            killed = time.clock_gettime(time.CLOCK_BOOTTIME)
            os.kill(victim, signal.SIGKILL)
            victim = wait_for(lambda: (lambda w: len(w) == 1 and victim not in w and next(iter(w)))(
                sup.workers()), 5)
            if not check("pause: a new worker started", victim):
                return
            pauses.append(started_at(victim) - killed)
        print("pause: started again after " + ", ".join(f"{p * 1000:.0f}" for p in pauses)
              + " ms (10 ms steps)", flush=True)
        for wanted, pause in zip([0.0, 0.1, 0.2, 0.4], pauses):
            # Start times count in 10 ms steps; the test's own polling adds
            # a few milliseconds to each kill.
            check(f"pause: {pause:.3f} s where {wanted} s was due",
                  wanted - 0.02 <= pause <= wanted + 0.15)
        sup.process.send_signal(signal.SIGTERM)
        _, err = sup.process.communicate(timeout=5)
        reports = [line for line in err.decode().splitlines() if "killed by signal 9" in line]
        check(f"pause: 4 ends reported, got {reports}", len(reports) == 4
              and reports[-1].endswith("starting it again in 0.4 s"))
        check("pause: stopped by SIGTERM", sup.process.returncode == 0)
    except subprocess.TimeoutExpired:
        fail("pause: not stopped by SIGTERM within 5 s")
    finally:
        sup.stop()


def case_cores():
    listener, address = tcp_listener()
    sup = Supervisor(0, listener)
    try:
        cores = len(os.sched_getaffinity(0))
        seen = wait_for(lambda: len(sup.workers()) == cores and sup.workers(), 5)
        check(f"cores: {cores} workers, saw {len(sup.workers())}", seen)
        out, complete = fcgi_client.request(address, fcgi_client.get_params(b"name=cores"))
        check("cores: answered", answered(out, complete, b"cores"))
    finally:
        listener.close()
        sup.process.send_signal(signal.SIGTERM)
        try:
            check("cores: stopped by SIGTERM", sup.process.wait(timeout=5) == 0)
        except subprocess.TimeoutExpired:
            fail("cores: not stopped by SIGTERM within 5 s")
        sup.stop()


def activated(listener, listen_pid, workers=("--workers", "2")):
    """echo_form --workers 2 (or with `workers` as its arguments) started with
    `listener` at descriptor 3 and standard input /dev/null, LISTEN_FDS=1 and
    LISTEN_PID its own process id (listen_pid "self") or the given one."""
    fd = listener.fileno()
    move = "" if fd == 3 else f" 3<&{fd} {fd}<&-"
    pid = "$$" if listen_pid == "self" else listen_pid
    script = f'LISTEN_PID={pid} LISTEN_FDS=1 exec "$0" "$@"{move}'
    return subprocess.Popen(["sh", "-c", script, PROGRAM, *workers],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, pass_fds=[fd])


def case_activated():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "socket")
        address = "unix:" + path
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(16)
        process = activated(listener, "self")
        try:
            workers = wait_for(lambda: len(children(process.pid)) == 2, 5)
            check(f"activated: 2 workers, saw {children(process.pid)}", workers)
            for i in range(20):
                marker = f"activated{i}".encode()
                out, complete = fcgi_client.request(address,
                                                    fcgi_client.get_params(b"name=" + marker))
                check(f"activated: request {i} answered", answered(out, complete, marker))
            process.send_signal(signal.SIGTERM)
            check("activated: stopped by SIGTERM", process.wait(timeout=5) == 0)
        except subprocess.TimeoutExpired:
            fail("activated: not stopped by SIGTERM within 5 s")
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()

        # A plain accept loop, without a supervisor, takes the passed socket
        # too, and ends at SIGUSR1.
        process = activated(listener, "self", workers=())
        try:
            for i in range(5):
                marker = f"plain{i}".encode()
                out, complete = fcgi_client.request(address,
                                                    fcgi_client.get_params(b"name=" + marker))
                check(f"activated: plain accept loop, request {i} answered",
                      answered(out, complete, marker))
            process.send_signal(signal.SIGUSR1)
            check("activated: plain accept loop ends at SIGUSR1", process.wait(timeout=5) == 0)
        except subprocess.TimeoutExpired:
            fail("activated: plain accept loop not ended by SIGUSR1 within 5 s")
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()

        # LISTEN_PID of another process: the socket is not the program's, so
        # it runs as a CGI program on its standard input and ends.
        process = activated(listener, "1")
        try:
            out, _ = process.communicate(timeout=5)
            check("activated: LISTEN_PID of another process leaves the socket alone",
                  out.startswith(b"Content-Type: text/html") and process.returncode == 0)
        except subprocess.TimeoutExpired:
            fail("activated: LISTEN_PID of another process taken as this one's")
            process.kill()
            process.wait()
        listener.close()


def case_shut():
    """A listening socket shut down under a responder ends its accept loop
    (Accept returns false) instead of waking its poll at once for ever."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    process = subprocess.Popen([PROGRAM], stdin=listener, stdout=subprocess.DEVNULL)
    try:
        host, port = listener.getsockname()
        out, complete = fcgi_client.request(f"tcp:{host}:{port}",
                                            fcgi_client.get_params(b"name=shut"))
        check("shut: answered before", answered(out, complete, b"shut"))
        listener.shutdown(socket.SHUT_RDWR)
        check("shut: the loop ends with status 0", process.wait(timeout=5) == 0)
    except subprocess.TimeoutExpired:
        fail("shut: the responder still runs 5 s after its socket was shut down")
    finally:
        if process.poll() is None:
            process.kill()
        process.wait()
        listener.close()


def main():
    cases = {"kill": case_kill, "pause": case_pause, "cores": case_cores,
             "activated": case_activated, "shut": case_shut}
    chosen = sys.argv[2:] or list(cases)
    for name in chosen:
        print(f"-- {name}", flush=True)
        cases[name]()
    if failures:
        print(f"{len(failures)} failures", file=sys.stderr)
        sys.exit(1)
    print("all passed")


if __name__ == "__main__":
    main()
