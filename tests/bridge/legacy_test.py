#!/usr/bin/env python3
"""A legacy page, written for the in-process control, in a headless browser with the
extension, for a site allowed with `lzbridge sites --allow ORIGIN --legacy`: the loop
over the certificates, an Enumerator, a put and a get, a BOOL result, an error's number,
an <object classid> with its <param>, beside the asynchronous API. While the page is
open its endpoint is probed: another origin replaying the page's secret, a wrong Host, no
secret, and uid 65534 with and without the secret all get 403 and nothing else; once the
site loses --legacy even the page's own request does. The same page of a site allowed
without --legacy gets no ActiveXObject, and nothing listens once the page is gone.

The browsers come from their helpers (tests/bridge/chromium.py); each that is
installed runs the whole test.

Usage: legacy_test.py BIN_DIR MODULE REGEXP_MODULE EXTENSION_DIR
Exits 77 (skipped) when no browser is installed."""
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

import chromium

BIN, MODULE, REGEXP, EXTENSION = sys.argv[1:5]
HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
NOBODY = 65534
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


class Chromium:
    name = "chromium"

    def __init__(self, executable):
        self.executable = executable

    def start(self, folder, env, url):
        profile = chromium.new_profile(BIN, folder, env)
        return subprocess.Popen(chromium.browser_command(self.executable, EXTENSION, profile, url), env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def stop(self, process):
        chromium.stop(process)


def browsers():
    found = []
    if chromium.find_browser():
        found.append(Chromium(chromium.find_browser()))
    return found


def wait_for_result(server, before, process, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline and len(server.results) == before and process.poll() is None:
        time.sleep(0.1)
    return server.results[-1] if len(server.results) > before else None


def probe(port, path, origin, host=None, body='{"op":"hello"}', method="POST"):
    """One request as a page's browser would send it: the status, the body, the headers."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.putrequest(method, path, skip_host=True)
    connection.putheader("Host", host or "127.0.0.1:%d" % port)
    connection.putheader("Origin", origin)
    connection.putheader("Content-Type", "text/plain;charset=UTF-8")
    connection.putheader("Content-Length", str(len(body)))
    connection.endheaders(body.encode())
    response = connection.getresponse()
    answer = (response.status, response.read(), dict(response.getheaders()))
    connection.close()
    return answer


# The same probe, run as another user of this computer.
NOBODY_PROBE = """
import http.client, sys
port, path, origin = int(sys.argv[1]), sys.argv[2], sys.argv[3]
c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
c.request("POST", path, body='{"op":"hello"}', headers={"Origin": origin, "Content-Type": "text/plain"})
r = c.getresponse()
print(r.status, len(r.read()))
"""


def as_nobody(port, path, origin):
    tool = shutil.which("setpriv")
    if os.geteuid() != 0 or not tool:
        return None
    run = subprocess.run([tool, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", sys.executable, "-c",
                          NOBODY_PROBE, str(port), path, origin], capture_output=True, text=True, timeout=30,
                         cwd="/")
    return run.stdout.split() if run.returncode == 0 else ["failed", run.stderr[-300:]]


def listening(port):
    with socket.socket() as client:
        client.settimeout(2)
        return client.connect_ex(("127.0.0.1", port)) == 0


def run_browser(browser, folder, env, p12):
    lzbridge = os.path.join(BIN, "lzbridge")
    server = chromium.PageServer(os.path.join(HERE, "legacy_page.html"))
    origin = "http://127.0.0.1:%d" % server.server_address[1]
    subprocess.run([lzbridge, "sites", "--allow", origin, "--legacy"], env=env, check=True, capture_output=True)
    listed = subprocess.run([lzbridge, "sites"], env=env, capture_output=True, text=True).stdout.split()
    check(listed == ["allowed", origin, "legacy"], "%s: the site is listed as legacy: %s" % (browser.name, listed))
    # Two file prompts (CheckPKCS12), answered Yes.
    open(env["LZ_UI_ANSWERS"], "w").write("IDYES\nIDYES\n")

    url = origin + "/legacy_page.html?p12=" + urllib.parse.quote(p12)
    endpoints = []
    process = browser.start(folder, env, url)
    try:
        result = wait_for_result(server, 0, process)
        check(result is not None, "%s: the legacy page reported" % browser.name)
        result = result or {}
        seen = result.pop("endpoints", [])
        print("%s: the page saw %s" % (browser.name, json.dumps(result)))
        check(result.get("activeX") == "function" and result.get("enumerator") == "function",
              "%s: the page has ActiveXObject and Enumerator" % browser.name)
        check("failed" not in result and "objectFailed" not in result, "%s: the page ran: %s" % (browser.name, result))
        check(result.get("count") == 2 and result.get("names") == "AliceBob", "the loop over MyCertificates: %s" % result)
        check(result.get("byDefault") == result.get("names", "")[:5], "the default member coll(1): %s" % result)
        check(result.get("serials") == ["1234", "1235"], "an Enumerator: %s" % result)
        check(result.get("langBefore") == "CN" and result.get("lang") == "EN", "a put, then a get: %s" % result)
        check(result.get("checked") is True and result.get("wrongPassword") is False, "BOOL results: %s" % result)
        # The collection's own failure for an index past its end, as the in-process control gives it.
        check(result.get("error") == [-2147467259, ""], "an error's number: %s" % result.get("error"))
        check(result.get("unknown") == -2147352570, "an unknown member's number: %s" % result.get("unknown"))
        check(result.get("kinds") == ["object", "function", "function"],
              "a control is an object, a collection callable: %s" % result.get("kinds"))
        check(result.get("objectLang") == "EN" and result.get("objectItself") == "EN",
              "<object classid> took its <param>: %s" % result)
        check(result.get("objectCount") == 2 and result.get("objectId") == "ctl" and result.get("objectElement"),
              "the tag is the control and a tag: %s" % result)
        check(result.get("otherMember") == "undefined", "another maker's classid is left alone: %s" % result)
        check(result.get("asyncCount") == 2, "the asynchronous API beside it: %s" % result)

        endpoints = [urllib.parse.urlsplit(name) for name in seen]
        endpoints = [e for e in endpoints if e.port and e.port >= 61000]
        check(endpoints, "the page's own requests went to its endpoint: %s" % seen[:3])
        if endpoints:
            port, path = endpoints[0].port, endpoints[0].path
            status, body, headers = probe(port, path, origin)
            check(status == 200 and headers.get("Access-Control-Allow-Origin") == origin,
                  "the page's own origin is answered, naming it alone: %d %s" % (status, headers))
            other = "http://127.0.0.1:%d" % (server.server_address[1] + 1)
            for name, answer in (("another origin replaying the secret", probe(port, path, other)),
                                 ("no secret", probe(port, "/", origin)),
                                 ("another secret", probe(port, "/" + "0" * 64, origin)),
                                 ("a rebound host name", probe(port, path, origin, host="evil.example:%d" % port)),
                                 ("another origin's preflight", probe(port, path, other, body="", method="OPTIONS"))):
                check(answer[0] == 403 and answer[1] == b"" and "Access-Control-Allow-Origin" not in answer[2],
                      "%s gets 403 and nothing else: %s" % (name, answer[:2]))
            for name, what in (("with", path), ("without", "/")):
                answer = as_nobody(port, what, origin)
                if answer is None:
                    print("skipped: uid %d probes need root and setpriv" % NOBODY)
                    break
                check(answer == ["403", "0"], "uid %d %s the secret gets 403 and nothing else: %s" % (NOBODY, name, answer))
            # Without --legacy the endpoint answers nobody, the page included.
            subprocess.run([lzbridge, "sites", "--allow", origin], env=env, check=True, capture_output=True)
            status, body, _ = probe(port, path, origin)
            check(status == 403 and body == b"", "without --legacy the page's own request gets 403: %d" % status)
    finally:
        browser.stop(process)
    if endpoints:
        deadline = time.time() + 10
        while listening(endpoints[0].port) and time.time() < deadline:
            time.sleep(0.2)
        check(not listening(endpoints[0].port), "the endpoint closes with the page")

    # The same page of a site allowed without --legacy: no ActiveXObject.
    before = len(server.results)
    process = browser.start(folder, env, origin + "/legacy_page.html?attempts=4")
    try:
        plain = wait_for_result(server, before, process) or {}
    finally:
        browser.stop(process)
    check(plain.get("activeX") == "undefined" and plain.get("enumerator") == "undefined",
          "%s: a site without --legacy gets no ActiveXObject: %s" % (browser.name, plain))
    server.shutdown()


def main():
    found = browsers()
    if not found:
        print("skipped: no browser installed (scripts/install-deps installs Chromium)")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="lz-legacy-") as folder:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "user"),
                   LUMENAZEM_MACHINE_DIR=os.path.join(folder, "machine"), LZ_UI="scripted",
                   LZ_UI_ANSWERS=os.path.join(folder, "answers"), LZ_UI_LOG=os.path.join(folder, "shown.jsonl"),
                   HOME=folder)
        subprocess.run([os.path.join(BIN, "lzregsvr"), MODULE, REGEXP], env=env, check=True, capture_output=True)
        for name, serial in (("Alice", "4660"), ("Bob", "4661")):
            key, certificate = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
            # RSA: the module's key provider takes the PKCS#12 key of CheckPKCS12.
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj", "/CN=" + name, "-set_serial", serial, "-days", "30",
                            "-out", certificate], check=True, capture_output=True)
            subprocess.run([os.path.join(BIN, "lzcert"), "add", "MY", certificate], env=env, check=True,
                           capture_output=True)
        p12 = os.path.join(folder, "alice.p12")
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", os.path.join(folder, "Alice.key"), "-in",
                        os.path.join(folder, "Alice.pem"), "-passout", "pass:secret", "-out", p12], check=True,
                       capture_output=True)
        os.chmod(folder, 0o755)  # uid 65534's probe runs Python, nothing of ours
        for browser in found:
            run_browser(browser, folder, env, p12)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("the legacy page ran unchanged, and its endpoint answered it alone")
    return 0


sys.exit(main())
