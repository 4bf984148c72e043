#!/usr/bin/env python3
"""The key that signs the extension, and what follows from its public half: the
manifest's "key" and Chromium's id of the extension. The private key never enters
the source tree or the extension's files.

Usage:
  extension_key.py make KEY        makes an RSA key at KEY, 0600, unless KEY exists
  extension_key.py derive KEY      prints the manifest's key (base64 DER of the public
                                   key) and Chromium's id, a line each
  extension_key.py folder MANIFEST_KEY SOURCE_DIR OUT_DIR FILE...
                                   copies the files into OUT_DIR (and nothing else), with
                                   MANIFEST_KEY put into manifest.json
Exits 1 with the reason on stderr."""
import base64
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

# rsaEncryption (1.2.840.113549.1.1.1): the .crx is signed with RSA and SHA-256.
RSA_OID = bytes.fromhex("06092a864886f70d010101")
# Ids whose private key was once published: anyone can sign for them.
REVOKED_IDS = {"ngdjjfoeghdhjedkmdcpnblnjopofmac"}


def fail(message):
    print("extension_key: " + message, file=sys.stderr)
    sys.exit(1)


def make(path):
    if os.path.exists(path):
        return
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    made = subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"],
                          capture_output=True)
    if made.returncode != 0 or not made.stdout:
        fail("openssl could not make a key: " + made.stderr.decode(errors="replace"))
    # Written whole beside its place, 0600 whatever the umask, then renamed: an
    # interrupted build leaves no half key that a later one would take for its own.
    descriptor, temporary = tempfile.mkstemp(prefix=".extension-key-", dir=folder)
    try:
        with os.fdopen(descriptor, "wb") as out:
            os.fchmod(out.fileno(), 0o600)
            out.write(made.stdout)
            out.flush()
            os.fsync(out.fileno())
        os.rename(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def public_der(path):
    if not os.path.isfile(path):
        fail("no key at %s" % path)
    read = subprocess.run(["openssl", "pkey", "-in", path, "-pubout", "-outform", "DER"], capture_output=True)
    if read.returncode != 0 or not read.stdout:
        fail("%s is no private key openssl can read: %s" % (path, read.stderr.decode(errors="replace").strip()))
    if RSA_OID not in read.stdout[:32]:
        fail("%s is no RSA key (Chromium's .crx is signed with RSA)" % path)
    return read.stdout


def chromium_id(der):
    # The first 128 bits of the public key's SHA-256, each hex digit written a..p.
    return "".join(chr(ord("a") + int(digit, 16)) for digit in hashlib.sha256(der).hexdigest()[:32])


def derive(path):
    der = public_der(path)
    if chromium_id(der) in REVOKED_IDS:
        fail("%s is a key that was published (id %s); make a new one" % (path, chromium_id(der)))
    if stat.S_IMODE(os.stat(path).st_mode) & 0o077:
        print("extension_key: %s can be read by others than its owner (chmod 600 it)" % path, file=sys.stderr)
    print(base64.b64encode(der).decode())
    print(chromium_id(der))


def write_if_changed(path, data):
    # An unchanged file keeps its time, so the packed files are not remade for nothing.
    if os.path.isfile(path) and open(path, "rb").read() == data:
        return
    with open(path + ".tmp", "wb") as out:
        out.write(data)
    os.replace(path + ".tmp", path)


def folder(manifest_key, source, out, names):
    os.makedirs(out, exist_ok=True)
    for name in names:
        with open(os.path.join(source, name), "rb") as original:
            data = original.read()
        if name == "manifest.json":
            manifest = json.loads(data)
            if "key" in manifest:
                fail("%s carries a key of its own; the build's key goes in" % os.path.join(source, name))
            # The key after the description, where a reader of the manifest looks for it.
            placed = {}
            for field, value in manifest.items():
                placed[field] = value
                if field == "description":
                    placed["key"] = manifest_key
            placed.setdefault("key", manifest_key)
            data = (json.dumps(placed, indent=2, ensure_ascii=False) + "\n").encode()
        write_if_changed(os.path.join(out, name), data)
    # A file the extension no longer has must not stay in the folder that is loaded.
    for name in os.listdir(out):
        if name not in names:
            path = os.path.join(out, name)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.unlink(path)


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "make":
        make(arguments[1])
    elif len(arguments) == 2 and arguments[0] == "derive":
        derive(arguments[1])
    elif len(arguments) >= 5 and arguments[0] == "folder":
        folder(arguments[1], arguments[2], arguments[3], arguments[4:])
    else:
        fail("usage: make KEY | derive KEY | folder MANIFEST_KEY SOURCE_DIR OUT_DIR FILE...")


main(sys.argv[1:])
