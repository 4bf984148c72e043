#!/usr/bin/env python3
"""The extension as both browsers load it, and the host manifests lzbridge writes
for it: Chromium's extension id follows from the build's signing key, whose public
half is the manifest's key, Firefox's is the gecko id, and each host manifest lets in
that extension alone; the packed .zip, .xpi and .crx hold the folder's files. The
signing key is in neither the source tree nor anything packed, and the script that
makes and reads it refuses what it cannot sign with.

Usage: extension_test.py BIN_DIR EXTENSION_DIR ZIP XPI CRX KEY SOURCE_DIR"""
import base64
import hashlib
import json
import os
import re
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile

BIN, EXTENSION, ZIP, XPI, CRX, KEY, SOURCE = sys.argv[1:8]
HOST = "com.lumenazem.bridge"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def chromium_id(der):
    # Chromium's id of an extension: the first 128 bits of the SHA-256 of its public
    # key, each hexadecimal digit written as a letter from a to p.
    digest = hashlib.sha256(der).hexdigest()[:32]
    return "".join(chr(ord("a") + int(digit, 16)) for digit in digest)


def openssl_der(pem, *arguments):
    result = subprocess.run(["openssl", "pkey", *arguments, "-outform", "DER"], input=pem, capture_output=True)
    return result.stdout if result.returncode == 0 else None


key_pem = open(KEY, "rb").read()
public = openssl_der(key_pem, "-pubout")
private = openssl_der(key_pem)
check(public and private, "the build's key %s is a private key openssl reads" % KEY)
extension_id = chromium_id(public)

manifest = json.load(open(os.path.join(EXTENSION, "manifest.json")))
source_manifest = json.load(open(os.path.join(SOURCE, "bridge", "extension", "manifest.json")))
# An unpacked source folder would get an id from its path: only the build's folder has ours.
check("key" not in source_manifest, "the source manifest carries no key")
check(manifest.get("key") == base64.b64encode(public).decode(), "the folder's manifest has the build key's public half")
check({k: v for k, v in manifest.items() if k != "key"} == source_manifest, "the folder's manifest is the source's")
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
        check(chromium.get("allowed_origins") == ["chrome-extension://%s/" % extension_id],
              "%s's manifest names the id the key gives: %s" % (browser, chromium))

    subprocess.run([lzbridge, "uninstall"], env=env, check=True, capture_output=True)
    left = [os.path.join(d, f) for d, _, names in os.walk(home) for f in names]
    check(not left, "uninstall removes every manifest: %s" % left)



def holds_private_key(data):
    return b"PRIVATE KEY" in data or (private is not None and private in data)


for archive in (ZIP, XPI):
    with zipfile.ZipFile(archive) as packed:
        names = set(packed.namelist())
        check(names == set(os.listdir(EXTENSION)), "%s holds the folder's files at its top: %s" % (archive, names))
        check(json.loads(packed.read("manifest.json")) == manifest, "%s holds this manifest" % archive)
        for name in names:
            check(not holds_private_key(packed.read(name)), "%s: %s holds no private key" % (archive, name))

# CRX3: "Cr24", version 3, the header's length, the header (the public key and the
# signature), then the zip itself.
crx = open(CRX, "rb").read()
magic, version, header_length = struct.unpack("<4sII", crx[:12])
check(magic == b"Cr24" and version == 3, "%s is a CRX3 file" % CRX)
check(public in crx[12:12 + header_length], "the .crx's header carries the build key's public half")
check(crx[12 + header_length:] == open(ZIP, "rb").read(), "the .crx holds the .zip")
check(not holds_private_key(crx[:12 + header_length]), "the .crx's header holds no private key")

# No file of the source tree (its build folders aside) holds the signing key, and the
# extension's sources hold no private key at all. Tests' own keys are elsewhere.
PEM_KEY = re.compile(rb"-----BEGIN ([A-Z ]*)PRIVATE KEY-----.*?-----END \1PRIVATE KEY-----", re.S)
for folder, folders, names in os.walk(SOURCE):
    folders[:] = [f for f in folders if f != ".git" and not os.path.exists(os.path.join(folder, f, "CMakeCache.txt"))]
    for name in names:
        path = os.path.join(folder, name)
        if not os.path.isfile(path) or os.path.islink(path):
            continue
        data = open(path, "rb").read()
        relative = os.path.relpath(path, SOURCE)
        if relative.startswith("bridge" + os.sep):
            check(not holds_private_key(data), "%s holds no private key" % relative)
        for block in PEM_KEY.finditer(data):
            check(openssl_der(block.group(0), "-pubout") != public, "%s holds the extension's signing key" % relative)

# The key script: a key it makes is 0600 whatever the umask and made once; one it
# cannot sign a .crx with is refused, with the reason.
script = os.path.join(SOURCE, "bridge", "extension_key.py")
with tempfile.TemporaryDirectory(prefix="lz-extension-key-") as folder:
    made = os.path.join(folder, "made", "key.pem")
    old_umask = os.umask(0)
    try:
        subprocess.run([sys.executable, script, "make", made], check=True, capture_output=True)
    finally:
        os.umask(old_umask)
    check(stat.S_IMODE(os.stat(made).st_mode) == 0o600, "a made key is 0600: %o" % os.stat(made).st_mode)
    first = open(made, "rb").read()
    subprocess.run([sys.executable, script, "make", made], check=True, capture_output=True)
    check(open(made, "rb").read() == first, "a made key is kept, so the build's id stays")
    check(os.listdir(os.path.dirname(made)) == ["key.pem"], "making a key leaves nothing beside it")
    derived = subprocess.run([sys.executable, script, "derive", made], capture_output=True, text=True)
    lines = derived.stdout.split()
    check(derived.returncode == 0 and len(lines) == 2 and lines[1] == chromium_id(base64.b64decode(lines[0])) and
          not derived.stderr, "derive gives the key and its id: %s %s" % (derived.stdout, derived.stderr))

    ec = os.path.join(folder, "ec.pem")
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", ec],
                   check=True, capture_output=True)
    os.chmod(ec, 0o600)
    garbage = os.path.join(folder, "garbage.pem")
    open(garbage, "w").write("not a key\n")
    for path, reason in ((ec, "no RSA key"), (garbage, "no private key"), (os.path.join(folder, "none"), "no key at")):
        refused = subprocess.run([sys.executable, script, "derive", path], capture_output=True, text=True)
        check(refused.returncode == 1 and reason in refused.stderr and not refused.stdout,
              "derive refuses %s: %s" % (os.path.basename(path), refused.stderr))
    os.chmod(made, 0o644)
    loose = subprocess.run([sys.executable, script, "derive", made], capture_output=True, text=True)
    check(loose.returncode == 0 and "chmod 600" in loose.stderr, "a key others can read is named: %s" % loose.stderr)

    # The folder gets the key after the description and loses a file the extension no longer has.
    source = os.path.join(folder, "source")
    out = os.path.join(folder, "out")
    os.makedirs(source)
    os.makedirs(out)
    json.dump({"name": "x", "description": "d", "version": "1"}, open(os.path.join(source, "manifest.json"), "w"))
    open(os.path.join(out, "gone.js"), "w").write("")
    subprocess.run([sys.executable, script, "folder", "KEY", source, out, "manifest.json"], check=True,
                   capture_output=True)
    check(list(json.load(open(os.path.join(out, "manifest.json")))) == ["name", "description", "key", "version"],
          "the key goes in after the description")
    check(os.listdir(out) == ["manifest.json"], "a stale file leaves the folder: %s" % os.listdir(out))
    json.dump({"name": "x", "key": "theirs"}, open(os.path.join(source, "manifest.json"), "w"))
    keyed = subprocess.run([sys.executable, script, "folder", "KEY", source, out, "manifest.json"], capture_output=True,
                           text=True)
    check(keyed.returncode == 1 and "carries a key" in keyed.stderr, "a source manifest with a key is refused")

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("the extension and its host manifests fit together")
