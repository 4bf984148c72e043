#!/usr/bin/env python3
"""Writes a tool's manual page and bash completion from its --help text, so neither
can drift from the tool.

The page holds the usage lines as its synopsis and the rest of the text as its
description, both set as the tool prints them. In the completion, commands are the
words that follow the tool's name at the start of a usage line; options are every
--option the text names (--format=text|json|tsv gives one completion per choice).
Usage: help_pages.py TOOL NAME SUMMARY VERSION PAGE COMPLETION
(VERSION stands in when the tool has no --version; empty asks the tool.)
"""

import os
import re
import subprocess
import sys


def roff(line):
    """A line of text as roff shows it: backslashes escaped, no request at its start."""
    line = line.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + line if line.startswith((".", "'")) else line


def write_page(text, name, summary, version, page):
    lines = text.rstrip("\n").splitlines()
    # The usage: its first line and the ones indented under its first word.
    usage = 1
    while usage < len(lines) and lines[usage].startswith(" " * len("usage: ")):
        usage += 1
    with open(page, "w", encoding="utf-8") as out:
        out.write(f'.TH {name.upper()} 1 "" "{roff(version)}" "User Commands"\n')
        out.write(f".SH NAME\n{roff(name)} \\- {roff(summary)}\n")
        out.write(".SH SYNOPSIS\n.nf\n")
        # Without "usage: ", and the lines under it as far to the left.
        for line in lines[:usage]:
            out.write(roff(line[len("usage: "):] if line.startswith("usage: ") else line[len("usage: "):]) + "\n")
        out.write(".fi\n.SH DESCRIPTION\n.nf\n")
        for line in lines[usage:]:
            out.write(roff(line) + "\n")
        out.write(".fi\n")


def main():
    tool, name, summary, version, page, output = sys.argv[1:7]
    environment = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    text = subprocess.run([tool, "--help"], check=True, capture_output=True, text=True, env=environment).stdout
    if not version:
        version = subprocess.run([tool, "--version"], check=True, capture_output=True, text=True,
                                 env=environment).stdout.strip()
    write_page(text, name, summary, version, page)
    commands = []
    for line in text.splitlines():
        match = re.match(r"^(?:usage:)?\s*" + re.escape(name) + r"\s+([a-z][a-z0-9-]*)\b", line)
        if match and match.group(1) not in commands:
            commands.append(match.group(1))
    options = []
    for match in re.finditer(r"(?<![\w-])(--[a-z][a-z0-9-]*)(=([a-z0-9]+(?:\|[a-z0-9]+)*))?", text):
        choices = match.group(3).split("|") if match.group(3) else [None]
        for choice in choices:
            option = match.group(1) + ("=" + choice if choice else "")
            if option not in options:
                options.append(option)
    for standard in ("-h", "--help", "--version"):
        if standard not in options:
            options.append(standard)
    function = "_" + name.replace("-", "_")
    with open(output, "w", encoding="utf-8") as out:
        out.write(f"# bash completion for {name}, made from its --help text\n")
        out.write(f"{function}()\n{{\n")
        out.write("    local cur=${COMP_WORDS[COMP_CWORD]}\n")
        out.write(f"    local commands=\"{' '.join(commands)}\"\n")
        out.write(f"    local options=\"{' '.join(options)}\"\n")
        out.write("    if [[ $cur == -* ]]; then\n")
        out.write("        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n")
        out.write("    elif [[ $COMP_CWORD -eq 1 && -n $commands ]]; then\n")
        out.write("        COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n")
        out.write("    else\n")
        out.write("        COMPREPLY=($(compgen -f -- \"$cur\"))\n")
        out.write("    fi\n}\n")
        out.write(f"complete -o filenames -F {function} {name}\n")


if __name__ == "__main__":
    main()
