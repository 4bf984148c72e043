#!/usr/bin/env python3
"""Whole processes beside the openssl command line doing the same job, interleaved:
each round runs every command once, in a new random order, and the medians and
their ratios come last.

  lzscript sign.js      one-line script: SignMessage of 1 KiB   beside  openssl cms -sign (MD5, no attributes)
  lzscript encrypt.js   EncryptMessage of 1 KiB to the signer   beside  openssl cms -encrypt (3DES)
  lzscript decrypt.js   DecryptMessage of that message          beside  openssl cms -decrypt
  lzscript empty.js     an empty script                         beside  openssl version
  lzcert add MY         a bundle of 1,000 certificates          beside  lzcert add CA of the same bundle

Usage: bench/process_bench.py [BUILD_DIR] [ROUNDS]   (defaults: build, 21)"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 21
BUNDLE_SIZE = 1000
BIN = os.path.join(BUILD, "bin")


def openssl(*args, **kw):
    return subprocess.run(["openssl", *args], check=True, capture_output=True, **kw)


def make_identity(work, env):
    key, cert, pfx = (os.path.join(work, n) for n in ("key.pem", "cert.pem", "id.p12"))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj", "/CN=Process Bench",
            "-days", "30", "-out", cert)
    openssl("pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx, "-passout", "pass:bench")
    with open(os.path.join(work, "password"), "w") as out:
        out.write("bench\n")
    subprocess.run([os.path.join(BIN, "lzcert"), "import", "--password-file", os.path.join(work, "password"), pfx],
                   env=env, check=True, capture_output=True)
    return key, cert


def make_bundle(work):
    key = os.path.join(work, "bundle-key.pem")
    openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key)
    bundle = os.path.join(work, "bundle.pem")
    with open(bundle, "wb") as out:
        for i in range(BUNDLE_SIZE):
            out.write(openssl("req", "-x509", "-key", key, "-subj", "/CN=bundle %d" % i, "-set_serial", str(i + 1),
                              "-days", "30").stdout)
    return bundle


def main():
    work = tempfile.mkdtemp(prefix="lz-process-bench-")
    try:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "user"),
                   LUMENAZEM_MACHINE_DIR=os.path.join(work, "machine"), LZ_UI="none")
        subprocess.run([os.path.join(BIN, "lzregsvr"), os.path.join(BUILD, "lib", "LumenaZem.so"),
                        os.path.join(BUILD, "lib", "lzregexp.so")], env=env, check=True, capture_output=True)
        key, cert = make_identity(work, env)
        message = os.path.join(work, "message.bin")
        with open(message, "wb") as out:
            out.write(b"m" * 1024)
        encrypted = os.path.join(work, "encrypted.der")
        openssl("cms", "-encrypt", "-des3", "-binary", "-in", message, "-outform", "DER", "-out", encrypted, cert)
        scripts = {
            "sign": 'var c = new ActiveXObject("LumenaZem.OrvakZem");\n'
                    'var m = new Array(1025).join("m");\n'
                    'c.MyCertificates.Item(1).SignMessage(m);\n',
            "encrypt": 'var c = new ActiveXObject("LumenaZem.OrvakZem");\n'
                       'var r = new ActiveXObject("LumenaZem.Certificates");\n'
                       'r.Add(c.MyCertificates.Item(1));\n'
                       'r.EncryptMessage(new Array(1025).join("m"));\n',
            "decrypt": 'new ActiveXObject("LumenaZem.OrvakZem").DecryptMessage(WScript.Arguments(0), 1);\n',
            "empty": "",
        }
        for name, text in scripts.items():
            with open(os.path.join(work, name + ".js"), "w") as out:
                out.write(text)
        encrypted_base64 = openssl("base64", "-A", "-in", encrypted).stdout.decode()
        lzscript = [os.path.join(BIN, "lzscript"), "--ui=none"]
        null = os.path.join(work, "out.bin")
        commands = {
            "lzscript sign": lzscript + [os.path.join(work, "sign.js")],
            "openssl cms -sign": ["openssl", "cms", "-sign", "-binary", "-md", "md5", "-noattr", "-signer", cert,
                                  "-inkey", key, "-in", message, "-outform", "DER", "-out", null],
            "lzscript encrypt": lzscript + [os.path.join(work, "encrypt.js")],
            "openssl cms -encrypt": ["openssl", "cms", "-encrypt", "-des3", "-binary", "-in", message, "-outform",
                                     "DER", "-out", null, cert],
            "lzscript decrypt": lzscript + [os.path.join(work, "decrypt.js"), encrypted_base64],
            "openssl cms -decrypt": ["openssl", "cms", "-decrypt", "-binary", "-inform", "DER", "-in", encrypted,
                                     "-inkey", key, "-recip", cert, "-out", null],
            "lzscript empty": lzscript + [os.path.join(work, "empty.js")],
            "openssl version": ["openssl", "version"],
        }
        for name, args in commands.items():
            result = subprocess.run(args, env=env, capture_output=True, text=True)
            if result.returncode != 0:
                sys.exit("%s fails: %s" % (name, result.stderr.strip()))
        bundle = make_bundle(work)
        runs = [0]

        def add(store):
            # Each add goes into a profile of its own, so every one adds the whole bundle.
            runs[0] += 1
            own = dict(env, XDG_DATA_HOME=os.path.join(work, "add-%d" % runs[0]))
            return [os.path.join(BIN, "lzcert"), "add", store, bundle], own

        timed = {name: (lambda args=args: (args, env)) for name, args in commands.items()}
        timed["lzcert add MY (1,000)"] = lambda: add("MY")
        timed["lzcert add CA (1,000)"] = lambda: add("CA")
        times = {name: [] for name in timed}
        for _ in range(ROUNDS):
            order = list(timed)
            random.shuffle(order)
            for name in order:
                args, run_env = timed[name]()
                begun = time.perf_counter()
                subprocess.run(args, env=run_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
                times[name].append(time.perf_counter() - begun)
        median = {name: statistics.median(values) * 1000 for name, values in times.items()}
        for name in timed:
            print("%-24s median %8.2f ms  (min %.2f, %d runs)" % (name, median[name], min(times[name]) * 1000,
                                                                  len(times[name])))
        for ours, theirs, goal in (("lzscript sign", "openssl cms -sign", 1.5),
                                   ("lzscript encrypt", "openssl cms -encrypt", 1.5),
                                   ("lzscript decrypt", "openssl cms -decrypt", 1.5),
                                   ("lzscript empty", "openssl version", 1.5),
                                   ("lzcert add MY (1,000)", "lzcert add CA (1,000)", 1.2)):
            print("%s / %s: %.2f (goal at most %.1f)" % (ours, theirs, median[ours] / median[theirs], goal))
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
