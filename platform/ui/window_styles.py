#!/usr/bin/env python3
"""The table of window styles (window_styles.txt beside this file), for the dialog
compiler and for C++, whose header this writes:

    window_styles.py OUTPUT.h
"""
import os
import re
import sys

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "window_styles.txt")
KINDS = ("style", "exstyle", "mask")


def load(path=TABLE):
    """[(name, value, kind, value as written)] in the order of the table."""
    rows, names = [], set()
    with open(path, encoding="utf-8") as table:
        for line_number, line in enumerate(table, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if (len(words) != 3 or not re.fullmatch(r"[A-Z][A-Z0-9_]*", words[0]) or words[2] not in KINDS
                    or words[0] in names):
                raise ValueError("%s:%d: expected a new NAME, a value and one of %s" % (path, line_number,
                                                                                       ", ".join(KINDS)))
            value = int(words[1], 0)
            if not 0 <= value <= 0xFFFFFFFF:
                raise ValueError("%s:%d: %s does not fit 32 bits" % (path, line_number, words[1]))
            names.add(words[0])
            rows.append((words[0], value, words[2], words[1]))
    return rows


def names_of(kind, rows=None):
    """{name: value} of the styles of one kind."""
    return {row[0]: row[1] for row in (rows if rows is not None else load()) if row[2] == kind}


def header(rows):
    lines = [
        "// Generated from platform/ui/window_styles.txt by window_styles.py; edit the table instead.",
        "#pragma once",
        "",
        '#include "platform/base/types.h"',
        "",
        "// Window styles of dialogs and their controls.",
    ]
    for name, _, _, written in rows:
        lines.append("constexpr DWORD %s = %s;" % (name, written))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: window_styles.py OUTPUT.h\n")
        return 2
    try:
        text = header(load())
    except (OSError, ValueError) as error:
        sys.stderr.write("%s\n" % error)
        return 1
    try:
        with open(argv[1], encoding="utf-8") as existing:
            if existing.read() == text:
                return 0  # unchanged: leave it, so nothing rebuilds
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(argv[1])), exist_ok=True)
    with open(argv[1], "w", encoding="utf-8") as output:
        output.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
