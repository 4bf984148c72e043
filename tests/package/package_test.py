#!/usr/bin/env python3
"""The Debian package, installed on this machine as a user would: scripts/package packs
the build, dpkg -i installs it, and then man lzcert shows its page, the components
are registered in the machine's registry, the host manifests are in every browser's
system folder, and a page in headless Chromium started without --load-extension has
the objects (the extension comes from Chromium's external-extension folder, the host from the
system manifest). dpkg -r takes the registrations and manifests away, and dpkg -P
leaves no file or folder behind that was not there before.

Usage: package_test.py SOURCE_DIR BUILD_DIR
Exits 77 (skipped) when not root, without dpkg, or when the machine has LumenaZem
installed or a machine registry of its own (the test would replace or remove them)."""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

SOURCE, BUILD = sys.argv[1:3]
SKIP = 77
sys.path.insert(0, os.path.join(SOURCE, "tests", "bridge"))
from chromium import PageServer, find_browser, stop  # noqa: E402

MACHINE = "/var/lib/lumenazem"
MANIFESTS = ["/etc/chromium/native-messaging-hosts", "/etc/opt/chrome/native-messaging-hosts",
             "/usr/lib/mozilla/native-messaging-hosts"]
HOST = "com.lumenazem.bridge.json"
# What dpkg keeps for itself changes with every install.
WATCHED = ["/etc", "/usr", "/opt", "/var/lib"]
UNWATCHED = ("/var/lib/dpkg", "/var/lib/apt", "/var/lib/systemd")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def installed():
    return subprocess.run(["dpkg-query", "-W", "-f=${Status}", "lumenazem"], capture_output=True,
                          text=True).stdout.startswith("install ok")


def paths():
    found = set()
    for top in WATCHED:
        for folder, folders, files in os.walk(top):
            if folder.startswith(UNWATCHED):
                folders[:] = []
                continue
            found.update(os.path.join(folder, name) for name in folders + files)
    return found


def system_env():
    # As an administrator runs dpkg: the machine's registry at its place.
    env = dict(os.environ)
    for name in ("LUMENAZEM_MACHINE_DIR", "XDG_DATA_HOME", "LZ_UI", "LZ_UI_ANSWERS", "LZ_UI_LOG"):
        env.pop(name, None)
    return env


def dpkg(*arguments):
    result = subprocess.run(["dpkg", *arguments], env=system_env(), capture_output=True, text=True)
    check(result.returncode == 0, "dpkg %s: %s%s" % (" ".join(arguments), result.stdout, result.stderr))
    return result.returncode == 0


def machine_class_registered(folder):
    # The build's lzreg, which outlives the package, with a user profile of its own.
    return subprocess.run([os.path.join(BUILD, "bin", "lzreg"), "query", "HKLM\\Software\\Classes\\LumenaZem.OrvakZem"],
                          env=dict(system_env(), XDG_DATA_HOME=os.path.join(folder, "query")),
                          capture_output=True).returncode == 0


def chromium_binary():
    # Debian's launcher adds flags of its own (--load-extension among them): start
    # the browser itself, as a desktop entry of another distribution would.
    for path in ("/usr/lib/chromium/chromium", "/opt/google/chrome/chrome"):
        if os.access(path, os.X_OK):
            return path
    return find_browser()


def page_in_chromium(folder):
    browser = chromium_binary()
    if not browser:
        print("no Chromium installed: the page part is skipped")
        return
    answers = os.path.join(folder, "answers")
    open(answers, "w").write("10\n")  # the site dialog: allow always
    env = dict(system_env(), XDG_DATA_HOME=os.path.join(folder, "user"), HOME=folder, LZ_UI="scripted",
               LZ_UI_ANSWERS=answers, LZ_UI_LOG=os.path.join(folder, "shown.jsonl"))
    certificate = os.path.join(folder, "alice.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", os.path.join(folder, "alice.key"), "-subj", "/CN=Alice", "-days", "2", "-out",
                    certificate], check=True, capture_output=True)
    subprocess.run(["lzcert", "add", "MY", certificate], env=env, check=True, capture_output=True)
    server = PageServer(os.path.join(SOURCE, "tests", "bridge", "page.html"))
    url = "http://127.0.0.1:%d/page.html" % server.server_address[1]
    command = [browser, "--headless=new", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
               "--disable-sync", "--disable-component-update", "--user-data-dir=" + os.path.join(folder, "profile"),
               url]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               start_new_session=True)
    started = time.time()
    deadline = started + 60
    while time.time() < deadline and not server.results and process.poll() is None:
        time.sleep(0.1)
    print("the page reported after %.1f s" % (time.time() - started))
    _, errors = stop(process)
    server.shutdown()
    if not server.results:
        print(errors.decode(errors="replace")[-3000:])
    result = server.results[-1] if server.results else {}
    check(result.get("count") == 1 and result.get("commonName") == "Alice",
          "the page has the objects without --load-extension: %s" % result)


def main():
    if os.geteuid() != 0:
        print("skipped: installing a package needs root")
        return SKIP
    if not (shutil.which("dpkg") and shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps")):
        print("skipped: no dpkg-dev here")
        return SKIP
    if installed() or os.path.exists(MACHINE):
        print("skipped: this machine has LumenaZem installed or a machine registry in %s; "
              "the test would replace it (dpkg -P lumenazem first)" % MACHINE)
        return SKIP

    packed = subprocess.run([os.path.join(SOURCE, "scripts", "package"), "--from", BUILD, "--out",
                             os.path.join(BUILD, "package")], capture_output=True, text=True)
    if packed.returncode != 0:
        print(packed.stdout, packed.stderr)
        return 1
    package = packed.stdout.strip().splitlines()[-1]

    before = paths()
    with tempfile.TemporaryDirectory(prefix="lz-package-") as folder:
        try:
            if not dpkg("-i", package):
                return 1
            page = subprocess.run(["man", "-P", "cat", "lzcert"], env=dict(system_env(), MANWIDTH="80"),
                                  capture_output=True, text=True)
            check(page.returncode == 0 and "lzcert" in page.stdout and "verify-signature" in page.stdout,
                  "man lzcert: %s" % page.stderr)
            check(machine_class_registered(folder), "the components are registered for the machine")
            for place in MANIFESTS:
                path = os.path.join(place, HOST)
                check(os.path.isfile(path) and stat.S_IMODE(os.stat(path).st_mode) == 0o644,
                      "%s is there, 0644" % path)
                if os.path.isfile(path):
                    check(json.load(open(path)).get("path") == "/usr/bin/lzbridge", "%s names /usr/bin/lzbridge" % path)
            page_in_chromium(folder)

            if dpkg("-r", "lumenazem"):
                check(not machine_class_registered(folder), "removing the package unregisters the components")
                check(not any(os.path.exists(os.path.join(place, HOST)) for place in MANIFESTS),
                      "removing the package removes the host manifests")
        finally:
            if installed() or subprocess.run(["dpkg-query", "-W", "lumenazem"], capture_output=True).returncode == 0:
                dpkg("-P", "lumenazem")
    left = sorted(paths() - before)
    check(not left, "nothing is left behind after dpkg -P: %s" % left[:20])

    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("the package installs, serves a page without --load-extension, and purges clean")
    return 0


sys.exit(main())
