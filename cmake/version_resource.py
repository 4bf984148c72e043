#!/usr/bin/env python3
"""Writes a module's version information block (RT_VERSION) for a dotted version.

usage: version_resource.py OUT VERSION PRODUCT FILENAME
"""
import struct
import sys

LANGUAGE = 0x0804  # Chinese (Simplified)
CODE_PAGE = 1200  # UTF-16


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def node(key, value=b"", value_length=0, text=False, children=()):
    """One entry: length, value length, type, key, value, children, each aligned to 4."""
    body = struct.pack("<HHH", 0, value_length, 1 if text else 0) + (key + "\0").encode("utf-16-le")
    body = pad4(body) + value
    for child in children:
        body = pad4(body) + child
    return struct.pack("<H", len(body)) + body[2:]


def text_node(key, value):
    encoded = (value + "\0").encode("utf-16-le")
    return node(key, encoded, len(encoded) // 2, text=True)


def main():
    out, version, product, file_name = sys.argv[1:5]
    parts = [int(p) for p in version.split(".")] + [0, 0, 0, 0]
    major, minor, build, revision = parts[:4]
    most, least = (major << 16) | minor, (build << 16) | revision
    fixed = struct.pack(
        "<13I",
        0xFEEF04BD,  # signature
        0x00010000,  # structure version
        most, least,  # file version
        most, least,  # product version
        0x3F, 0,  # flags mask, flags
        0x00040004,  # 32-bit desktop system
        2, 0,  # a library, no subtype
        0, 0)  # no date
    strings = node("%04x%04x" % (LANGUAGE, CODE_PAGE), text=True, children=[
        text_node("FileDescription", product + " module"),
        text_node("FileVersion", version),
        text_node("InternalName", product),
        text_node("OriginalFilename", file_name),
        text_node("ProductName", product),
        text_node("ProductVersion", version),
    ])
    block = node("VS_VERSION_INFO", fixed, len(fixed), children=[
        node("StringFileInfo", text=True, children=[strings]),
        node("VarFileInfo", text=True, children=[
            node("Translation", struct.pack("<HH", LANGUAGE, CODE_PAGE), 4),
        ]),
    ])
    with open(out, "wb") as f:
        f.write(block)


if __name__ == "__main__":
    main()
