#!/usr/bin/env python3
"""Runs one script test: a fresh profile, the module registered as the test asks,
lzscript on the script (--ui=none unless it asks otherwise), and its output compared with the expected one.

Every script runs after prelude.js of its folder (lzscript --prelude), whose helpers
(failure, report, find, ...) it may use.

A test states what it expects in comments at its top, before any code:

    // registration: registered | none | unregistered
    //     (default registered; "unregistered" registers the module, then unregisters it)
    // run: lzreg delete "HKCR\\TypeLib\\{...}"
    //     (run after the registration and before the script, and must succeed; the
    //     build's tools are found by name; "run-fails:" instead: it must fail)
    // regexp: registered | none
    //     (default registered when the runner is given --regexp-module: the
    //     "VBScript.RegExp" component is registered in the profile too)
    // setup: sh command line
    //     (run by the shell after the registration and before the script, and must
    //     succeed, or exit 77 to skip the test; {bin} is the build's tools folder, {profile} the profile's root,
    //     {here} the script's folder, each quoted for the shell)
    // on-line: exact output line => sh command line
    //     (run, as setup runs, each time the script prints that line; the script
    //     goes on meanwhile and sees the command's effects when it looks again)
    // ui: none | scripted | terminal    (lzscript's --ui, default none; with "scripted"
    //     every box and dialog shown is recorded, and the records, one JSON object a
    //     line, are appended to the standard output after a line "--- shown ---")
    // ui-answers: IDYES 2 CANCEL        (answers queued for the scripted responder)
    // host: chrome.exe                  (lzscript runs as a copy of itself under this file
    //     name, in a folder of the profile, so that the host guard sees that executable)
    // args: first "second argument"     (the script's WScript.Arguments; {bin}, {profile}
    //     and {here} stand for the folders as in setup, unquoted)
    // exit: 1                           (the expected exit code, default 0)
    // cwd: profile                      (run in the profile's root instead of the script's folder;
    //     the profile's path in the output reads {profile})
    // host-name: chrome.exe             (run a copy of lzscript of that name, kept in the profile, so
    //     that the module sees a browser as its host)
    /* expect:
    the exact standard output, line by line
    */
    /* expect-stderr:
    the exact standard error (not compared when absent)
    */
"""

import argparse
import difflib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading

DIRECTIVE = re.compile(r"^//\s*(registration|regexp|args|exit|run|run-fails|setup|on-line|ui|ui-answers|host|host-name|cwd)\s*:\s*(.*?)\s*$")
BLOCK = re.compile(r"^/\*\s*(expect|expect-stderr)\s*:\s*$")
REGISTRATIONS = ("registered", "none", "unregistered")
REGEXP_REGISTRATIONS = ("registered", "none")
UI_CHOICES = ("none", "scripted", "terminal")


# A setup command that exits with this skips the test (a tool it needs is missing).
SKIPPED = 77

# The helpers every script runs after, beside the scripts.
PRELUDE = "prelude.js"


class HeaderError(Exception):
    pass


def read_header(path):
    header = {"registration": "registered", "regexp": "registered", "args": [], "exit": 0, "commands": [],
              "setup": [], "on-line": [], "expect": None, "expect-stderr": None, "ui": "none",
              "ui-answers": [], "host": None, "cwd": "script"}
    with open(path, encoding="utf-8") as script:
        lines = script.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i].rstrip("\r")
        stripped = line.strip()
        directive = DIRECTIVE.match(stripped)
        block = BLOCK.match(stripped)
        if directive:
            key, value = directive.groups()
            if key == "registration":
                if value not in REGISTRATIONS:
                    raise HeaderError(f"registration must be one of {', '.join(REGISTRATIONS)}, not {value!r}")
                header[key] = value
            elif key == "regexp":
                if value not in REGEXP_REGISTRATIONS:
                    raise HeaderError(f"regexp must be one of {', '.join(REGEXP_REGISTRATIONS)}, not {value!r}")
                header[key] = value
            elif key == "setup":
                header[key].append(value)
            elif key == "ui":
                if value not in UI_CHOICES:
                    raise HeaderError(f"ui must be one of {', '.join(UI_CHOICES)}, not {value!r}")
                header[key] = value
            elif key in ("host", "host-name"):
                if not value or os.sep in value or value in (".", ".."):
                    raise HeaderError(f"{key} must be a plain file name, not {value!r}")
                key = "host"
                header[key] = value
            elif key == "cwd":
                if value not in ("script", "profile"):
                    raise HeaderError(f"cwd must be script or profile, not {value!r}")
                header[key] = value
            elif key == "ui-answers":
                header[key].extend(shlex.split(value))
            elif key == "on-line":
                line_text, arrow, command = value.partition("=>")
                if not arrow or not command.strip():
                    raise HeaderError(f"on-line needs \"LINE => COMMAND\", not {value!r}")
                header[key].append((line_text.strip(), command.strip()))
            elif key == "args":
                header[key] = shlex.split(value)
            elif key in ("run", "run-fails"):
                header["commands"].append((shlex.split(value), key == "run"))
            else:
                header[key] = int(value, 0)
        elif block:
            body = []
            i += 1
            while i < len(lines) and lines[i].rstrip("\r") != "*/":
                body.append(lines[i].rstrip("\r"))
                i += 1
            if i == len(lines):
                raise HeaderError(f"the {block.group(1)} block is not closed by a line \"*/\"")
            header[block.group(1)] = "".join(text + "\n" for text in body)
        elif stripped.startswith("/*"):
            while i < len(lines) and "*/" not in lines[i]:
                i += 1
        elif stripped and not stripped.startswith("//"):
            break
        i += 1
    if header["expect"] is None:
        raise HeaderError("no /* expect: ... */ block at the top of the script")
    return header


def run(command, env, cwd=None):
    return subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True, errors="replace", timeout=300)


def expand(command, places):
    """The placeholders of a shell command line, each quoted for the shell."""
    return re.sub(r"\{(bin|profile|here)\}", lambda found: shlex.quote(places[found.group(1)]), command)


def renamed_host(lzscript, profile, file_name):
    """lzscript under another file name, beside a link to the libraries it finds
    relative to itself. A hard link keeps its own name as the process's path."""
    real = os.path.realpath(lzscript)
    bin_folder = os.path.join(profile, "host", "bin")
    os.makedirs(bin_folder)
    os.symlink(os.path.join(os.path.dirname(os.path.dirname(real)), "lib"), os.path.join(profile, "host", "lib"))
    renamed = os.path.join(bin_folder, file_name)
    try:
        os.link(real, renamed)
    except OSError:
        shutil.copy2(real, renamed)
    return renamed


def run_shell(command, env, cwd):
    done = subprocess.run(["/bin/sh", "-c", command], env=env, cwd=cwd, capture_output=True, text=True,
                          errors="replace", timeout=300)
    if done.returncode == 0:
        return None
    if done.returncode == SKIPPED:
        return SKIPPED
    return f"{command} failed (exit code {done.returncode}):\n{done.stdout}{done.stderr}"


def run_script(command, env, cwd, hooks):
    """Runs the script host, running the hook of each line it prints that has one."""
    script = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, errors="replace")
    errors = []
    drain = threading.Thread(target=lambda: errors.append(script.stderr.read()))
    drain.start()
    timer = threading.Timer(300, script.kill)
    timer.start()
    output, failures = [], []
    try:
        for line in script.stdout:
            output.append(line)
            for trigger, hook in hooks:
                if line.rstrip("\n") == trigger:
                    failure = run_shell(hook, env, cwd)
                    if failure:
                        failures.append(failure)
        script.wait()
    finally:
        timer.cancel()
        drain.join()
    return subprocess.CompletedProcess(command, script.returncode, "".join(output), "".join(errors)), failures


def show_difference(what, expected, actual):
    print(f"--- {what} differs (- expected, + actual):")
    sys.stdout.writelines(difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                               "expected", "actual"))
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lzscript", required=True)
    parser.add_argument("--lzregsvr", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--regexp-module", help="the VBScript.RegExp component, registered unless a test says not")
    parser.add_argument("script")
    options = parser.parse_args()

    try:
        header = read_header(options.script)
    except HeaderError as error:
        print(f"{options.script}: {error}")
        return 1

    profile = tempfile.mkdtemp(prefix="lz-script-")
    try:
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = os.path.join(profile, "user")
        env["LUMENAZEM_MACHINE_DIR"] = os.path.join(profile, "machine")
        env["LZ_TEST_PROFILE"] = profile
        # Tokens: p11-kit's user modules and SoftHSM2's tokens of this profile only
        # (tests/support/token_setup.sh makes them).
        env["XDG_CONFIG_HOME"] = os.path.join(profile, "config")
        env["SOFTHSM2_CONF"] = os.path.join(profile, "softhsm2.conf")
        os.makedirs(env["XDG_DATA_HOME"])
        os.makedirs(env["LUMENAZEM_MACHINE_DIR"])

        steps = []
        if header["registration"] != "none":
            steps.append([options.lzregsvr, options.module])
        if header["registration"] == "unregistered":
            steps.append([options.lzregsvr, "-u", options.module])
        if options.regexp_module and header["regexp"] == "registered":
            steps.append([options.lzregsvr, options.regexp_module])
        for step in steps:
            done = run(step, env)
            if done.returncode != 0:
                print(f"{' '.join(step)} failed with exit code {done.returncode}:\n{done.stdout}{done.stderr}")
                return 1
        tools = os.path.dirname(os.path.abspath(options.lzregsvr))
        for command, must_succeed in header["commands"]:
            if command and os.sep not in command[0] and os.path.exists(os.path.join(tools, command[0])):
                command = [os.path.join(tools, command[0])] + command[1:]
            done = run(command, env)
            if (done.returncode == 0) != must_succeed:
                print(f"{' '.join(command)} {'failed' if must_succeed else 'succeeded'} "
                      f"(exit code {done.returncode}):\n{done.stdout}{done.stderr}")
                return 1

        directory, name = os.path.split(os.path.abspath(options.script))
        places = {"bin": tools, "profile": profile, "here": directory}
        for command in header["setup"]:
            failure = run_shell(expand(command, places), env, directory)
            if failure == SKIPPED:
                print("skipped: setup exited with 77")
                return SKIPPED
            if failure:
                print(failure)
                return 1
        hooks = [(trigger, expand(command, places)) for trigger, command in header["on-line"]]
        ui_log = os.path.join(profile, "ui.log")
        if header["ui"] == "scripted":
            answers = os.path.join(profile, "ui-answers")
            with open(answers, "w", encoding="utf-8") as queue:
                queue.write("".join(answer + "\n" for answer in header["ui-answers"]))
            env["LZ_UI_ANSWERS"] = answers
            env["LZ_UI_LOG"] = ui_log
        lzscript = options.lzscript
        if header["host"]:
            # The copy finds the build's libraries through the loader's path, not
            # beside itself.
            host_folder = os.path.join(profile, "host")
            os.makedirs(host_folder)
            lzscript = os.path.join(host_folder, header["host"])
            shutil.copy2(options.lzscript, lzscript)
            libraries = os.path.join(os.path.dirname(os.path.abspath(options.lzscript)), os.pardir, "lib")
            env["LD_LIBRARY_PATH"] = os.pathsep.join(
                part for part in (os.path.normpath(libraries), env.get("LD_LIBRARY_PATH")) if part)
        cwd = profile if header["cwd"] == "profile" else directory
        script_path = os.path.join(directory, name) if header["cwd"] == "profile" else name
        prelude = os.path.join(directory, PRELUDE) if header["cwd"] == "profile" else PRELUDE
        arguments = [re.sub(r"\{(bin|profile|here)\}", lambda found: places[found.group(1)], argument)
                     for argument in header["args"]]
        done, hook_failures = run_script([lzscript, "--ui=" + header["ui"], "--prelude", prelude, script_path]
                                         + arguments, env, cwd, hooks)
        if header["ui"] == "scripted" and os.path.exists(ui_log):
            with open(ui_log, encoding="utf-8") as shown:
                records = shown.read()
            if records:
                done.stdout += "--- shown ---\n" + records
        if header["cwd"] == "profile":
            # Paths made absolute in the profile read the same in every run.
            done.stdout = done.stdout.replace(os.path.realpath(profile), "{profile}").replace(profile, "{profile}")
    finally:
        if not os.environ.get("LZ_KEEP_PROFILE"):
            shutil.rmtree(profile, ignore_errors=True)
        else:
            print(f"profile kept in {profile}")

    failed = False
    for failure in hook_failures:
        print(failure)
        failed = True
    if done.stdout != header["expect"]:
        show_difference("standard output", header["expect"], done.stdout)
        failed = True
    if header["expect-stderr"] is not None and done.stderr != header["expect-stderr"]:
        show_difference("standard error", header["expect-stderr"], done.stderr)
        failed = True
    if done.returncode != header["exit"]:
        print(f"--- exit code {done.returncode}, expected {header['exit']}")
        failed = True
    if failed and header["expect-stderr"] is None and done.stderr:
        print(f"--- standard error:\n{done.stderr}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
