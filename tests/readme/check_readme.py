#!/usr/bin/env python3
"""Checks that the README tells the truth: every tool command it shows names a command and
options the tool's own usage knows, every script it names exists, and its "Using it" steps
and every JavaScript example run as shown (installed into a scratch prefix, registered by
folder, each example through the installed lzscript in a fresh profile)."""

import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

TOOLS = ("lzcert", "lzkey", "lzreg", "lzregsvr", "lzscript", "lztlb", "lzbridge")
failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def blocks(text, language):
    return re.findall(r"^```" + language + r"\n(.*?)^```", text, re.S | re.M)


def usage_of(bin_dir, tool):
    done = subprocess.run([os.path.join(bin_dir, tool), "--help"], capture_output=True, text=True)
    return done.stdout + done.stderr


def check_commands(readme, bin_dir, top):
    usages = {}
    for block in blocks(readme, "sh"):
        for line in block.splitlines():
            command = line.split("#", 1)[0].strip()
            if not command:
                continue
            words = shlex.split(command.replace("~", "HOME"))
            program = os.path.basename(words[0])
            if words[0].startswith("./scripts/"):
                if not os.access(os.path.join(top, words[0]), os.X_OK):
                    fail(f"README names {words[0]}, which is no executable script")
                continue
            if program not in TOOLS:
                continue
            usage = usages.setdefault(program, usage_of(bin_dir, program))
            if not usage.startswith("usage:"):
                fail(f"{program} --help prints no usage: {usage!r}")
            rest = words[1:]
            if rest and re.fullmatch(r"[a-z][a-z-]*", rest[0]) and program in ("lzcert", "lzkey", "lzreg", "lzbridge"):
                if not re.search(r"\b" + program + " " + re.escape(rest[0]) + r"\b", usage):
                    fail(f"README shows `{program} {rest[0]}`, which its usage does not know")
            for word in rest:
                option = word.strip("[]").split("=", 1)[0]
                if option.startswith("-") and option not in usage:
                    fail(f"README shows {program} option {option}, which its usage does not know")


def run(command, **keywords):
    done = subprocess.run(command, capture_output=True, text=True, **keywords)
    if done.returncode != 0:
        fail(f"{' '.join(command)} exited {done.returncode}: {done.stdout}{done.stderr}")
    return done


def check_steps(readme, build_dir, bin_dir, top):
    with tempfile.TemporaryDirectory(prefix="lz-readme-") as scratch:
        prefix = os.path.join(scratch, "prefix")
        environment = dict(os.environ, XDG_DATA_HOME=os.path.join(scratch, "data"),
                           LUMENAZEM_MACHINE_DIR=os.path.join(scratch, "machine"), LZ_TEST_PROFILE=scratch)
        environment.pop("LZ_UI", None)
        run(["cmake", "--install", build_dir, "--prefix", prefix])
        installed = os.path.join(prefix, "bin")
        library = os.path.join(prefix, "lib", "lumenazem")
        if not os.path.isdir(library):
            fail("the install has no lib/lumenazem/ folder, as the README says")
            return
        registered = run([os.path.join(installed, "lzregsvr"), library], env=environment)
        for module in ("LumenaZem.so", "lzregexp.so"):
            if "registered " + os.path.join(library, module) not in registered.stdout:
                fail(f"lzregsvr {library} did not register {module}: {registered.stdout}")
        fixtures = os.path.join(top, "tests", "scripts")
        run(["sh", os.path.join(fixtures, "fixture_certificate.sh"), bin_dir, "ROOT", "root", "/C=CN/O=Acme/CN=Acme Root",
             "1"], env=environment)
        run(["sh", os.path.join(fixtures, "signer_fixture.sh"), bin_dir, "root", "alice", "/C=CN/O=Acme/CN=Alice",
             "0x0a1b"], env=environment)
        run(["sh", os.path.join(fixtures, "fixture_pfx.sh"), "bob"], env=environment)
        work = os.path.join(scratch, "fixtures")
        for number, script in enumerate(blocks(readme, "js"), 1):
            path = os.path.join(scratch, f"example{number}.js")
            with open(path, "w", encoding="utf-8") as out:
                out.write(script)
            done = run([os.path.join(installed, "lzscript"), "--ui=none", path], env=environment, cwd=work)
            if done.stderr:
                fail(f"example {number} wrote to standard error: {done.stderr}")
            print(f"example {number}:", done.stdout.strip().replace("\n", " | "))
            if number == 1 and "Alice C=CN, O=Acme, CN=Alice\n" not in done.stdout:
                fail(f"the filter example did not list Alice by her subject: {done.stdout!r}")
        run([os.path.join(installed, "lzregsvr"), "-u", library], env=environment)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--bin", required=True)
    arguments = parser.parse_args()
    with open(arguments.readme, encoding="utf-8") as source:
        readme = source.read()
    top = os.path.dirname(os.path.abspath(arguments.readme))
    check_commands(readme, arguments.bin, top)
    check_steps(readme, arguments.build, arguments.bin, top)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
