#!/usr/bin/env python3
"""One property read from a page in headless Chromium (through the extension and
lzbridge, timed inside the page), and 100 reads started at once, beside the same page
and extension talking to a native host that only echoes (echo_native_host: the
browser's own cost, the floor), the same read through the script host and the bare
round trip over lzbridge's pipe (bridge_bench), in one run: all are measured in turn,
ROUNDS times, and the medians compared.

Usage: bench/bridge_bench.py [BUILD_DIR] [ROUNDS]     (default build, 3)"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "bridge"))
from chromium import PageServer, browser_command, find_browser, new_profile, stop  # noqa: E402

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(TOP, "build")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
BIN = os.path.join(BUILD, "bin")
# The build's folder: the source manifest has no key, so only that one has the id the host trusts.
EXTENSION = os.path.join(BUILD, "bridge", "extension")


def module(name):
    for folder in (os.path.join(BUILD, "lib"), BIN, BUILD):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return path
    raise SystemExit("%s is not built in %s" % (name, BUILD))


def load_page(browser, folder, url, env, server, host=None, timeout=60):
    """The page's report, with lzbridge as the native host or the one given."""
    before = len(server.results)
    profile = new_profile(BIN, folder, env)
    if host:
        for root, _, files in os.walk(profile):
            for name in files:
                if name == "com.lumenazem.bridge.json":
                    path = os.path.join(root, name)
                    with open(path) as manifest:
                        declared = json.load(manifest)
                    declared["path"] = host
                    with open(path, "w") as manifest:
                        json.dump(declared, manifest)
    process = subprocess.Popen(browser_command(browser, EXTENSION, profile, url), env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, start_new_session=True)
    deadline = time.time() + timeout
    while time.time() < deadline and len(server.results) == before and process.poll() is None:
        time.sleep(0.1)
    _, errors = stop(process)
    if len(server.results) == before:
        print(errors.decode(errors="replace")[-3000:])
        raise SystemExit("the page reported nothing within %d s" % timeout)
    result = server.results[-1]
    if "perReadMs" not in result:
        raise SystemExit("the page failed: %s" % result)
    return result


def native_round():
    run = subprocess.run([os.path.join(BIN, "bridge_bench"), "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_enable_random_interleaving=true", "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True)
    figures = {}
    for entry in json.loads(run.stdout)["benchmarks"]:
        if entry.get("error_occurred"):
            raise SystemExit("%s: %s" % (entry["run_name"], entry.get("error_message")))
        if entry.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[entry["time_unit"]]
        if entry["run_name"] == "HostRoundTrip":
            figures["host"] = entry["real_time"] * scale
        elif entry["run_name"] == "ScriptRead":
            figures["script"] = entry["per_read"] * 1e3  # seconds to ms
    return figures


def main():
    browser = find_browser()
    if not browser:
        print("no Chromium installed (scripts/install-deps installs it)")
        return 77
    page, hundred, echo, echo_hundred, host, script = [], [], [], [], [], []
    with tempfile.TemporaryDirectory(prefix="lz-bridge-bench-") as folder:
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "user"),
                   LUMENAZEM_MACHINE_DIR=os.path.join(folder, "machine"), LZ_UI="none", HOME=folder)
        subprocess.run([os.path.join(BIN, "lzregsvr"), module("LumenaZem.so"), module("lzregexp.so")], env=env,
                       check=True, capture_output=True)
        server = PageServer(os.path.join(TOP, "bench", "bridge_page.html"))
        origin = "http://127.0.0.1:%d" % server.server_address[1]
        subprocess.run([os.path.join(BIN, "lzbridge"), "sites", "--allow", origin], env=env, check=True,
                       capture_output=True)
        url = origin + "/bridge_page.html"
        for _ in range(ROUNDS):
            result = load_page(browser, folder, url, env, server)
            page.append(result["perReadMs"])
            hundred.append(result["hundredMs"])
            result = load_page(browser, folder, url, env, server, host=os.path.join(BIN, "echo_native_host"))
            echo.append(result["perReadMs"])
            echo_hundred.append(result["hundredMs"])
            figures = native_round()
            host.append(figures["host"])
            script.append(figures["script"])
        server.shutdown()
    p, n, e, en = (statistics.median(v) for v in (page, hundred, echo, echo_hundred))
    h, s = statistics.median(host), statistics.median(script)
    rounds = lambda values: ", ".join("%.4f" % v for v in values)  # noqa: E731
    print("one read of control.LangCode, median of %d rounds:" % ROUNDS)
    print("  page in Chromium, through the extension and lzbridge: %8.4f ms  (rounds: %s)" % (p, rounds(page)))
    print("  the same page and extension, an echoing native host:  %8.4f ms  (rounds: %s)" % (e, rounds(echo)))
    print("  100 reads started at once, lzbridge:                  %8.4f ms  (rounds: %s)" % (n, rounds(hundred)))
    print("  100 reads started at once, the echoing host:          %8.4f ms" % en)
    print("  bare round trip over lzbridge's pipe:                 %8.4f ms" % h)
    print("  script through the script host (lzscript):           %8.4f ms" % s)
    print("page / echoing host: %.2f times the time (goal at most 1.2)" % (p / e))
    print("100 reads at once / one read: %.1f times the time (goal at most 10)" % (n / p))
    print("page / lzscript: %.0f times; page / bare host: %.1f times" % (p / s, p / h))
    return 0


sys.exit(main())
