"""nginx in front of FastCGI responders, for the tests and the benchmark: a
configuration in a folder of its own (pid file, logs, temporary files), nginx
run as the user who runs it, on a loopback port.

  /echo_form  handed to the upstream (fastcgi_pass), the body passed on as it
              arrives (fastcgi_request_buffering off), with kept connections
              to the responders or without (fastcgi_keep_conn)
  /page       answered by nginx itself with a fixed page, for any method
"""
import os
import shutil
import socket
import subprocess
import time


def nginx_path():
    return shutil.which("nginx") or shutil.which("nginx", path="/usr/sbin:/sbin")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nginx_text(text):
    """`text` as an nginx string in double quotes; '$' would name a
    variable and has no escape, so a page that holds one is refused."""
    if "$" in text:
        raise ValueError("a page for nginx may not hold '$'")
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Nginx:
    """upstreams: addresses as nginx writes them ("unix:/path",
    "127.0.0.1:9000"). script_filename: SCRIPT_FILENAME for a responder that
    needs it (PHP-FPM). page: what /page answers. settings: more directives
    for the http block (client_body_buffer_size and the like).
    request_buffering: nginx reads a body whole (into a file of its own past
    client_body_buffer_size) before it passes it on."""

    def __init__(self, state, upstreams, *, keep_conn=False, workers=1, connections=4096,
                 script_filename=None, page="ok\n", settings="", request_buffering=False):
        self.state = state
        self.port = free_port()
        self.process = None
        os.makedirs(os.path.join(state, "temp"), exist_ok=True)
        user = ""
        if os.geteuid() == 0:  # the workers of an nginx started by root would run as nobody
            import grp
            import pwd
            user = (f"user {pwd.getpwuid(os.getuid()).pw_name} "
                    f"{grp.getgrgid(os.getgid()).gr_name};")
        servers = "".join(f"        server {u};\n" for u in upstreams)
        # Enough idle kept connections for every nginx worker to keep one per
        # connection wrk holds open.
        keepalive = "        keepalive 256;\n" if keep_conn else ""
        script = (f"            fastcgi_param SCRIPT_FILENAME {script_filename};\n"
                  if script_filename else "")
        conf = f"""daemon off;
worker_processes {workers};
{user}
pid {state}/nginx.pid;
error_log {state}/error.log warn;
worker_rlimit_nofile {connections * 2 + 64};
events {{ worker_connections {connections}; }}
http {{
    access_log off;
    client_body_temp_path {state}/temp/body;
    fastcgi_temp_path {state}/temp/fastcgi;
    proxy_temp_path {state}/temp/proxy;
    uwsgi_temp_path {state}/temp/uwsgi;
    scgi_temp_path {state}/temp/scgi;
    client_max_body_size 0;
    keepalive_requests 1000000;
{settings}
    upstream responders {{
{servers}{keepalive}    }}
    server {{
        listen 127.0.0.1:{self.port} backlog=4096;
        location /echo_form {{
            fastcgi_pass responders;
            fastcgi_keep_conn {"on" if keep_conn else "off"};
            fastcgi_request_buffering {"on" if request_buffering else "off"};
{script}            fastcgi_param QUERY_STRING $query_string;
            fastcgi_param REQUEST_METHOD $request_method;
            fastcgi_param CONTENT_TYPE $content_type;
            fastcgi_param CONTENT_LENGTH $content_length;
            fastcgi_param SCRIPT_NAME $fastcgi_script_name;
            fastcgi_param REQUEST_URI $request_uri;
            fastcgi_param SERVER_PROTOCOL $server_protocol;
            fastcgi_param GATEWAY_INTERFACE CGI/1.1;
            fastcgi_param SERVER_SOFTWARE nginx/$nginx_version;
            fastcgi_param REMOTE_ADDR $remote_addr;
            fastcgi_param SERVER_NAME $server_name;
            fastcgi_param SERVER_PORT $server_port;
            fastcgi_param HTTP_COOKIE $http_cookie;
        }}
        location = /page {{
            default_type "text/html; charset=Shift_JIS";
            return 200 {nginx_text(page)};
        }}
    }}
}}
"""
        self.conf = os.path.join(state, "nginx.conf")
        with open(self.conf, "w", encoding="latin-1") as f:
            f.write(conf)

    def start(self):
        self.process = subprocess.Popen([nginx_path(), "-p", self.state, "-c", self.conf])
        for _ in range(200):
            if self.process.poll() is not None:
                raise RuntimeError(f"nginx ended; see {self.state}/error.log")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return self
            except OSError:
                time.sleep(0.05)
        raise RuntimeError(f"nginx did not answer; see {self.state}/error.log")

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def wait_for_socket(path, process, seconds=10):
    """Waits until a unix socket exists at `path` while `process` runs."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        if process is not None and process.poll() is not None:
            return False
        time.sleep(0.02)
    return False
