#!/usr/bin/env python3
"""A page served from 127.0.0.1 in headless Chromium, with the extension loaded and the
native host installed into the browser's profile. The site dialog is answered through
the scripted responder by its control ids (10 allow always, 11 this time, 12 block,
IDCANCEL): the first use is refused, and the page reloading itself a hundred times
gets no second prompt; then blocked, and refused unasked; then allowed always, and the
page lists the certificates, reads their fields and makes a request; a second load runs
without asking. Lone surrogates and a sandboxed page get prompt answers.

Usage: browser_test.py BIN_DIR MODULE REGEXP_MODULE EXTENSION_DIR [SCREENSHOT_DIR]
Exits 77 (skipped) when no Chromium is installed."""
import json
import os
import subprocess
import sys
import tempfile

from chromium import PageServer, browser_command as chromium_command, find_browser, load_page as chromium_load, \
    new_profile as chromium_profile

BIN, MODULE, REGEXP, EXTENSION = sys.argv[1:5]
SCREENSHOTS = sys.argv[5] if len(sys.argv) > 5 else None
HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77


def browser_command(browser, profile, url, extra=()):
    return chromium_command(browser, EXTENSION, profile, url, extra)


def new_profile(folder, env):
    return chromium_profile(BIN, folder, env)


def load_page(browser, folder, url, env, server, timeout=60):
    return chromium_load(browser, EXTENSION, BIN, folder, url, env, server, timeout)


def shown(log):
    if not os.path.exists(log):
        return []
    return [json.loads(line) for line in open(log) if line.strip()]


def main():
    browser = find_browser()
    if not browser:
        print("skipped: no Chromium installed (scripts/install-deps installs it)")
        return SKIP

    def load(folder, url, env, server, timeout=60):
        return load_page(browser, folder, url, env, server, timeout)

    def screenshot(folder, url, env):
        shot = subprocess.run(browser_command(browser, new_profile(folder, env), url + "?shot=1", [
            "--screenshot=" + os.path.join(SCREENSHOTS, "bridge-page.png"), "--window-size=800,600",
            "--virtual-time-budget=1000"]), env=env, capture_output=True, timeout=60)
        print("screenshot:", shot.returncode)

    return run_suite(load, screenshot if SCREENSHOTS else None)


def run_suite(load_page, screenshot=None):
    """The page's cases in one browser: load_page(folder, url, env, server[, timeout])
    starts it on a page with the extension and the host installed and gives what the
    page posted back."""
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)
            print("FAIL:", message)

    with tempfile.TemporaryDirectory(prefix="lz-bridge-") as folder:
        answers = os.path.join(folder, "answers")
        log = os.path.join(folder, "shown.jsonl")
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "user"),
                   LUMENAZEM_MACHINE_DIR=os.path.join(folder, "machine"), LZ_UI="scripted", LZ_UI_ANSWERS=answers,
                   LZ_UI_LOG=log, HOME=folder)
        subprocess.run([os.path.join(BIN, "lzregsvr"), MODULE, REGEXP], env=env, check=True, capture_output=True)
        certificate = os.path.join(folder, "alice.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", os.path.join(folder, "alice.key"), "-subj", "/C=CN/O=Bridge/CN=Alice",
                        "-set_serial", "4660", "-days", "30", "-out", certificate], check=True, capture_output=True)
        subprocess.run([os.path.join(BIN, "lzcert"), "add", "MY", certificate], env=env, check=True,
                       capture_output=True)

        server = PageServer(os.path.join(HERE, "page.html"))
        url = "http://127.0.0.1:%d/page.html" % server.server_address[1]
        origin = "http://127.0.0.1:%d" % server.server_address[1]

        lzbridge = os.path.join(BIN, "lzbridge")

        def sites():
            return subprocess.run([lzbridge, "sites"], env=env, capture_output=True, text=True).stdout.split()

        def revoke():
            subprocess.run([lzbridge, "sites", "--revoke", origin], env=env, capture_output=True)

        def answer(*lines):
            open(answers, "w").write("".join(line + "\n" for line in lines))

        # First use, refused with Escape.
        answer("IDCANCEL")
        refused = load_page(folder, url, env, server)
        check(refused.get("error", [None])[0] == -2147483135, "a refused site gets 0x80000201: %s" % refused)
        prompts = shown(log)
        check(len(prompts) == 1 and prompts[0].get("kind") == "dialog" and
              any(origin in text for text in prompts[0].get("controls", [])),
              "the site dialog names the site: %s" % prompts)
        check(sites() == [], "a refusal is no remembered choice: %s" % sites())

        # The refused page reloads itself: no second prompt within the pause.
        answer("10", "10")
        reloaded = load_page(folder, url + "?mode=reload&times=100", env, server, timeout=180)
        check(reloaded.get("reloads") == 100 and reloaded.get("last", [None])[0] == -2147483135 and
              "refused recently" in reloaded.get("last", [None, ""])[1],
              "a hundred reloads are refused: %s" % reloaded)
        check(len(shown(log)) == 1, "a hundred reloads after a refusal gave no prompt: %d" % len(shown(log)))

        # Blocked: remembered, and never asked again.
        revoke()
        answer("12")
        blocked = load_page(folder, url, env, server)
        check(blocked.get("error", [None])[0] == -2147483135, "a blocked site is refused: %s" % blocked)
        check(sites() == ["blocked", origin], "the block is listed: %s" % sites())
        answer("10")
        before = len(shown(log))
        again = load_page(folder, url, env, server)
        check(again.get("error", [None, ""])[1].find("blocked") >= 0 and len(shown(log)) == before,
              "a blocked site is refused without a prompt: %s" % again)

        # Allowed always: the page does its work.
        revoke()
        answer("10")
        result = load_page(folder, url, env, server)
        check("error" not in result, "the allowed page failed: %s" % result)
        check(result.get("count") == 1 and result.get("commonName") == "Alice", "the certificate is listed: %s" % result)
        check(result.get("serial") == "1234" and result.get("indexed") == "Alice", "fields and indexing: %s" % result)
        check(result.get("names") == ["Alice"], "enumeration: %s" % result)
        check(result.get("lang") == "EN" and result.get("langAfterNumber") == "CN", "assignments in order: %s" % result)
        check(result.get("requestLength", 0) > 200 and result.get("container"), "a request was made: %s" % result)
        check(result.get("missing", [None])[0] == -2147352570, "an unknown member rejects: %s" % result)
        check(result.get("sameObject") is True, "one object is one proxy: %s" % result)
        check(result.get("tooLarge") == -2147023174 and result.get("afterClose") == -2147023174,
              "a closed connection rejects what waits and stays closed: %s" % result)
        check(sites() == ["allowed", origin], "the site is remembered: %s" % sites())

        # Remembered: no question the second time.
        answer()
        before = len(shown(log))
        again = load_page(folder, url, env, server)
        check("error" not in again and again.get("count") == 1, "the remembered site works: %s" % again)
        check(len(shown(log)) == before, "a remembered site is not asked again")

        # Broken texts are refused at once, and the page goes on.
        invalid = [-2147024809]
        surrogate = load_page(folder, url + "?mode=surrogate", env, server)
        for name in ("put", "create", "argument"):
            check(isinstance(surrogate.get(name), list) and surrogate[name][:1] == invalid,
                  "a lone surrogate (%s) is refused at once: %s" % (name, surrogate))
        check(surrogate.get("after") == "ok" and surrogate.get("lang") == "CN", "later calls work: %s" % surrogate)

        # Requests in flight together keep their order and the rule for assignments.
        inflight = load_page(folder, url + "?mode=inflight", env, server)
        check(inflight.get("inOrder") is True, "answers in flight come in order: %s" % inflight)
        check(isinstance(inflight.get("afterPut"), list) and inflight.get("next") == "ok",
              "a refused assignment fails the next request only: %s" % inflight)
        check(inflight.get("added") == "ok" and inflight.get("recipients") == 1,
              "a path as an argument is resolved first: %s" % inflight)

        # A sandboxed document: its opaque origin is refused, promptly and unasked.
        before = len(shown(log))
        sandboxed = load_page(folder, url + "?mode=sandbox&sandbox=1", env, server)
        check(sandboxed.get("origin") == "null" and isinstance(sandboxed.get("create"), list) and
              sandboxed["create"][0] == -2147024891, "a sandboxed page is refused: %s" % sandboxed)
        check(len(shown(log)) == before, "a sandboxed page raises no prompt")

        if screenshot:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            screenshot(folder, url, env)
        server.shutdown()

    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("the page reached the objects through the bridge")
    return 0


if __name__ == "__main__":
    sys.exit(main())
