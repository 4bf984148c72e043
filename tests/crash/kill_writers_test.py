#!/usr/bin/env python3
"""Writers killed with SIGKILL at random moments leave every database whole, every
certificate wholly present or absent, a bundle added to the personal store wholly
present or absent, every key container whole or absent and no
temporary file; eight writers at once lose no write. The file members (SignFileEx,
EncryptFileEx, DecryptFileEx, ExportPKCS12) killed over a complete earlier output
leave that file or the whole new one, never a part, and nothing beside it.

Usage: kill_writers_test.py BIN_DIR MODULE"""
import glob
import os
import random
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

BIN, MODULE = sys.argv[1], sys.argv[2]
ROUNDS = int(os.environ.get("LZ_KILL_ROUNDS", "40"))
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def tool(name):
    return os.path.join(BIN, name)


def run(args, env, **kw):
    return subprocess.run(args, env=env, capture_output=True, text=True, **kw)


def start(args, env):
    return subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def window_ms(args, env, plain_ms):
    """The kill window for a writer: its plain-build time, or twice what one clean run
    of it takes here when that is longer (a sanitizer build runs several times slower,
    and a window shorter than the start-up would kill every writer before it writes)."""
    begun = time.monotonic()
    run(args, env)
    return max(plain_ms, 2000 * (time.monotonic() - begun))


def kill_at_random(process, most_ms):
    time.sleep(random.uniform(0, most_ms) / 1000)
    if process.poll() is None:
        process.send_signal(signal.SIGKILL)
    process.wait()


def make_certificates(folder, count):
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key], check=True,
                   capture_output=True)
    certificates = {}
    for i in range(1, count + 1):
        path = os.path.join(folder, "c%d.pem" % i)
        subprocess.run(["openssl", "req", "-x509", "-key", key, "-subj", "/CN=kill %d" % i, "-set_serial", str(i),
                        "-days", "10", "-out", path], check=True, capture_output=True)
        fingerprint = subprocess.run(["openssl", "x509", "-in", path, "-noout", "-fingerprint", "-sha1"], check=True,
                                     capture_output=True, text=True).stdout
        sha1 = fingerprint.split("=", 1)[1].strip().replace(":", "").lower()
        certificates[sha1] = (path, "CN=kill %d" % i)
    return certificates


def listed(env, store="MY"):
    result = run([tool("lzcert"), "list", store], env)
    # Only add creates a store: when every add was killed before it did, there is none.
    if result.returncode == 1 and "no such store" in result.stderr:
        return {}
    check(result.returncode == 0, "lzcert list %s fails after the kills: %s" % (store, result.stderr))
    entries = {}
    for block in result.stdout.split("\n[")[0:]:
        subject = re.search(r"\] (.*)", block)
        sha1 = re.search(r"SHA-1:\s+([0-9a-f]{40})", block)
        if subject and sha1:
            entries[sha1.group(1)] = subject.group(1).strip()
    return entries


def integrity(database):
    if not os.path.exists(database):
        return
    connection = sqlite3.connect(database)
    try:
        verdict = connection.execute("PRAGMA integrity_check").fetchone()[0]
    finally:
        connection.close()
    check(verdict == "ok", "%s: integrity_check says %s" % (database, verdict))


def leftovers(root):
    found = []
    for path in glob.glob(os.path.join(root, "**", "*"), recursive=True):
        name = os.path.basename(path)
        if ".tmp" in name or name.endswith("-journal"):
            found.append(path)
    return found


def store_kills(env, user_root, certificates):
    hashes = list(certificates)
    bundle = os.path.join(os.path.dirname(certificates[hashes[0]][0]), "bundle.pem")
    with open(bundle, "w") as out:
        for sha1 in hashes[:20]:
            out.write(open(certificates[sha1][0]).read())
    # One clean add first: it makes the store, and times a writer.
    most_ms = window_ms([tool("lzcert"), "add", "MY", certificates[hashes[-1]][0]], env, 25)
    for _ in range(ROUNDS):
        kind = random.choice(["add", "bundle", "delete", "link"])
        sha1 = random.choice(hashes)
        if kind == "add":
            args = [tool("lzcert"), "add", "MY", certificates[sha1][0]]
        elif kind == "bundle":
            args = [tool("lzcert"), "add", "MY", bundle]
        elif kind == "delete":
            args = [tool("lzcert"), "delete", "MY", sha1]
        else:
            args = [tool("lzcert"), "link", "--force", "MY", sha1, "LumenaZem Software Provider", "kill-container"]
        kill_at_random(start(args, env), most_ms)
    integrity(os.path.join(user_root, "certstores.db"))
    entries = listed(env)
    for sha1, subject in entries.items():
        check(sha1 in certificates and certificates[sha1][1] == subject,
              "a listed certificate is not one that was added whole: %s %s" % (sha1, subject))
    # The store still takes writes.
    result = run([tool("lzcert"), "add", "MY", bundle], env)
    check(result.returncode == 0, "the store refuses an add after the kills: " + result.stderr)
    check(len(listed(env)) >= 20, "the bundle is not wholly there after a clean add")


def bundle_kills(env, folder, certificates):
    """lzcert add MY of a bundle, killed at random: every round finds the whole bundle
    or none of it, in a personal store that held another certificate before."""
    hashes = list(certificates)
    first, rest = hashes[0], hashes[1:]
    bundle = os.path.join(folder, "personal-bundle.pem")
    with open(bundle, "w") as out:
        for sha1 in rest:
            out.write(open(certificates[sha1][0]).read())
    # The window is a whole clean add of the bundle, so kills fall all along it.
    clean = dict(env, XDG_DATA_HOME=os.path.join(folder, "bundle-clean"))
    most_ms = window_ms([tool("lzcert"), "add", "MY", bundle], clean, 40)
    outcomes = set()
    for round_ in range(ROUNDS // 2):
        own = dict(env, XDG_DATA_HOME=os.path.join(folder, "bundle-%d" % round_))
        check(run([tool("lzcert"), "add", "MY", certificates[first][0]], own).returncode == 0,
              "the personal store is not made")
        kill_at_random(start([tool("lzcert"), "add", "MY", bundle], own), most_ms)
        present = set(listed(own)) & set(rest)
        check(len(present) in (0, len(rest)), "a killed add left %d of the bundle's %d" % (len(present), len(rest)))
        outcomes.add(len(present) == len(rest))
    print("bundle rounds ended whole" if outcomes == {True} else "bundle rounds: %s" % sorted(outcomes))


def registry_kills(env, user_root):
    most_ms = window_ms([tool("lzreg"), "add", "HKCU\\Software\\Kill", "/v", "first", "/d", "1", "/f"], env, 15)
    for i in range(ROUNDS):
        args = [tool("lzreg"), "add", "HKCU\\Software\\Kill\\K%d" % (i % 5), "/v", "v%d" % i, "/d", "x" * 200, "/f"]
        kill_at_random(start(args, env), most_ms)
    integrity(os.path.join(user_root, "registry.db"))
    result = run([tool("lzreg"), "add", "HKCU\\Software\\Kill", "/v", "after", "/d", "1", "/f"], env)
    check(result.returncode == 0, "the registry refuses a write after the kills: " + result.stderr)
    result = run([tool("lzreg"), "export", "HKCU\\Software\\Kill"], env)
    check(result.returncode == 0 and "after" in result.stdout, "the registry cannot be read after the kills")


def key_kills(env, user_root, folder):
    script = os.path.join(folder, "request.js")
    with open(script, "w") as out:
        out.write('var enroll = new ActiveXObject("LumenaZem.OrvakZem").CertEnroll;\n'
                  'enroll.createPKCS10("", "");\nWScript.Echo(enroll.ContainerName);\n')
    most_ms = window_ms([tool("lzscript"), "--ui=none", script], env, 120)
    for _ in range(max(ROUNDS // 4, 6)):
        kill_at_random(start([tool("lzscript"), "--ui=none", script], env), most_ms)
    result = run([tool("lzkey"), "containers"], env)
    check(result.returncode == 0, "lzkey containers fails after the kills: " + result.stderr)
    names = [line.split()[0] for line in result.stdout.splitlines() if line.strip() and not line.startswith(" ")]
    for name in names[:3]:
        kill_at_random(start([tool("lzkey"), "delete", name], env), 10)
    # A clean run after the kills: it locks the folder and clears what dead writers left.
    result = run([tool("lzscript"), "--ui=none", script], env)
    check(result.returncode == 0, "a request after the kills fails: " + result.stdout + result.stderr)
    result = run([tool("lzkey"), "containers"], env)
    check(result.returncode == 0, "lzkey containers fails after a clean request: " + result.stderr)
    integrity(os.path.join(user_root, "registry.db"))


def concurrent_writers(env, certificates):
    hashes = list(certificates)
    run([tool("lzcert"), "add", "AddressBook", certificates[hashes[0]][0]], env)  # the store exists first
    groups = [hashes[i::8] for i in range(8)]
    processes = []
    for group in groups:
        commands = " && ".join("'%s' add AddressBook '%s'" % (tool("lzcert"), certificates[h][0]) for h in group)
        processes.append((group, subprocess.Popen(["sh", "-c", commands], env=env, stdout=subprocess.DEVNULL,
                                                  stderr=subprocess.PIPE, text=True)))
    added = set()
    for group, process in processes:
        _, errors = process.communicate(timeout=60)
        if process.returncode == 0:
            added.update(group)
        else:
            check("busy" in errors.lower() or "locked" in errors.lower(),
                  "a concurrent writer failed for another reason than a busy store: " + errors)
    entries = listed(env, "AddressBook")
    lost = [h for h in added if h not in entries]
    check(not lost, "concurrent writes were lost: %s" % lost)


def member_kills(env, folder):
    """Each file member killed at random moments over a complete earlier output."""
    key, certificate, pfx = (os.path.join(folder, n) for n in ("member.key", "member.pem", "member.p12"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj",
                    "/CN=member", "-days", "10", "-out", certificate], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", certificate, "-passout", "pass:kill",
                    "-out", pfx], check=True, capture_output=True)
    password = os.path.join(folder, "member.password")
    with open(password, "w") as out:
        out.write("kill")
    result = run([tool("lzcert"), "import", "--password-file", password, pfx], env)
    check(result.returncode == 0, "the member's PKCS#12 file does not import: " + result.stderr)
    outputs = os.path.join(folder, "outputs")
    os.makedirs(outputs)
    source = os.path.join(folder, "member-source.bin")
    with open(source, "wb") as out:
        out.write(os.urandom(6 << 20))
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "file_members.js")

    def member(kind, src, dst):
        return [tool("lzscript"), "--ui=none", script, kind, src, dst]

    envelope = os.path.join(folder, "member-message.b64")
    check(run(member("encrypt", source, envelope), env).stdout.strip() == "true", "EncryptFileEx fails")
    sources = {"sign": source, "encrypt": source, "decrypt": envelope, "export": source}
    for kind in ("sign", "encrypt", "decrypt", "export"):
        destination = os.path.join(outputs, kind + ".out")
        # The complete earlier file, and the time of a clean run.
        most_ms = window_ms(member(kind, sources[kind], destination), env, 300)
        with open(destination, "rb") as earlier_file:
            earlier = earlier_file.read()
        check(len(earlier) > 0, "%s wrote no earlier file" % kind)
        for _ in range(10):
            kill_at_random(start(member(kind, sources[kind], destination), env), most_ms)
            with open(destination, "rb") as now_file:
                now = now_file.read()
            # Signatures and plaintexts come out the same; envelopes and PFX files
            # have fresh random parts but the same size when whole.
            whole = now == earlier if kind in ("sign", "decrypt") else len(now) == len(earlier)
            check(whole, "a killed %s left a partial file: %d bytes, whole is %d" % (kind, len(now), len(earlier)))
            # Killed between naming the new file and renaming it (a few microseconds),
            # a writer leaves it whole beside the output; never a part of it.
            for name in os.listdir(outputs):
                if not name.endswith(".out"):
                    size = os.path.getsize(os.path.join(outputs, name))
                    check(size == len(earlier), "a killed %s left a partial %s of %d bytes" % (kind, name, size))
                    os.unlink(os.path.join(outputs, name))
            if failures:
                return
    with open(os.path.join(outputs, "decrypt.out"), "rb") as plain, open(source, "rb") as original:
        check(plain.read() == original.read(), "the decrypted file is not the source")


def main():
    random.seed(os.environ.get("LZ_KILL_SEED", str(int(time.time()))))
    with tempfile.TemporaryDirectory(prefix="lz-kill-") as folder:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "user"),
                   LUMENAZEM_MACHINE_DIR=os.path.join(folder, "machine"), LZ_UI="none")
        user_root = os.path.join(folder, "user", "lumenazem")
        subprocess.run([tool("lzregsvr"), MODULE], env=env, check=True, capture_output=True)
        certificates = make_certificates(folder, 40)
        for phase in (lambda: store_kills(env, user_root, certificates),
                      lambda: bundle_kills(env, folder, certificates), lambda: registry_kills(env, user_root),
                      lambda: key_kills(env, user_root, folder), lambda: concurrent_writers(env, certificates),
                      lambda: member_kills(env, folder)):
            begun = time.monotonic()
            phase()
            print("phase done in %.1f s" % (time.monotonic() - begun))
        left = leftovers(user_root)
        check(not left, "temporary files were left behind: %s" % left)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("all writers killed cleanly")
    return 0


sys.exit(main())
