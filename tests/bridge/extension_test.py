#!/usr/bin/env python3
"""The extension as both browsers load it, and the host manifests lzbridge writes
for it: Chromium's extension id follows from the manifest's key, Firefox's is the
gecko id, and each host manifest lets in that extension alone; the packed .zip and
.xpi hold the folder's files at their top.

Usage: extension_test.py BIN_DIR EXTENSION_DIR ZIP XPI"""
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import zipfile

BIN, EXTENSION, ZIP, XPI = sys.argv[1:5]
HOST = "com.lumenazem.bridge"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def chromium_id(key):
    # Chromium's id of an extension: the first 128 bits of the SHA-256 of its public
    # key, each hexadecimal digit written as a letter from a to p.
    digest = hashlib.sha256(base64.b64decode(key)).hexdigest()[:32]
    return "".join(chr(ord("a") + int(digit, 16)) for digit in digest)


manifest = json.load(open(os.path.join(EXTENSION, "manifest.json")))
check(manifest.get("manifest_version") == 3, "Manifest V3")
check("nativeMessaging" in manifest.get("permissions", []), "the extension may talk to native hosts")
background = manifest.get("background", {})
# Chromium runs the service worker, Firefox the background scripts: one file for both.
check(background.get("service_worker") == "background.js", "Chromium's background: %s" % background)
check(background.get("scripts") == ["background.js"], "Firefox's background: %s" % background)
gecko = manifest.get("browser_specific_settings", {}).get("gecko", {})
check(gecko.get("id"), "Firefox needs a fixed id")
files = {"manifest.json", background.get("service_worker")}
for script in manifest.get("content_scripts", []):
    files.update(script.get("js", []))
    check(all(m.startswith("https://") or m.startswith("http://localhost/") or m.startswith("http://127.0.0.1/")
              for m in script.get("matches", [])), "scripts only on the sites the host serves: %s" % script)
for name in files:
    check(os.path.isfile(os.path.join(EXTENSION, name)), "%s is in the folder" % name)

with tempfile.TemporaryDirectory(prefix="lz-extension-") as home:
    env = dict(os.environ, HOME=home)
    lzbridge = os.path.join(BIN, "lzbridge")
    subprocess.run([lzbridge, "install", "--firefox"], env=env, check=True, capture_output=True)
    firefox_file = os.path.join(home, ".mozilla", "native-messaging-hosts", HOST + ".json")
    check(not os.path.exists(os.path.join(home, ".config")), "--firefox writes no Chromium manifest")
    firefox = json.load(open(firefox_file))
    check(firefox.get("allowed_extensions") == [gecko.get("id")], "Firefox's manifest names the gecko id: %s" % firefox)
    check(firefox.get("name") == HOST and firefox.get("type") == "stdio", "Firefox's manifest: %s" % firefox)
    check(os.path.isabs(firefox.get("path", "")) and os.path.samefile(firefox["path"], lzbridge),
          "the manifest names lzbridge itself: %s" % firefox.get("path"))

    subprocess.run([lzbridge, "install", "--chromium"], env=env, check=True, capture_output=True)
    for browser in ("chromium", "google-chrome"):
        chromium = json.load(open(os.path.join(home, ".config", browser, "NativeMessagingHosts", HOST + ".json")))
        check(chromium.get("allowed_origins") == ["chrome-extension://%s/" % chromium_id(manifest["key"])],
              "%s's manifest names the id the key gives: %s" % (browser, chromium))

    subprocess.run([lzbridge, "uninstall"], env=env, check=True, capture_output=True)
    left = [os.path.join(d, f) for d, _, names in os.walk(home) for f in names]
    check(not left, "uninstall removes every manifest: %s" % left)

for archive in (ZIP, XPI):
    with zipfile.ZipFile(archive) as packed:
        names = set(packed.namelist())
        check(names == set(os.listdir(EXTENSION)), "%s holds the folder's files at its top: %s" % (archive, names))
        check(json.loads(packed.read("manifest.json")) == manifest, "%s holds this manifest" % archive)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("the extension and its host manifests fit together")
