"""A FastCGI client of the tests: requests spoken to a responder in the
protocol's records, over TCP ("tcp:HOST:PORT") or a unix socket
("unix:PATH"), one connection a request."""
import socket
import struct

BEGIN_REQUEST, END_REQUEST, PARAMS, STDIN, STDOUT = 1, 3, 4, 5, 6
RESPONDER = 1


def record(kind, content, request_id=1):
    padding = (8 - len(content) % 8) % 8
    return (struct.pack(">BBHHBx", 1, kind, request_id, len(content), padding) + content
            + b"\0" * padding)


def pair(name, value):
    def length(n):
        return bytes([n]) if n < 128 else struct.pack(">I", n | 0x80000000)

    return length(len(name)) + length(len(value)) + name + value


def connect(address, timeout=10):
    kind, _, rest = address.partition(":")
    if kind == "unix":
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(timeout)
        s.connect(rest)
        return s
    host, _, port = rest.rpartition(":")
    return socket.create_connection((host, int(port)), timeout=timeout)


def head(params, body_length=None):
    """BEGIN_REQUEST and the whole parameter block of a request; with
    body_length, CONTENT_LENGTH says it."""
    params = dict(params)
    if body_length is not None:
        params[b"CONTENT_LENGTH"] = str(body_length).encode()
    block = b"".join(pair(k, v) for k, v in params.items())
    return (record(BEGIN_REQUEST, struct.pack(">HB5x", RESPONDER, 0)) + record(PARAMS, block)
            + record(PARAMS, b""))


def body(data):
    """The request body as STDIN records and the empty one that ends it."""
    return b"".join(record(STDIN, data[i:i + 65535])
                    for i in range(0, len(data), 65535)) + record(STDIN, b"")


def read_answer(s):
    """Reads until the responder closes the connection or ends the request;
    returns (stdout, complete)."""
    got = b""
    out = b""
    while True:
        try:
            chunk = s.recv(65536)
        except (socket.timeout, ConnectionResetError):
            break
        if not chunk:
            break
        got += chunk
        while len(got) >= 8:
            _, kind, _, length, padding = struct.unpack(">BBHHBx", got[:8])
            if len(got) < 8 + length + padding:
                break
            content = got[8:8 + length]
            got = got[8 + length + padding:]
            if kind == STDOUT:
                out += content
            elif kind == END_REQUEST:
                return out, True
    return out, False


def request(address, params, data=b"", timeout=10):
    """One whole request; returns (stdout, complete)."""
    with connect(address, timeout) as s:
        s.sendall(head(params, len(data) if data else None) + body(data))
        return read_answer(s)


def get_params(query):
    return {b"REQUEST_METHOD": b"GET", b"QUERY_STRING": query, b"GATEWAY_INTERFACE": b"CGI/1.1",
            b"SCRIPT_NAME": b"/echo_form", b"SERVER_PROTOCOL": b"HTTP/1.1"}


def post_params():
    return {b"REQUEST_METHOD": b"POST", b"QUERY_STRING": b"", b"GATEWAY_INTERFACE": b"CGI/1.1",
            b"CONTENT_TYPE": b"application/x-www-form-urlencoded",
            b"SCRIPT_NAME": b"/echo_form", b"SERVER_PROTOCOL": b"HTTP/1.1"}
