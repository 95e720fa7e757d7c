#!/usr/bin/env python3
"""Runs ctypes_cgi.py, a Python CGI script that uses libformgate.so through
ctypes, as a web server runs a CGI program: the request in its environment
and on its standard input, the answer read from its standard output.

    ctypes_test.py LIBRARY SCRIPT"""
import json
import os
import subprocess
import sys
import unittest

LIBRARY, SCRIPT = sys.argv[1], sys.argv[2]
BOUNDARY = "----formgatePython7"


def run(env, body=b"", names=()):
    """The script's JSON answer to one request."""
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "FORMGATE_LIBRARY": LIBRARY,
                   "GATEWAY_INTERFACE": "CGI/1.1", "SERVER_NAME": "www.example.com"}
    environment.update(env)
    if body:
        environment["CONTENT_LENGTH"] = str(len(body))
    done = subprocess.run([sys.executable, SCRIPT, *names], input=body, env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, check=False)
    if done.returncode != 0:
        raise AssertionError(f"the script exited with {done.returncode}: "
                             + done.stderr.decode(errors="replace"))
    head, _, page = done.stdout.partition(b"\r\n\r\n")
    if head != b"Content-Type: application/json":
        raise AssertionError(f"the script answered {done.stdout!r}")
    return json.loads(page.decode("utf-8"))


class CtypesCgiScript(unittest.TestCase):
    def test_get_request(self):
        answer = run({"REQUEST_METHOD": "GET",
                      "QUERY_STRING": "name=%93%fa%96%7b&x=a+b&empty=&half=%B1%B2"},
                     names=("name", "x", "empty", "half", "missing"))
        self.assertEqual(answer["method"], "GET")
        self.assertEqual(answer["gotdata"], 1)
        self.assertEqual(answer["fields"], ["name=日本", "x=a b", "empty=", "half=ｱｲ"])
        self.assertEqual(answer["values"],
                         {"name": "日本", "x": "a b", "empty": "", "half": "ｱｲ", "missing": ""})
        self.assertEqual(answer["uploads"], [])

    def test_post_request(self):
        answer = run({"REQUEST_METHOD": "POST",
                      "CONTENT_TYPE": "application/x-www-form-urlencoded",
                      "QUERY_STRING": "step=2"},
                     body=b"comment=%82%A0%82%A2+%82%A4&ok=1", names=("comment", "ok", "step"))
        self.assertEqual(answer["method"], "POST")
        self.assertEqual(answer["fields"], ["comment=あい う", "ok=1"])
        self.assertEqual(answer["values"], {"comment": "あい う", "ok": "1", "step": ""})

    def test_upload(self):
        data = bytes([0, 13, 10, 0x1A, 0xFF]) + b"--" + BOUNDARY.encode() + b"x"
        body = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n"
                "\x82\xa0\r\n"
                f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"photo\"; "
                "filename=\"C:\\\\dir\\\\\x93\xfa.bin\"\r\n"
                "Content-Type: image/png\r\n\r\n").encode("latin-1") + data + \
            f"\r\n--{BOUNDARY}--\r\n".encode()
        answer = run({"REQUEST_METHOD": "POST",
                      "CONTENT_TYPE": f"multipart/form-data; boundary={BOUNDARY}"},
                     body=body, names=("title", "photo"))
        self.assertEqual(answer["upload_status"], 0)
        self.assertEqual(answer["values"], {"title": "あ", "photo": "日.bin"})
        self.assertEqual(answer["uploads"], [{"name": "photo", "filename": "日.bin",
                                              "type": "image/png", "bytes": data.hex()}])

    def test_request_without_data(self):
        answer = run({"REQUEST_METHOD": "GET"}, names=("a",))
        self.assertEqual(answer["gotdata"], 0)
        self.assertEqual(answer["fields"], [])
        self.assertEqual(answer["values"], {"a": ""})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
