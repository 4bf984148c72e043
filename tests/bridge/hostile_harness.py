"""One headless Chromium driven through many pages: the hostile page is served on as
many origins as the test asks for (one port each), and after every page has posted what
it saw it asks /next where to go, so that one browser start serves a run of cases."""
import http.server
import json
import os
import queue
import subprocess
import threading
import time
import urllib.parse

from chromium import browser_command, stop


class Shared:
    """What the servers of all origins share: the posted results, where the tab goes
    next, and gates a page waits at until the test opens them."""

    def __init__(self, page, fixture, log_length):
        self.page = page
        self.fixture = fixture
        self.log_length = log_length  # the UI log's length when a result arrives
        self.results = []
        self.next_urls = queue.Queue()
        self.condition = threading.Condition()
        self.arrived = set()
        self.opened = set()

    def new_tab(self):
        """A queue of its own for a new browser: a page of the last one may still
        wait at /next, and must not take the new browser's first page."""
        self.next_urls = queue.Queue()

    def add_result(self, result):
        with self.condition:
            result["_log"] = self.log_length()
            self.results.append(result)
            self.condition.notify_all()

    def wait_for(self, predicate, timeout):
        deadline = time.time() + timeout
        with self.condition:
            while True:
                for result in self.results:
                    if predicate(result):
                        return result
                left = deadline - time.time()
                if left <= 0:
                    return None
                self.condition.wait(left)

    def gate_arrive(self, name):
        with self.condition:
            self.arrived.add(name)
            self.condition.notify_all()
            self.condition.wait_for(lambda: name in self.opened, 60)

    def wait_arrival(self, name, timeout):
        with self.condition:
            return self.condition.wait_for(lambda: name in self.arrived, timeout)

    def open_gate(self, name):
        with self.condition:
            self.opened.add(name)
            self.condition.notify_all()


class _Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _reply(self, status, body=b"", kind="application/json", headers=()):
        self.send_response(status)
        # A sandboxed document is an opaque origin: let it read and post all the same.
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        shared = self.server.shared
        url = urllib.parse.urlsplit(self.path)
        params = urllib.parse.parse_qs(url.query)
        if url.path == "/next":
            waiting = shared.next_urls
            try:
                target = waiting.get(timeout=120)
            except queue.Empty:
                target = "about:blank"
            return self._reply(200, json.dumps({"url": target}).encode())
        if url.path == "/gate":
            shared.gate_arrive(params.get("name", [""])[0])
            return self._reply(204)
        if url.path == "/fixture":
            return self._reply(200, json.dumps(shared.fixture).encode())
        if url.path == "/blank.html":
            return self._reply(200, b"<!doctype html><title>elsewhere</title>", "text/html; charset=utf-8")
        headers = []
        if params.get("csp") == ["sandbox"]:
            headers.append(("Content-Security-Policy", "sandbox allow-scripts"))
        body = open(shared.page, "rb").read()
        return self._reply(200, body, "text/html; charset=utf-8", headers)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.server.shared.add_result(json.loads(self.rfile.read(length)))
        self._reply(204)


class Origins:
    """Servers of the hostile page, a new origin (a new port of 127.0.0.1) on demand."""

    def __init__(self, shared):
        self.shared = shared
        self.servers = []

    def new(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        server.daemon_threads = True
        server.shared = self.shared
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.servers.append(server)
        return "http://127.0.0.1:%d" % server.server_address[1]

    def close(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()


class Tab:
    """One browser with one tab that goes from case to case."""

    def __init__(self, browser, extension, profile, first_url, env, cwd):
        # Standard error to a file: the browser lives long and talks much, and a full
        # pipe would stop it.
        self.errors = os.path.join(profile, "stderr.txt")
        with open(self.errors, "wb") as errors:
            self.process = subprocess.Popen(browser_command(browser, extension, profile, first_url), env=env, cwd=cwd,
                                            stdout=subprocess.DEVNULL, stderr=errors, start_new_session=True)

    def kill_browser_only(self):
        """As a crash would: the browser's own process, not its helpers."""
        try:
            self.process.kill()
        except ProcessLookupError:
            pass

    def close(self):
        stop(self.process)
        with open(self.errors, "rb") as errors:
            return errors.read()[-4000:].decode(errors="replace")


_runs = iter(range(1, 1 << 30))


def page_url(origin, case, **params):
    run = "%s-%d" % (case, next(_runs))
    query = urllib.parse.urlencode(dict(case=case, run=run, **params))
    return "%s/hostile.html?%s" % (origin, query), run


def lzbridge_processes(bin_dir, home):
    """The lzbridge processes serving this test's pages (by program and HOME)."""
    program = os.path.realpath(os.path.join(bin_dir, "lzbridge"))
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath("/proc/%s/exe" % entry) != program:
                continue
            environ = open("/proc/%s/environ" % entry, "rb").read().split(b"\0")
        except OSError:
            continue
        if ("HOME=" + home).encode() in environ:
            found.append(int(entry))
    return found


def shown(log):
    if not os.path.exists(log):
        return []
    return [json.loads(line) for line in open(log, encoding="utf-8") if line.strip()]


def sites(bin_dir, env):
    """`lzbridge sites` as {origin: line}."""
    listed = subprocess.run([os.path.join(bin_dir, "lzbridge"), "sites"], env=env, capture_output=True, text=True)
    lines = {}
    for line in listed.stdout.splitlines():
        for word in line.split():
            if word.startswith("http"):
                lines[word] = line
    return lines


def allowed(bin_dir, env, origin):
    line = sites(bin_dir, env).get(origin)
    return line is not None and "block" not in line.lower()


def blocked(bin_dir, env, origin):
    line = sites(bin_dir, env).get(origin)
    return line is not None and "block" in line.lower()


def lzbridge(bin_dir, env, *arguments):
    return subprocess.run([os.path.join(bin_dir, "lzbridge"), *arguments], env=env, capture_output=True, text=True)
