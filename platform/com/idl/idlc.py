#!/usr/bin/env python3
"""Compiles an interface description into a C++ interface header and a type library.

    idlc.py --header OUT.h --tlb OUT.tlb FILE.idl

The accepted language is the subset the scripting surface needs: one library block
with its attributes and importlib lines, interfaces (derived from IUnknown, IDispatch
or another interface of the file) whose members return HRESULT, typedef'd enums and
coclasses. Anything else stops the compiler with "file:line: error: ...".

The stages are modules beside this one: lexer, parser, resolver, and the writers
of the header and the type library.
"""

import argparse
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # the compiler runs from the source tree; leave no caches in it

from header_writer import write_header  # noqa: E402
from lexer import IdlError, tokenize  # noqa: E402
from parser import Parser  # noqa: E402
from resolver import resolve  # noqa: E402
from tlb_writer import write_tlb  # noqa: E402


def write_if_changed(path, data):
    """Leaves an unchanged output alone so that its dependants are not rebuilt."""
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    directory = os.path.dirname(path)
    if directory:
        os.makedirs(directory, exist_ok=True)
    # A name of its own: the build may run two copies of one step at once.
    handle, temporary = tempfile.mkstemp(dir=directory or ".", prefix=os.path.basename(path) + ".")
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(data)
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(temporary, 0o666 & ~mask)  # as a plain open would have made it
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def compile_file(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    parser = Parser(tokenize(text))
    library = parser.parse_file()
    return resolve(library, parser.outside)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Compile an interface description.")
    ap.add_argument("--header", help="C++ interface header to write")
    ap.add_argument("--tlb", help="type library file to write")
    ap.add_argument("idl")
    args = ap.parse_args(argv)
    try:
        compiled = compile_file(args.idl)
    except IdlError as e:
        print(f"{args.idl}:{e.line}: error: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"{args.idl}: error: {e.strerror}", file=sys.stderr)
        return 1
    if args.header:
        write_if_changed(args.header, write_header(compiled, os.path.basename(args.idl)).encode("utf-8"))
    if args.tlb:
        write_if_changed(args.tlb, write_tlb(compiled))
    return 0


if __name__ == "__main__":
    sys.exit(main())
