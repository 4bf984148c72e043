#!/usr/bin/env python3
"""Fails when a source file includes what its layer may not use.

The layers are the build's own declaration (cmake/LzLayers.cmake writes it to
<build>/layers.json): every floor of platform/, every room of the crypt floor, every
layer of src/, the host and the tools, each with the paths it owns and the layers it
uses. Every #include "..." in platform/, src/, host/ and tools/ is read. A file belongs
to the layer with the longest path that its own path starts with (a path also names
one file by stem: "platform/crypt/errors" is errors.h). A file may include its own
layer and what the layers it uses may include in turn, and a folder's internal/ only
from inside that folder. Usage: check_layers.py LAYERS_JSON [SOURCE_ROOT]
"""

import json
import os
import re
import sys

# Headers made by the build, and the place of the file they are made from.
GENERATED = {
    "runtime/LumenaZem.h": "src/runtime/LumenaZem.h",
    "platform/com/regexp/RegExp.h": "platform/com/regexp/RegExp.h",
    "platform/ui/window_styles.h": "platform/ui/window_styles.h",
    "host/bridge/extension_id.h": "host/bridge/extension_id.h",
}

SOURCE_DIRS = ("platform", "src", "host", "tools")
SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class Layers:
    def __init__(self, declared):
        self.uses = {name: list(entry.get("uses", [])) for name, entry in declared.items()}
        self.owner = {}
        for name, entry in declared.items():
            for path in entry.get("paths", []):
                self.owner[path] = name

    def of(self, path):
        """The layer owning a path: the longest declared path it starts with."""
        best = None
        for owned in self.owner:
            if path == owned or path.startswith(owned + "/") or path.startswith(owned + "."):
                if best is None or len(owned) > len(best):
                    best = owned
        return None if best is None else self.owner[best]

    def reachable(self, layer):
        """The layers (and single headers) a layer may include: itself and all below."""
        seen = set()
        pending = [layer]
        while pending:
            name = pending.pop()
            if name in seen:
                continue
            seen.add(name)
            pending.extend(self.uses.get(name, []))
        return seen

    def problems(self):
        """What is wrong with the declaration itself: unknown names, and cycles."""
        found = []
        for name, uses in self.uses.items():
            for used in uses:
                if used not in self.uses and "/" not in used:
                    found.append(f"layer {name} uses {used}, which is declared nowhere")
        for name in self.uses:
            for used in self.uses[name]:
                if used != name and name in self.reachable(used):
                    found.append(f"layers {name} and {used} use each other")
        return found


def internal_owner(target):
    """The folder whose internal/ holds target, or None."""
    parts = target.split("/")
    if "internal" not in parts[:-1]:
        return None
    return "/".join(parts[: len(parts) - 1 - parts[::-1].index("internal")])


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


def check(root, declared):
    layers = Layers(declared)
    problems = layers.problems()
    for top in SOURCE_DIRS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for file in sorted(files):
                if not file.endswith(SUFFIXES):
                    continue
                source = os.path.relpath(os.path.join(folder, file), root).replace(os.sep, "/")
                layer = layers.of(source)
                if layer is None:
                    problems.append(f"{source}: in no layer; declare its folder (cmake/LzLayers.cmake)")
                    continue
                allowed = layers.reachable(layer)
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
                        owner = internal_owner(target)
                        if owner is not None and not source.startswith(owner + "/"):
                            problems.append(f"{source}:{number}: {target} is internal to {owner}/")
                            continue
                        if layers.of(target) in allowed or target in allowed:
                            continue
                        problems.append(f"{source}:{number}: {layer} may not include {target}"
                                        f" ({layers.of(target) or 'outside every layer'})")
    return problems


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    with open(sys.argv[1], encoding="utf-8") as declaration:
        declared = json.load(declaration)
    root = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "..")
    problems = check(os.path.abspath(root), declared)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layer problem(s); the layers are declared by the CMake targets"
              " (cmake/LzLayers.cmake)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
