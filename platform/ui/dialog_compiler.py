#!/usr/bin/env python3
"""Compiles the text description of a dialog template into the template bytes
that DialogBoxParamW reads (layout in dialog_template.h).

    # comments and blank lines are skipped; texts are in double quotes (UTF-8)
    dialog 0 0 249 155                      x y width height, in dialog units
    caption "Confirm"
    font 11 "Times New Roman"               size in points, face name
    style WS_POPUP WS_CAPTION WS_SYSMENU DS_MODALFRAME DS_CENTER
    exstyle WS_EX_STATICEDGE
    control button 1 59 134 50 12 "&OK" style BS_DEFPUSHBUTTON WS_TABSTOP exstyle WS_EX_STATICEDGE
    control static -1 7 7 235 9 "Text:" style SS_LEFTNOWORDWRAP SS_CENTERIMAGE WS_GROUP
    control edit 201 7 21 235 109 "" style ES_MULTILINE ES_READONLY WS_VSCROLL WS_TABSTOP

Controls come in tab order and are always WS_CHILD | WS_VISIBLE; styles are the
names of window_styles.txt (its style and exstyle rows) or numbers (0x...).
DS_SETFONT is implied by a font line.

    dialog_compiler.py description.dlg output.bin
"""
import os
import shlex
import struct
import sys

sys.dont_write_bytecode = True  # runs from the source tree; leave no caches in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_styles  # noqa: E402

# The names a description may use, from the table that C++ reads too.
STYLES = window_styles.names_of("style")
EX_STYLES = window_styles.names_of("exstyle")
KINDS = {"button": 1, "edit": 2, "static": 3}
MAGIC = b"LZDT"
VERSION = 1


class DescriptionError(Exception):
    pass


def number(text, low=-32768, high=32767):
    try:
        value = int(text, 0)
    except ValueError:
        raise DescriptionError("not a number: %r" % text)
    if not low <= value <= high:
        raise DescriptionError("out of range: %r" % text)
    return value


def flags(words, table):
    value = 0
    for word in words:
        if word in table:
            value |= table[word]
        else:
            try:
                value |= number(word, 0, 0xFFFFFFFF)
            except DescriptionError:
                raise DescriptionError("unknown style %r" % word)
    return value


def style_lists(words):
    """Splits "style A B exstyle C" into (style words, exstyle words)."""
    lists = {"style": [], "exstyle": []}
    current = None
    for word in words:
        if word in lists:
            current = lists[word]
        elif current is None:
            raise DescriptionError("unexpected %r" % word)
        else:
            current.append(word)
    return lists["style"], lists["exstyle"]


def text(value):
    units = value.encode("utf-16-le")
    if len(units) // 2 > 0xFFFF:
        raise DescriptionError("text too long")
    return struct.pack("<H", len(units) // 2) + units


def parse(source):
    dialog = {"style": 0, "exstyle": 0, "place": None, "caption": "", "font": None, "controls": []}
    for line_number, line in enumerate(source.splitlines(), 1):
        try:
            words = shlex.split(line, comments=True)
            if not words:
                continue
            keyword, args = words[0], words[1:]
            if keyword == "dialog":
                if len(args) != 4:
                    raise DescriptionError("dialog takes x y width height")
                dialog["place"] = [number(a) for a in args]
            elif keyword == "caption":
                if len(args) != 1:
                    raise DescriptionError("caption takes one text")
                dialog["caption"] = args[0]
            elif keyword == "font":
                if len(args) != 2:
                    raise DescriptionError("font takes a size and a face name")
                dialog["font"] = (number(args[0], 1, 0xFFFF), args[1])
            elif keyword == "style":
                dialog["style"] |= flags(args, STYLES)
            elif keyword == "exstyle":
                dialog["exstyle"] |= flags(args, EX_STYLES)
            elif keyword == "control":
                if len(args) < 7:
                    raise DescriptionError("control takes kind id x y width height text")
                if args[0] not in KINDS:
                    raise DescriptionError("unknown control kind %r" % args[0])
                style_words, ex_words = style_lists(args[7:])
                dialog["controls"].append({
                    "kind": KINDS[args[0]],
                    "id": number(args[1]),
                    "place": [number(a) for a in args[2:6]],
                    "text": args[6],
                    "style": STYLES["WS_CHILD"] | STYLES["WS_VISIBLE"] | flags(style_words, STYLES),
                    "exstyle": flags(ex_words, EX_STYLES),
                })
            else:
                raise DescriptionError("unknown keyword %r" % keyword)
        except (DescriptionError, ValueError) as error:
            raise DescriptionError("line %d: %s" % (line_number, error))
    if dialog["place"] is None:
        raise DescriptionError("no dialog line")
    if len(dialog["controls"]) > 0xFFFF:
        raise DescriptionError("too many controls")
    return dialog


def serialize(dialog):
    size, face = dialog["font"] or (0, "")
    style = dialog["style"] | (STYLES["DS_SETFONT"] if dialog["font"] else 0)
    out = bytearray(MAGIC)
    out += struct.pack("<HH", VERSION, len(dialog["controls"]))
    out += struct.pack("<II4hH", style, dialog["exstyle"], *dialog["place"], size)
    out += text(dialog["caption"]) + text(face)
    for control in dialog["controls"]:
        out += struct.pack("<hBBII4h", control["id"], control["kind"], 0, control["style"], control["exstyle"],
                           *control["place"])
        out += text(control["text"])
    return bytes(out)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: dialog_compiler.py description.dlg output.bin\n")
        return 2
    try:
        with open(argv[1], encoding="utf-8") as source:
            data = serialize(parse(source.read()))
    except DescriptionError as error:
        sys.stderr.write("%s: %s\n" % (argv[1], error))
        return 1
    with open(argv[2], "wb") as output:
        output.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
