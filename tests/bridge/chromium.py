"""Starting headless Chromium with the extension loaded and lzbridge installed into a
profile of its own, for the browser test, the screenshots and the benchmark."""
import http.server
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time


def find_browser():
    for name in (os.environ.get("LZ_CHROMIUM", ""), "chromium", "chromium-browser", "google-chrome"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def browser_command(browser, extension, profile, url, extra=()):
    command = [browser, "--headless=new", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
               "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-quic",
               "--disable-features=DisableLoadExtensionCommandLineSwitch", "--user-data-dir=" + profile,
               "--load-extension=" + extension, *extra, url]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # the browser refuses to start as root otherwise
    return command


def new_profile(bin_dir, folder, env):
    # A browser profile of its own for every start, so that no browser left over from
    # the last start (its helpers outlive it for a moment) takes the page instead.
    profile = tempfile.mkdtemp(prefix="browser-", dir=folder)
    subprocess.run([os.path.join(bin_dir, "lzbridge"), "install", "--chromium", "--user-data-dir", profile], env=env,
                   check=True, capture_output=True)
    return profile


def stop(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    return process.communicate()


class PageServer(http.server.ThreadingHTTPServer):
    """Serves one page on 127.0.0.1 at a free port and keeps what the page POSTs back."""

    def __init__(self, page):
        self.page = page
        self.results = []
        super().__init__(("127.0.0.1", 0), _Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()


class _Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/hold"):
            # Answered once the page has reported (or after a while), so that the
            # page's load event waits for its work.
            before = len(self.server.results)
            deadline = time.time() + 30
            while len(self.server.results) == before and time.time() < deadline:
                time.sleep(0.05)
            self.send_response(204)
            self.end_headers()
            return
        body = open(self.server.page, "rb").read()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        if "sandbox=1" in self.path:
            # A sandboxed document: scripts run, but its origin is opaque ("null").
            self.send_header("Content-Security-Policy", "sandbox allow-scripts")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.server.results.append(json.loads(self.rfile.read(length)))
        self.send_response(204)
        self.end_headers()


def load_page(browser, extension, bin_dir, folder, url, env, server, timeout=60):
    """Starts the browser on the page and gives what the page posted back."""
    before = len(server.results)
    process = subprocess.Popen(browser_command(browser, extension, new_profile(bin_dir, folder, env), url), env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    deadline = time.time() + timeout
    while time.time() < deadline and len(server.results) == before and process.poll() is None:
        time.sleep(0.1)
    _, errors = stop(process)
    if len(server.results) == before:
        print(errors.decode(errors="replace")[-3000:])
        raise SystemExit("the page reported nothing within %d s" % timeout)
    return server.results[-1]
