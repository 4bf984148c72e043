#!/usr/bin/env python3
"""Hostile surroundings for the data folders, through the tools as a user runs them:
umask 000, folders left open to everyone, a data root owned by another user, links
planted where a database, the key folder, its lock or its protection key should be,
read-only folders and a full file system. Each write is refused with a clear error
(or done with the right modes: folders 0700, the user's files 0600, the machine's
0644), and nothing is ever written through a planted link.

As root the tools run as an unprivileged user (numeric uid 65534, through setpriv),
so that modes bind them and root can play the other user; without root the phases
that need it are skipped, as is the full file system without a private mount
namespace.

Usage: hostile_env_test.py BIN_DIR (LZ_MODULE names the module the members run in)"""
import glob
import os
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile

BIN = sys.argv[1]
MODULE = os.environ.get("LZ_MODULE", os.path.join(BIN, "..", "lib", "LumenaZem.so"))
AS_ROOT = os.geteuid() == 0
USER_ID = 65534 if AS_ROOT else os.geteuid()
failures = []
skipped = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def tool(name):
    return os.path.join(BIN, name)


class Profile:
    """A user's and a machine's data roots below one temporary folder, owned by the
    user the tools run as."""

    def __init__(self, base, name):
        self.top = os.path.join(base, name)
        os.makedirs(self.top)
        os.chmod(self.top, 0o755)
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.top, "user"),
                        LUMENAZEM_MACHINE_DIR=os.path.join(self.top, "machine"), LZ_UI="none")
        self.user = os.path.join(self.top, "user", "lumenazem")
        self.machine = os.path.join(self.top, "machine")
        self.keys = os.path.join(self.user, "keys")
        self.mine(os.path.join(self.top, "user"), 0o755)

    def mine(self, path, mode):
        """Makes path a folder of the tools' user with exactly mode."""
        os.makedirs(path, exist_ok=True)
        os.chown(path, USER_ID, USER_ID)
        os.chmod(path, mode)

    def run(self, *args, umask=0o022):
        command = [tool(args[0])] + list(args[1:])
        if AS_ROOT:
            command = ["setpriv", "--reuid=%d" % USER_ID, "--regid=%d" % USER_ID, "--clear-groups"] + command

        def prepare():
            os.umask(umask)

        return subprocess.run(command, env=self.env, capture_output=True, text=True, preexec_fn=prepare, timeout=60)


def refused(result, numbers, what):
    """A tool that failed and named the platform's error number (one of numbers)."""
    output = result.stdout + result.stderr
    numbers = numbers if isinstance(numbers, tuple) else (numbers,)
    check(result.returncode != 0, "%s succeeded: %s" % (what, output.strip()))
    check(any(("(%d)" % n) in output or ("0x%08x" % n) in output.lower() for n in numbers),
          "%s did not report error %s: %s" % (what, " or ".join("%x" % n for n in numbers), output.strip()))


def succeeded(result, what):
    check(result.returncode == 0, "%s failed: %s" % (what, (result.stdout + result.stderr).strip()))


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def expect_mode(path, wanted):
    if os.path.lexists(path):
        check(mode(path) == wanted, "%s has mode %o, not %o" % (path, mode(path), wanted))
    else:
        check(False, "%s is missing" % path)


def make_materials(folder):
    key, certificate, pfx = (os.path.join(folder, n) for n in ("key.pem", "cert.pem", "bundle.p12"))
    password = os.path.join(folder, "password")
    with open(password, "w") as out:
        out.write("hostile")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj",
                    "/CN=hostile", "-days", "10", "-out", certificate], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", certificate, "-passout",
                    "file:" + password, "-out", pfx], check=True, capture_output=True)
    for path in (certificate, pfx, password):
        os.chmod(path, 0o644)
    return certificate, pfx, password


def write_all(profile, certificate, pfx, password, umask=0o022):
    succeeded(profile.run("lzreg", "add", "HKCU\\Software\\Hostile", "/v", "v", "/d", "1", "/f", umask=umask),
              "a user registry write")
    succeeded(profile.run("lzcert", "add", "MY", certificate, umask=umask), "a user store add")
    succeeded(profile.run("lzcert", "import", "--password-file", password, pfx, umask=umask), "a PKCS#12 import")


def private_modes(base, certificate, pfx, password):
    # umask 000: everything made still gets its own mode.
    profile = Profile(base, "umask")
    profile.mine(profile.machine, 0o755)
    write_all(profile, certificate, pfx, password, umask=0)
    succeeded(profile.run("lzreg", "add", "HKLM\\Software\\Hostile", "/v", "v", "/d", "1", "/f", umask=0),
              "a machine registry write")
    succeeded(profile.run("lzcert", "add", "--machine", "CA", certificate, umask=0), "a machine store add")
    expect_mode(profile.user, 0o700)
    expect_mode(profile.keys, 0o700)
    for name in ("registry.db", "registry.db-wal", "registry.db-shm", "certstores.db"):
        expect_mode(os.path.join(profile.user, name), 0o600)
    keys = glob.glob(os.path.join(profile.keys, "*.key")) + glob.glob(os.path.join(profile.keys, ".[a-z]*"))
    check(len(keys) >= 3, "the import left no key file, protection key and lock: %s" % keys)
    for path in keys:
        expect_mode(path, 0o600)
    for name in ("registry.db", "registry.db-wal", "registry.db-shm", "certstores.db"):
        expect_mode(os.path.join(profile.machine, name), 0o644)

    # Folders left open to everyone by their owner are closed at the next open; files
    # an earlier version left readable by all are made private.
    profile = Profile(base, "open")
    write_all(profile, certificate, pfx, password)
    for path in (profile.user, profile.keys):
        os.chmod(path, 0o777)
    for name in ("registry.db", "registry.db-wal", "registry.db-shm", "certstores.db"):
        os.chmod(os.path.join(profile.user, name), 0o644)
    succeeded(profile.run("lzreg", "query", "HKCU\\Software\\Hostile"), "a registry read of an open folder")
    succeeded(profile.run("lzcert", "list", "MY"), "a store read of an open folder")
    succeeded(profile.run("lzkey", "containers"), "a key listing of an open folder")
    expect_mode(profile.user, 0o700)
    expect_mode(profile.keys, 0o700)
    for name in ("registry.db", "registry.db-wal", "registry.db-shm", "certstores.db"):
        expect_mode(os.path.join(profile.user, name), 0o600)


MEMBERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "file_members.js")


def member(profile, kind, source, destination, umask=0o022):
    return profile.run("lzscript", "--ui=none", MEMBERS, kind, source, destination, "hostile", umask=umask)


def member_sources(profile, folder):
    """A file to sign and encrypt, and an envelope of it, readable by the tools' user."""
    source = os.path.join(folder, "source.bin")
    with open(source, "wb") as out:
        out.write(os.urandom(200000))
    os.chmod(source, 0o644)
    envelope = os.path.join(folder, "envelope.b64")
    succeeded(member(profile, "encrypt", source, envelope), "EncryptFileEx of the source")
    return {"sign": source, "encrypt": source, "decrypt": envelope, "export": source}


def member_modes(base, certificate, pfx, password):
    """The members' outputs: keys and plaintexts 0600 whatever the umask, and an
    earlier file's wider mode not kept; signatures and envelopes as the umask says."""
    profile = Profile(base, "members")
    write_all(profile, certificate, pfx, password)
    succeeded(profile.run("lzregsvr", MODULE), "registering the module")
    outputs = os.path.join(profile.top, "outputs")
    profile.mine(outputs, 0o755)
    sources = member_sources(profile, outputs)
    for umask, public in ((0, 0o666), (0o022, 0o644)):
        for kind, wanted in (("sign", public), ("encrypt", public), ("decrypt", 0o600), ("export", 0o600)):
            destination = os.path.join(outputs, "%s-%o" % (kind, umask))
            succeeded(member(profile, kind, sources[kind], destination, umask=umask), "%s under umask %o" % (kind, umask))
            expect_mode(destination, wanted)
            if not os.path.exists(destination):
                continue
            # Written again over a file opened to everyone: a private file closes it.
            os.chmod(destination, 0o666)
            succeeded(member(profile, kind, sources[kind], destination, umask=umask), "%s again" % kind)
            expect_mode(destination, wanted if wanted == 0o600 else 0o666)


def foreign_root(base, certificate, pfx, password):
    if not AS_ROOT:
        skipped.append("a data root owned by another user (needs root to play the other user)")
        return
    # Another user (root here) made the data root, open to everyone, with a hive in it.
    profile = Profile(base, "foreign")
    os.makedirs(profile.user)
    os.chmod(profile.user, 0o777)
    hive = os.path.join(profile.user, "registry.db")
    sqlite3.connect(hive).close()
    os.chmod(hive, 0o666)
    before = sorted(os.listdir(profile.user))
    refused(profile.run("lzreg", "query", "HKCU\\Software"), 5, "a registry read of another user's root")
    refused(profile.run("lzreg", "add", "HKCU\\Software\\X", "/f"), 5, "a registry write to another user's root")
    refused(profile.run("lzcert", "add", "MY", certificate), 5, "a store add in another user's root")
    refused(profile.run("lzcert", "import", "--password-file", password, pfx), (5, 0x80090010),
            "an import into another user's root")
    check(sorted(os.listdir(profile.user)) == before, "something was made in another user's root: %s" %
          os.listdir(profile.user))
    check(mode(profile.user) == 0o777, "another user's folder was changed")


def planted_links(base, certificate, pfx, password):
    profile = Profile(base, "links")
    profile.mine(profile.user, 0o700)
    target = os.path.join(profile.top, "target")
    profile.mine(target, 0o700)

    # Dangling links at the databases' names: nothing appears at their targets.
    os.symlink(os.path.join(target, "hive"), os.path.join(profile.user, "registry.db"))
    os.symlink(os.path.join(target, "store"), os.path.join(profile.user, "certstores.db"))
    refused(profile.run("lzreg", "add", "HKCU\\Software\\X", "/f"), 5, "a registry write through a planted link")
    refused(profile.run("lzcert", "add", "MY", certificate), 5, "a store add through a planted link")
    check(not os.listdir(target), "a planted link was followed: %s" % os.listdir(target))

    # A link to a real database, and one at a journal's name: refused, the file unchanged.
    os.unlink(os.path.join(profile.user, "registry.db"))
    os.unlink(os.path.join(profile.user, "certstores.db"))
    succeeded(profile.run("lzreg", "add", "HKCU\\Software\\Real", "/f"), "a registry write once the link is gone")
    shutil.copy(os.path.join(profile.user, "registry.db"), os.path.join(target, "copy.db"))
    os.chown(os.path.join(target, "copy.db"), USER_ID, USER_ID)
    shutil.move(os.path.join(profile.user, "registry.db"), os.path.join(profile.user, "moved.db"))
    os.symlink(os.path.join(target, "copy.db"), os.path.join(profile.user, "registry.db"))
    with open(os.path.join(target, "copy.db"), "rb") as kept:
        copy_before = kept.read()
    refused(profile.run("lzreg", "add", "HKCU\\Software\\Y", "/f"), 5, "a registry write through a link to a file")
    with open(os.path.join(target, "copy.db"), "rb") as kept:
        check(kept.read() == copy_before, "a write reached the file a planted link names")
    os.unlink(os.path.join(profile.user, "registry.db"))
    shutil.move(os.path.join(profile.user, "moved.db"), os.path.join(profile.user, "registry.db"))
    for name in ("registry.db-wal", "registry.db-shm"):
        path = os.path.join(profile.user, name)
        if os.path.lexists(path):
            os.unlink(path)
    os.symlink(os.path.join(target, "wal"), os.path.join(profile.user, "registry.db-wal"))
    refused(profile.run("lzreg", "add", "HKCU\\Software\\Z", "/f"), 5, "a registry write with a link at its journal")
    os.symlink(os.path.join(target, "journal"), os.path.join(profile.user, "certstores.db-journal"))
    refused(profile.run("lzcert", "add", "MY", certificate), 5, "a store add with a link at its journal")
    check(sorted(os.listdir(target)) == ["copy.db"], "a journal link was followed: %s" % os.listdir(target))
    os.unlink(os.path.join(profile.user, "certstores.db-journal"))

    # The key folder, its lock and its protection key.
    os.symlink(target, profile.keys)
    refused(profile.run("lzcert", "import", "--password-file", password, pfx), 0x80090010,
            "an import into a linked key folder")
    os.unlink(profile.keys)
    profile.mine(profile.keys, 0o700)
    os.symlink(os.path.join(target, "lock"), os.path.join(profile.keys, ".lock"))
    refused(profile.run("lzcert", "import", "--password-file", password, pfx), 0x80090010,
            "an import with a link at the key folder's lock")
    os.unlink(os.path.join(profile.keys, ".lock"))
    os.symlink(os.path.join(target, "protection"), os.path.join(profile.keys, ".protection"))
    result = profile.run("lzcert", "import", "--password-file", password, pfx)
    check(result.returncode != 0, "an import with a link at the protection key succeeded")
    check(sorted(os.listdir(target)) == ["copy.db"], "a key folder link was followed: %s" % os.listdir(target))
    check(not glob.glob(os.path.join(profile.keys, "*.key")) and not glob.glob(os.path.join(profile.keys, ".tmp-*")),
          "a refused import left key files: %s" % os.listdir(profile.keys))


def read_only(base, certificate, pfx, password):
    profile = Profile(base, "readonly")
    write_all(profile, certificate, pfx, password)
    os.chmod(profile.keys, 0o500)
    os.chmod(profile.user, 0o500)
    refused(profile.run("lzreg", "add", "HKCU\\Software\\New", "/f"), 5, "a registry write to a read-only folder")
    refused(profile.run("lzcert", "delete", "MY", "0" * 40), 5, "a store write to a read-only folder")
    result = profile.run("lzcert", "import", "--password-file", password, pfx)
    check(result.returncode != 0, "an import into a read-only key folder succeeded")
    succeeded(profile.run("lzreg", "query", "HKCU\\Software\\Hostile"), "a registry read of a read-only folder")
    check("hostile" in profile.run("lzcert", "list", "MY").stdout, "a read-only store cannot be listed")
    os.chmod(profile.user, 0o700)
    os.chmod(profile.keys, 0o700)


def full_disk_child(top, certificate, pfx, password):
    """In a mount namespace of its own: a small file system that fills up."""
    profile = Profile(top, "full")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0755", "tmpfs", profile.top], check=True)
    profile.mine(os.path.join(profile.top, "user"), 0o755)
    write_all(profile, certificate, pfx, password)
    succeeded(profile.run("lzregsvr", MODULE), "registering the module")
    filler = os.path.join(profile.top, "filler")
    out = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while True:
            os.write(out, b"\0" * 4096)
    except OSError:
        pass
    os.close(out)
    refused(profile.run("lzreg", "add", "HKCU\\Software\\Hostile", "/v", "big", "/d", "x" * 60000, "/f"), 112,
            "a registry write on a full file system")
    for i in range(40):  # more keys than the free pages a journal may find
        refused(profile.run("lzreg", "add", "HKCU\\Software\\Full\\K%d" % i, "/v", "v", "/d", "y" * 3000, "/f"), 112,
                "a registry key on a full file system")
        if failures:
            break
    refused(profile.run("lzcert", "add", "CA", certificate), 112, "a store add on a full file system")
    result = profile.run("lzcert", "import", "--password-file", password, pfx)
    check(result.returncode != 0, "an import on a full file system succeeded")
    check(not glob.glob(os.path.join(profile.keys, ".tmp-*")), "a failed key write left a temporary file")
    os.unlink(filler)
    succeeded(profile.run("lzreg", "query", "HKCU\\Software\\Hostile"), "a registry read after the disk was full")
    for name in ("registry.db", "certstores.db"):
        connection = sqlite3.connect(os.path.join(profile.user, name))
        verdict = connection.execute("PRAGMA integrity_check").fetchone()[0]
        connection.close()
        check(verdict == "ok", "%s after a full disk: %s" % (name, verdict))
    succeeded(profile.run("lzcert", "add", "CA", certificate), "a store add once there is room again")

    # Each file member over an earlier output on a file system that fills up: the
    # disk-full error (0x80000270), the earlier file as it was, nothing beside it.
    outputs = os.path.join(profile.top, "outputs")
    os.makedirs(outputs)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m,mode=0755", "tmpfs", outputs], check=True)
    profile.mine(outputs, 0o755)
    sources = member_sources(profile, outputs)
    # The earlier files are smaller than the new ones: writing in place, a member
    # would find room for part of its output.
    for kind in sources:
        with open(os.path.join(outputs, kind), "wb") as earlier:
            earlier.write(b"earlier " + kind.encode())
        os.chown(os.path.join(outputs, kind), USER_ID, USER_ID)
    filler = os.path.join(outputs, "filler")
    out = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while True:
            os.write(out, b"\0" * 4096)
    except OSError:
        pass
    os.close(out)
    for kind in sources:
        destination = os.path.join(outputs, kind)
        refused(member(profile, kind, sources[kind], destination), 0x80000270, "%s on a full file system" % kind)
        with open(destination, "rb") as now:
            check(now.read() == b"earlier " + kind.encode(), "%s on a full file system changed the earlier file" % kind)
    made = [os.path.basename(path) for path in set(sources.values())] + list(sources) + ["filler"]
    check(sorted(os.listdir(outputs)) == sorted(made),
          "a member on a full file system left files behind: %s" % os.listdir(outputs))
    subprocess.run(["umount", "-l", outputs], check=False)
    subprocess.run(["umount", "-l", profile.top], check=False)


def full_disk(base, materials):
    if not AS_ROOT or not shutil.which("unshare"):
        skipped.append("a full file system (needs root and a mount namespace)")
        return
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True)
    if probe.returncode != 0:
        skipped.append("a full file system (no mount namespace here)")
        return
    child = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, __file__, BIN, "--full-disk",
                            base] + list(materials), capture_output=True, text=True, timeout=120)
    print(child.stdout, end="")
    if child.returncode != 0:
        failures.append("the full file system phase: " + child.stderr.strip()[-2000:])
        print("FAIL: the full file system phase", child.stderr)


def main():
    if len(sys.argv) > 2 and sys.argv[2] == "--full-disk":
        full_disk_child(sys.argv[3], *sys.argv[4:7])
        return 1 if failures else 0
    with tempfile.TemporaryDirectory(prefix="lz-hostile-") as base:
        os.chmod(base, 0o755)
        # The unprivileged user must reach the tools; a build below a private folder
        # leaves nothing to test this way.
        probe = Profile(base, "probe").run("lzreg", "query", "HKCU\\Software")
        if probe.returncode in (126, 127) or "ermission denied" in probe.stderr:
            print("skipped: the unprivileged user cannot run the tools here:", probe.stderr.strip())
            return 0
        materials = make_materials(base)
        private_modes(base, *materials)
        member_modes(base, *materials)
        foreign_root(base, *materials)
        planted_links(base, *materials)
        read_only(base, *materials)
        full_disk(base, materials)
    for reason in skipped:
        print("skipped:", reason)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("every hostile surrounding refused cleanly")
    return 0


sys.exit(main())
