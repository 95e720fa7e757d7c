#!/usr/bin/env python3
"""The FastCGI responder built for Windows stops on a console control event
as the Linux one stops on SIGUSR1: idle on TCP, or waiting for a client on
the named pipe of its standard input, it leaves its accept loop and exits 0;
with a request in hand (its body half sent when the event comes), it
answers that request whole and then leaves its loop, taking no new
connection.

  fcgi_wine_stop.py EMULATOR WINDOWS_PROGRAM PIPE_CLIENT

WINDOWS_PROGRAM is tests/fcgi's pipe_responder.exe, listening on
127.0.0.1:PORT; after its loop it says "stopped after N" (N requests) on its
standard error and exits 0, which tells a loop that ended from a process
that the event killed. PIPE_CLIENT is tests/fcgi's pipe_client.exe, which
sends half a request on the responder's pipe, and the rest when told. The
emulator delivers Ctrl+C (CTRL_C_EVENT, to the handlers the program set with
SetConsoleCtrlHandler) when its process receives SIGINT; that is how the event
is sent here. Without a console, GenerateConsoleCtrlEvent fails under the
emulator, and Ctrl+Break and the console's close cannot be sent: those are
not tested.
"""
import contextlib
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fcgi_wine import (END_REQUEST, Parse, begin, exchange, free_port,  # noqa: E402
                       get, params, record, STDIN, wait_listening)


def loader(program):
    """The emulator's loader for `program`, so that the process started is
    the program's own and receives the signal: a 64-bit program (PE32+) is
    run by wine64 directly, since the usual loader would start it as a
    second process."""
    with open(program, "rb") as f:
        head = f.read(4096)
    at = struct.unpack_from("<I", head, 0x3c)[0]
    magic = struct.unpack_from("<H", head, at + 24)[0]
    return {"FORMGATE_WINE_LOADER": "/usr/lib/wine/wine64"} if magic == 0x20b else {}


def start(emulator, program, where):
    """Starts the responder on `where` (a TCP address or a pipe's name) and
    waits until it says it would take a stop event."""
    process = subprocess.Popen([emulator, program, "30000", where], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=dict(os.environ, **loader(program)))
    ready, _, _ = select.select([process.stdout], [], [], 120)
    if not ready or process.stdout.readline().strip() != b"ready":
        process.kill()
        process.wait()
        return None
    return process


@contextlib.contextmanager
def responder(emulator, program, where):
    """The responder started on `where` (None when it did not start), ended
    when the case is done."""
    process = start(emulator, program, where)
    try:
        yield process
    finally:
        if process and process.poll() is None:
            process.kill()
            process.wait()


# The body a request in hand sends half of before the stop event.
BODY = bytes((i * 7919 + i // 13) % 251 for i in range(20006))


def ended(process, seconds, served):
    """Problems with the way the process ended: it must end within `seconds`
    with status 0, after its loop, having begun `served` requests."""
    try:
        _, err = process.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        return [f"still running {seconds} s after the event"]
    found = []
    if process.returncode != 0:
        found.append(f"exit status {process.returncode}")
    if f"stopped after {served}".encode() not in err:
        found.append(f"did not leave its loop after {served} requests: {err[-200:]!r}")
    return found


def fnv(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
    return h


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return False
    except OSError:
        return True


def idle_stop(emulator, program):
    port = free_port()
    with responder(emulator, program, f"127.0.0.1:{port}") as process:
        if not process:
            return ["the responder did not start"]
        if not wait_listening(port, process, 120):
            return ["the responder does not listen"]
        failures = []
        found, _ = exchange(port, get(b"before=1"))
        if not found or found[-1][0] != END_REQUEST:
            failures.append(f"no answer before the event: {found!r}")
        process.send_signal(signal.SIGINT)
        failures += [f for f in ended(process, 15, 1)]
        if not failures and not refused(port):
            failures.append("idle: a connection is still taken after the exit")
        return failures


def stop_in_hand(emulator, program):
    port = free_port()
    with responder(emulator, program, f"127.0.0.1:{port}") as process:
        if not process:
            return ["the responder did not start"]
        if not wait_listening(port, process, 120):
            return ["the responder does not listen"]
        failures = []
        body = BODY
        head = begin() + params({
            b"REQUEST_METHOD": b"POST", b"CONTENT_TYPE": b"application/octet-stream",
            b"CONTENT_LENGTH": str(len(body)).encode()})
        half = len(body) // 2
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(head + record(STDIN, body[:half]))
        time.sleep(0.5)
        process.send_signal(signal.SIGINT)
        time.sleep(1.0)
        if process.poll() is not None:
            failures.append(f"in hand: ended ({process.returncode}) before the body's end")
            return failures
        s.sendall(record(STDIN, body[half:]) + record(STDIN, b""))
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
        s.close()
        found, _ = Parse(got)
        page = b"".join(content for kind, _, content in found if kind != END_REQUEST)
        if not found or found[-1][0] != END_REQUEST or found[-1][2][:5] != b"\0\0\0\0\0":
            failures.append(f"in hand: no complete END_REQUEST: {found[-1:]!r}")
        line = b"body %d %016x" % (len(body), fnv(body))
        if line not in page:
            failures.append(f"in hand: {line!r} not in the answer: {page!r}")
        failures += [f for f in ended(process, 15, 1)]
        if not failures and not refused(port):
            failures.append("in hand: a connection is still taken after the exit")
        return failures


def idle_on_the_pipe(emulator, program):
    """Waiting for a client on the pipe of its standard input (the wait a
    Windows FastCGI server's responder spends most of its time in)."""
    with responder(emulator, program, rf"\\.\pipe\formgate-stop-{os.getpid()}") as process:
        if not process:
            return ["the responder did not start"]
        process.send_signal(signal.SIGINT)
        return ["on the pipe: " + f for f in ended(process, 15, 0)]


def stop_in_hand_on_the_pipe(emulator, program, client_program):
    name = rf"\\.\pipe\formgate-stop-hand-{os.getpid()}"
    with responder(emulator, program, name) as process:
        if not process:
            return ["the responder did not start"]
        client = subprocess.Popen([emulator, client_program, name], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, env=dict(os.environ,
                                                                   **loader(client_program)))
        try:
            ready, _, _ = select.select([client.stdout], [], [], 120)
            if not ready or client.stdout.readline().strip() != b"sent":
                return ["on the pipe: the client did not send its request"]
            time.sleep(0.5)
            process.send_signal(signal.SIGINT)
            time.sleep(1.0)
            if process.poll() is not None:
                return [f"on the pipe: ended ({process.returncode}) before the body's end"]
            try:
                answer, _ = client.communicate(b"go\n", timeout=30)
            except subprocess.TimeoutExpired:
                return ["on the pipe: the client got no answer within 30 s"]
            failures = []
            line = b"body %d %016x" % (len(BODY), fnv(BODY))
            if line not in answer or b"end 0" not in answer:
                failures.append(f"on the pipe: {line!r} and a complete END_REQUEST not in the "
                                f"answer: {answer!r}")
            failures += ["on the pipe: " + f for f in ended(process, 15, 1)]
            return failures
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()


def main():
    emulator, program, client_program = sys.argv[1:4]
    failures = []
    for name, case in (("idle", idle_stop), ("a request in hand", stop_in_hand),
                       ("idle on the pipe", idle_on_the_pipe),
                       ("a request in hand on the pipe",
                        lambda e, p: stop_in_hand_on_the_pipe(e, p, client_program))):
        found = case(emulator, program)
        print(("FAIL: " if found else "ok: ") + name + ("" if not found else ": " + "; ".join(found)))
        failures += found
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
