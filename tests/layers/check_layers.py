#!/usr/bin/env python3
"""Fails when a source file includes a folder its layer may not use.

Every #include "..." in platform/, src/, host/ and tools/ is read. A file belongs to the
layer with the longest name in LAYERS that its path starts with (a layer name also
matches one file by stem: "platform/codepage/codepage" is codepage.h and codepage.cpp).
A file may include its own layer, the layers LAYERS names for it, and what those may
include in turn, and the includes EXCEPTIONS lists; an exception that no include needs
any more is reported too. Usage: check_layers.py [SOURCE_ROOT]
"""

import fnmatch
import os
import re
import sys

# Layer -> the layers right below it that it may use.
LAYERS = {
    # The platform floors, from the ground up.
    "platform/base": [],
    "platform/process": ["platform/base"],
    "platform/registry": ["platform/process"],
    "platform/codepage": ["platform/registry"],
    "platform/com": ["platform/codepage"],
    "platform/ui": ["platform/com"],
    # A key provider asks for a token's PIN, so the user interface sits below crypt.
    "platform/crypt": ["platform/ui"],
    "platform/cryptui": ["platform/crypt"],
    # The module, one way down onto the whole platform.
    "src/foundation": ["platform"],
    "src/runtime": ["src/foundation"],
    "src/consent": ["src/runtime"],
    "src/lifecycle": ["src/runtime"],
    "src/crypto": ["src/runtime"],
    "src/control": ["src/consent", "src/lifecycle", "src/crypto"],
    "src/server": ["src/control"],
    # The script host and the tools stand on the platform; the host also reads the
    # module's interface header.
    "host": ["platform", "src/runtime/LumenaZem.h"],
    "tools": ["platform"],
}
# A name that stands for every layer inside that folder.
GROUPS = {"platform"}

# Headers made by the build, and the place of the file they are made from.
GENERATED = {
    "runtime/LumenaZem.h": "src/runtime/LumenaZem.h",
    "platform/com/regexp/RegExp.h": "platform/com/regexp/RegExp.h",
    "platform/ui/window_styles.h": "platform/ui/window_styles.h",
}

# Includes that cross a layer today, each to go when the code moves: (file, include),
# shell patterns allowed.
EXCEPTIONS = [
]

SOURCE_DIRS = ("platform", "src", "host", "tools")
SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path):
    best = None
    for name in LAYERS:
        if path == name or path.startswith(name + "/") or path.startswith(name + "."):
            if best is None or len(name) > len(best):
                best = name
    return best


def reachable(layer, seen=None):
    """The names a layer may include: itself and everything below it."""
    seen = set() if seen is None else seen
    if layer in seen:
        return seen
    seen.add(layer)
    uses = LAYERS.get(layer, [])
    if layer in GROUPS:
        uses = [name for name in LAYERS if name.startswith(layer + "/")]
    for below in uses:
        reachable(below, seen)
    return seen


def may_include(names, target):
    return layer_of(target) in names or target in names


def excepted(source, target, exceptions, used):
    for exception in exceptions:
        if fnmatch.fnmatchcase(source, exception[0]) and fnmatch.fnmatchcase(target, exception[1]):
            used.add(exception)
            return True
    return False


def resolve(root, source, included):
    """The repository path an include names: beside the file first, then from the top."""
    beside = os.path.normpath(os.path.join(os.path.dirname(source), included))
    if os.path.isfile(os.path.join(root, beside)):
        return beside
    if included in GENERATED:
        return GENERATED[included]
    if os.path.isfile(os.path.join(root, included)):
        return os.path.normpath(included)
    return None


def check(root, exceptions=EXCEPTIONS):
    problems = []
    used = set()
    for top in SOURCE_DIRS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for file in sorted(files):
                if not file.endswith(SUFFIXES):
                    continue
                source = os.path.relpath(os.path.join(folder, file), root).replace(os.sep, "/")
                layer = layer_of(source)
                if layer is None:
                    problems.append(f"{source}: in no layer; add its folder to LAYERS")
                    continue
                allowed = reachable(layer)
                with open(os.path.join(folder, file), encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = resolve(root, source, match.group(1))
                        if target is None:
                            problems.append(f"{source}:{number}: \"{match.group(1)}\" is no file of the tree"
                                            " (a system header takes <...>; a generated one goes into GENERATED)")
                            continue
                        target = target.replace(os.sep, "/")
                        if may_include(allowed, target) or excepted(source, target, exceptions, used):
                            continue
                        problems.append(f"{source}:{number}: {layer} may not include {target}"
                                        f" ({layer_of(target) or 'outside every layer'})")
    # An exception nothing needs any more goes, so that the table says what is true.
    for source, target in exceptions:
        if (source, target) not in used:
            problems.append(f"exception ({source}, {target}) matches no include any more; remove it")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    problems = check(os.path.abspath(root))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layer problem(s); the order and its exceptions are in {__file__}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
