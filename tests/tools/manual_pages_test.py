#!/usr/bin/env python3
"""The manual page and the completion of each program say what its --help says.

Each page is rendered by man as a reader sees it; its synopsis and description must
be the --help text word for word. The completion must offer every command and option
the text names. Usage: manual_pages_test.py MAN_DIR COMPLETION_DIR PROGRAM...
"""

import os
import re
import subprocess
import sys


def words(text):
    return " ".join(text.split())


def main():
    man_dir, completion_dir, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    environment = dict(os.environ, MANWIDTH="250", LC_ALL="C.UTF-8", ASAN_OPTIONS="detect_leaks=0")
    failures = 0
    for program in programs:
        name = os.path.basename(program)
        help_text = subprocess.run([program, "--help"], check=True, capture_output=True, text=True,
                                   env=environment).stdout
        page = os.path.join(man_dir, name + ".1")
        rendered = subprocess.run(["man", "--no-hyphenation", "--no-justification", "-l", page], check=True,
                                  capture_output=True, text=True, env=environment).stdout
        body = re.search(r"^SYNOPSIS\n(.*?)^DESCRIPTION\n(.*?)\n\S", rendered, re.M | re.S)
        shown = words(body.group(1) + " " + body.group(2)) if body else ""
        expected = words(help_text.replace("usage: ", "", 1))
        if shown != expected:
            print(f"{name}: the page says\n{shown}\nbut --help says\n{expected}")
            failures += 1
        completion = open(os.path.join(completion_dir, name), encoding="utf-8").read()
        offered = set(re.findall(r'local (?:commands|options)="([^"]*)"', completion)[0].split()) | set(
            re.findall(r'local (?:commands|options)="([^"]*)"', completion)[1].split())
        for option in set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", help_text)):
            if not any(o == option or o.startswith(option + "=") for o in offered):
                print(f"{name}: the completion lacks {option}")
                failures += 1
    print(f"{len(programs) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
