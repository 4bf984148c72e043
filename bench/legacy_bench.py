#!/usr/bin/env python3
"""One synchronous read from a legacy page in headless Chromium (z.LangCode, through the
page's loopback endpoint and lzbridge) against a bare synchronous request from the same
page to an echo endpoint on loopback (legacy_echo), interleaved in rounds inside one
page load, over RUNS loads; the medians and their ratio are printed (goal: at most 1.2).

Usage: bench/legacy_bench.py [BUILD_DIR] [RUNS]     (default build, 3)"""
import os
import statistics
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "bridge"))
from chromium import PageServer, find_browser, load_page  # noqa: E402

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(TOP, "build")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
BIN = os.path.join(BUILD, "bin")
EXTENSION = os.path.join(TOP, "bridge", "extension")
GOAL = 1.2


def module(name):
    for folder in (os.path.join(BUILD, "lib"), BIN, BUILD):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return path
    raise SystemExit("%s is not built in %s" % (name, BUILD))


def main():
    browser = find_browser()
    if not browser:
        print("no Chromium installed (scripts/install-deps installs it)")
        return 77
    reads, echoes = [], []
    echo = subprocess.Popen([os.path.join(BIN, "legacy_echo")], stdout=subprocess.PIPE, text=True)
    try:
        echo_port = int(echo.stdout.readline())
        with tempfile.TemporaryDirectory(prefix="lz-legacy-bench-") as folder:
            env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "user"),
                       LUMENAZEM_MACHINE_DIR=os.path.join(folder, "machine"), LZ_UI="none", HOME=folder)
            subprocess.run([os.path.join(BIN, "lzregsvr"), module("LumenaZem.so"), module("lzregexp.so")], env=env,
                           check=True, capture_output=True)
            server = PageServer(os.path.join(TOP, "bench", "legacy_bench_page.html"))
            origin = "http://127.0.0.1:%d" % server.server_address[1]
            subprocess.run([os.path.join(BIN, "lzbridge"), "sites", "--allow", origin, "--legacy"], env=env,
                           check=True, capture_output=True)
            for _ in range(RUNS):
                result = load_page(browser, EXTENSION, BIN, folder,
                                   origin + "/legacy_bench_page.html?echo=%d" % echo_port, env, server, timeout=120)
                if "reads" not in result:
                    raise SystemExit("the page failed: %s" % result)
                reads += result["reads"]
                echoes += result["echoes"]
            server.shutdown()
    finally:
        echo.kill()
        echo.wait()
    r, e = statistics.median(reads), statistics.median(echoes)
    ratios = sorted(a / b for a, b in zip(reads, echoes))
    print("one synchronous request from a page in Chromium, median of %d rounds:" % len(reads))
    print("  legacy read z.LangCode (endpoint, lzbridge, the control): %8.4f ms" % r)
    print("  bare request to an echo endpoint on loopback:              %8.4f ms" % e)
    print("read / echo: %.2f (per round: %.2f to %.2f); goal at most %.1f (%s)"
          % (r / e, ratios[0], ratios[-1], GOAL, "met" if r / e <= GOAL else "missed"))
    return 0


sys.exit(main())
