"""What a web server makes of CgiAnswer's headers: answer_probe's answers
through one server (FORMGATE_BASE_URL, FORMGATE_SERVER), as a CGI program
and as a FastCGI responder (FORMGATE_MODES), read with http.client so that
every header line is seen as the server sent it, repeated ones included."""

import http.client
import os
import sys
from urllib.parse import urlsplit

base = urlsplit(os.environ["FORMGATE_BASE_URL"])
server = os.environ["FORMGATE_SERVER"]
modes = os.environ["FORMGATE_MODES"].split()
failures = []


def get(path):
    conn = http.client.HTTPConnection(base.hostname, base.port, timeout=10)
    conn.request("GET", path, headers={"Connection": "close"})
    r = conn.getresponse()
    body = r.read()
    headers = [(k.lower(), v) for k, v in r.getheaders()]
    conn.close()
    return r.status, headers, body


def values(headers, name):
    return [v for k, v in headers if k == name]


def expect(what, actual, wanted):
    if actual != wanted:
        failures.append(f"{server} {what}: got {actual!r}, wanted {wanted!r}")


def local_location(location):
    """A Location as written, or made absolute for this host."""
    prefix = f"http://{base.hostname}:{base.port}"
    return location[len(prefix):] if location and location.startswith(prefix) else location


for mode in modes:
    path = "/cgi-bin/answer_probe" if mode == "cgi" else "/fcgi/answer_probe"
    where = f"{mode}"

    status, headers, body = get(path + "?case=status")
    expect(f"{where} status: code", status, 404)
    expect(f"{where} status: body", body, b"not here\n")
    expect(f"{where} status: type", values(headers, "content-type"),
           ["text/plain; charset=Shift_JIS"])

    status, headers, body = get(path + "?case=redirect")
    expect(f"{where} redirect: code", status, 303)
    expect(f"{where} redirect: Location",
           [local_location(v) for v in values(headers, "location")],
           ["/elsewhere?a=1&b=%82%A0"])

    status, headers, body = get(path + "?case=moved")
    expect(f"{where} moved: code", status, 301)
    expect(f"{where} moved: Location", values(headers, "location"), ["http://example.jp/moved"])

    status, headers, body = get(path + "?case=repeat")
    expect(f"{where} repeat: code", status, 200)
    # A repeated header comes as two lines, or from Apache as one joined by
    # a comma (the same to HTTP); the cookies are never joined.
    expect(f"{where} repeat: X-Repeat", values(headers, "x-repeat"),
           ["one, two"] if server == "apache" else ["one", "two"])
    expect(f"{where} repeat: Set-Cookie", values(headers, "set-cookie"),
           ["a=1; HttpOnly; SameSite=Lax", "b=2; Path=/; Max-Age=60; HttpOnly; SameSite=Lax"])

    status, headers, body = get(path + "?case=error")
    expect(f"{where} error: code", status, 413)
    expect(f"{where} error: type", values(headers, "content-type"),
           ["text/html; charset=Shift_JIS"])
    expect(f"{where} error: title", b"<h1>413 Content Too Large</h1>" in body, True)
    # "The data sent is too large." in Shift-JIS
    expect(f"{where} error: sentence", "送信されたデータが大きすぎます。".encode("cp932") in body, True)

    status, headers, body = get(path + "?case=refused")
    expect(f"{where} refused: code", status, 200)
    expect(f"{where} refused: body", body, b"refused\n")
    expect(f"{where} refused: no injected header",
           [k for k, _ in headers if k in ("x-bad", "x-injected")], [])

    # A Location of a local path without a Status: a CGI server fetches the
    # path itself and answers with it (RFC 3875's local redirect). Behind
    # FastCGI lighttpd and nginx answer 302 with the Location, and Apache's
    # mod_proxy_fcgi 200 with the Location and an empty body: no redirect
    # at all. A program's redirect therefore always carries its Status.
    status, headers, body = get(path + "?case=local")
    if mode == "cgi":
        expect(f"{where} local: code", status, 200)
        expect(f"{where} local: body", body, b"the page of the local redirect\n")
        expect(f"{where} local: no Location", values(headers, "location"), [])
    else:
        expect(f"{where} local: code", status, 200 if server == "apache" else 302)
        expect(f"{where} local: Location", [local_location(v) for v in values(headers, "location")],
               ["/answer.txt"])
        expect(f"{where} local: body", body, b"")

if failures:
    print("\n".join(failures), file=sys.stderr)
    sys.exit(1)
print(f"{server}: {', '.join(modes)}: Status, Location, repeated headers and cookies as written")
