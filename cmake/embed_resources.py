#!/usr/bin/env python3
"""Writes a C++ source that exports a module's resource table (LzModuleResources)."""
import sys


def field(text):
    if text.isdigit():
        return "nullptr", int(text)
    return '"%s"' % text, 0


def main():
    out, entries = sys.argv[1], sys.argv[2:]
    lines = ['#include "platform/process/module.h"', ""]
    rows = []
    for index, entry in enumerate(entries):
        type_text, name_text, path = entry.split(":", 2)
        with open(path, "rb") as f:
            data = f.read()
        body = ",".join(str(b) for b in data) or "0"
        lines.append("static const unsigned char resource%d[] = {%s};" % (index, body))
        type_name, type_id = field(type_text)
        name, name_id = field(name_text)
        rows.append("    {%s, %d, %s, %d, resource%d, %d}," % (type_name, type_id, name, name_id, index, len(data)))
    lines.append("")
    lines.append('extern "C" __attribute__((visibility("default"))) const LzResourceEntry LzModuleResources[] = {')
    lines.extend(rows)
    lines.append("    {nullptr, 0, nullptr, 0, nullptr, 0},")
    lines.append("};")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
