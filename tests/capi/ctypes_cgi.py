#!/usr/bin/env python3
"""A CGI script in Python that reads its request through formgate's C
interface with ctypes, as a site's Python script would: the fields of a GET
or POST request, the uploads of a multipart one, each value converted from
Shift-JIS to UTF-8 by the library. It answers with a JSON document.

The library is the file that FORMGATE_LIBRARY names (libformgate.so)."""
import ctypes
import json
import os
import sys

lib = ctypes.CDLL(os.environ["FORMGATE_LIBRARY"])

# The functions used, with their C types (formgate_c.h).
lib.fg_request_read.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
lib.fg_request_read.restype = ctypes.c_int
lib.fg_request_free.argtypes = [ctypes.c_void_p]
lib.fg_request_free.restype = None
lib.fg_gotdata.argtypes = [ctypes.c_void_p]
lib.fg_gotdata.restype = ctypes.c_int
lib.fg_field_count.argtypes = [ctypes.c_void_p]
lib.fg_field_count.restype = ctypes.c_int
for name in ("fg_field", "fg_value_at"):
    getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_int]
    getattr(lib, name).restype = ctypes.c_char_p
lib.fg_value.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
lib.fg_value.restype = ctypes.c_char_p
lib.fg_getenv.argtypes = [ctypes.c_char_p]
lib.fg_getenv.restype = ctypes.c_char_p
lib.fg_upload_count.argtypes = []
lib.fg_upload_count.restype = ctypes.c_int
lib.fg_upload_status.argtypes = []
lib.fg_upload_status.restype = ctypes.c_int
for name in ("fg_upload_name", "fg_upload_filename", "fg_upload_type"):
    getattr(lib, name).argtypes = [ctypes.c_int]
    getattr(lib, name).restype = ctypes.c_char_p
# The bytes are no zero-terminated text: a plain pointer, read by its size.
lib.fg_upload_data.argtypes = [ctypes.c_int]
lib.fg_upload_data.restype = ctypes.c_void_p
lib.fg_upload_size.argtypes = [ctypes.c_int]
lib.fg_upload_size.restype = ctypes.c_int32
lib.fg_to_utf8_bound.argtypes = [ctypes.c_size_t]
lib.fg_to_utf8_bound.restype = ctypes.c_size_t
lib.fg_to_utf8.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
                           ctypes.c_int, ctypes.POINTER(ctypes.c_size_t),
                           ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_size_t)]
lib.fg_to_utf8.restype = ctypes.c_int
FG_OK = 0
FG_MAP_WHATWG = 1


def to_utf8(sjis):
    """Shift-JIS bytes as text, converted by the library."""
    room = lib.fg_to_utf8_bound(len(sjis))
    out = ctypes.create_string_buffer(room)
    written = ctypes.c_size_t()
    if lib.fg_to_utf8(sjis, len(sjis), out, room, FG_MAP_WHATWG, None, ctypes.byref(written),
                      None) != FG_OK:
        raise RuntimeError("fg_to_utf8 refused its arguments")
    return out.raw[:written.value].decode("utf-8")


request = ctypes.c_void_p()
if lib.fg_request_read(ctypes.byref(request)) != FG_OK:
    sys.stdout.write("Status: 500\r\nContent-Type: text/plain\r\n\r\nout of memory\n")
    sys.exit(0)
try:
    answer = {
        "method": lib.fg_getenv(b"REQUEST_METHOD").decode("ascii"),
        "gotdata": lib.fg_gotdata(request),
        "fields": [to_utf8(lib.fg_field(request, i))
                   for i in range(lib.fg_field_count(request))],
        "values": {name: to_utf8(lib.fg_value(request, name.encode("ascii")))
                   for name in sys.argv[1:]},
        "upload_status": lib.fg_upload_status(),
        "uploads": [{
            "name": lib.fg_upload_name(i).decode("ascii"),
            "filename": to_utf8(lib.fg_upload_filename(i)),
            "type": lib.fg_upload_type(i).decode("ascii"),
            "bytes": ctypes.string_at(lib.fg_upload_data(i), lib.fg_upload_size(i)).hex(),
        } for i in range(lib.fg_upload_count())],
    }
finally:
    lib.fg_request_free(request)

sys.stdout.write("Content-Type: application/json\r\n\r\n")
sys.stdout.write(json.dumps(answer, ensure_ascii=False) + "\n")
