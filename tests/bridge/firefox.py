"""Starting headless Firefox with the extension installed for the session through
WebDriver BiDi (webExtension.install of the unpacked folder, which needs no signature)
and lzbridge's host manifest in the profile's HOME, for the browser tests. BiDi is
spoken directly over the --remote-debugging-port websocket: Debian has no
geckodriver, and a test needs no more than a few commands."""
import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time

from chromium import stop


def find_firefox():
    for name in (os.environ.get("LZ_FIREFOX", ""), "firefox-esr", "firefox"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


class WebSocket:
    """A client's websocket (RFC 6455): text messages, masked as a client must."""

    def __init__(self, host, port, path, timeout=30):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, host, port, key))
                          .encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the browser closed the websocket during its handshake")
            response += chunk
        head, self.buffer = response.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise ConnectionError("no websocket: %s" % head.decode(errors="replace"))

    def send(self, text):
        payload = text.encode()
        header = bytearray([0x81])
        if len(payload) < 126:
            header.append(0x80 | len(payload))
        elif len(payload) < 1 << 16:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        mask = os.urandom(4)
        self.sock.sendall(bytes(header) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _read(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the browser closed the websocket")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def receive(self):
        message = b""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("the browser closed the websocket")
            if opcode == 0x9:  # ping: answered, and not a message
                self.sock.sendall(bytes([0x8A, 0x80 | len(payload)]) + b"\0\0\0\0" + payload)
                continue
            message += payload
            if first & 0x80:
                return message.decode()

    def close(self):
        self.sock.close()


class BiDi:
    """Commands one at a time; events that come meanwhile are dropped."""

    def __init__(self, port):
        self.socket = WebSocket("127.0.0.1", port, "/session")
        self.next = 0

    def command(self, method, params):
        self.next += 1
        self.socket.send(json.dumps({"id": self.next, "method": method, "params": params}))
        while True:
            answer = json.loads(self.socket.receive())
            if answer.get("id") != self.next:
                continue
            if answer.get("type") == "error":
                raise RuntimeError("%s: %s %s" % (method, answer.get("error"), answer.get("message")))
            return answer.get("result", {})


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def new_profile(folder):
    profile = tempfile.mkdtemp(prefix="firefox-", dir=folder)
    # A quiet browser: no first-run pages, updates, telemetry or remote settings.
    prefs = {
        "browser.shell.checkDefaultBrowser": False,
        "browser.startup.homepage_override.mstone": "ignore",
        "browser.aboutwelcome.enabled": False,
        "datareporting.policy.dataSubmissionEnabled": False,
        "toolkit.telemetry.reportingpolicy.firstRun": False,
        "app.update.disabledForTesting": True,
        "extensions.update.enabled": False,
        "browser.safebrowsing.update.enabled": False,
        "network.captive-portal-service.enabled": False,
        "network.connectivity-service.enabled": False,
        "services.settings.server": "http://127.0.0.1:1/",
    }
    with open(os.path.join(profile, "user.js"), "w") as out:
        for name, value in prefs.items():
            out.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
    return profile


def start(firefox, extension, folder, env, timeout=60):
    """A headless Firefox with the extension installed; (process, bidi, context)."""
    port = free_port()
    process = subprocess.Popen([firefox, "--headless", "--no-remote", "--profile", new_profile(folder),
                                "--remote-debugging-port", str(port), "about:blank"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    deadline = time.time() + timeout
    while True:
        try:
            bidi = BiDi(port)
            break
        except (OSError, ConnectionError):
            if time.time() > deadline or process.poll() is not None:
                _, errors = stop(process)
                raise SystemExit("Firefox did not open its BiDi port: %s" % errors.decode(errors="replace")[-2000:])
            time.sleep(0.2)
    bidi.command("session.new", {"capabilities": {}})
    bidi.command("webExtension.install", {"extensionData": {"type": "path", "path": extension}})
    context = bidi.command("browsingContext.getTree", {})["contexts"][0]["context"]
    return process, bidi, context


def load_page(firefox, extension, bin_dir, folder, url, env, server, timeout=60):
    """Starts Firefox on the page and gives what the page posted back."""
    home = env.get("HOME", folder)
    subprocess.run([os.path.join(bin_dir, "lzbridge"), "install", "--firefox"], env=dict(env, HOME=home), check=True,
                   capture_output=True)
    before = len(server.results)
    process, bidi, context = start(firefox, extension, folder, env)
    try:
        bidi.command("browsingContext.navigate", {"context": context, "url": url, "wait": "none"})
        deadline = time.time() + timeout
        while time.time() < deadline and len(server.results) == before and process.poll() is None:
            time.sleep(0.1)
    finally:
        bidi.socket.close()
        _, errors = stop(process)
    if len(server.results) == before:
        print(errors.decode(errors="replace")[-3000:])
        raise SystemExit("the page reported nothing within %d s" % timeout)
    return server.results[-1]
