#!/usr/bin/env python3
"""A page served from 127.0.0.1 in headless Chromium, with the extension loaded and the
native host installed into the browser's profile: the first use of the site is refused,
then allowed always; the page then lists the certificates, reads their fields and makes
a request; a second load runs without asking.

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


def load_page(browser, folder, url, env, server):
    return chromium_load(browser, EXTENSION, BIN, folder, url, env, server)


def shown(log):
    if not os.path.exists(log):
        return []
    return [json.loads(line) for line in open(log) if line.strip()]


def main():
    browser = find_browser()
    if not browser:
        print("skipped: no Chromium installed (scripts/install-deps installs it)")
        return SKIP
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

        # First use, refused.
        open(answers, "w").write("Cancel\n")
        refused = load_page(browser, folder, url, env, server)
        check(refused.get("error", [None])[0] == -2147483135, "a refused site gets 0x80000201: %s" % refused)
        prompts = shown(log)
        check(len(prompts) == 1 and origin in prompts[0].get("text", ""), "the site prompt names the site: %s" % prompts)

        # Allowed always: the page does its work.
        open(answers, "w").write("Yes\n")
        result = load_page(browser, folder, url, env, server)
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
        sites = subprocess.run([os.path.join(BIN, "lzbridge"), "sites"], env=env, capture_output=True, text=True)
        check(sites.stdout.split() == [origin], "the site is remembered: %s" % sites.stdout)

        # Remembered: no question the second time.
        open(answers, "w").write("")
        before = len(shown(log))
        again = load_page(browser, folder, url, env, server)
        check("error" not in again and again.get("count") == 1, "the remembered site works: %s" % again)
        check(len(shown(log)) == before, "a remembered site is not asked again")

        if SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            shot = subprocess.run(browser_command(browser, new_profile(folder, env), url + "?shot=1", [
                "--screenshot=" + os.path.join(SCREENSHOTS, "bridge-page.png"), "--window-size=800,600",
                "--virtual-time-budget=1000"]), env=env, capture_output=True, timeout=60)
            print("screenshot:", shot.returncode)
        server.shutdown()

    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("the page reached the objects through the bridge")
    return 0


sys.exit(main())
