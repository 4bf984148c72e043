"""Writes the resolved model as the C++ interface header."""

from model import BASIC_TYPES, INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT, INVOKE_PROPERTYPUTREF, Coclass, Enum, \
    Interface, to_int32
from table_writer import coclass_table, iid_traits


def cxx_type(compiled, tref):
    if tref.name in BASIC_TYPES:
        base = BASIC_TYPES[tref.name][1]
    else:
        base = tref.name
    return base + "*" * tref.pointers


def guid_text(g):
    return str(g).upper()


def interface_order(compiled):
    """Interfaces with each base before what derives from it, otherwise in entry order."""
    done, order = set(), []

    def visit(iface):
        if iface.name in done:
            return
        if iface.base >= 0:
            visit(compiled.library.entries[iface.base])
        done.add(iface.name)
        order.append(iface)

    for e in compiled.library.entries:
        if isinstance(e, Interface):
            visit(e)
    return order


def write_header(compiled, source_name):
    lib = compiled.library
    lines = [
        f"// Generated from {source_name} by idlc.py; edit the interface description instead.",
        "#pragma once",
        "",
        '#include "platform/com/interfaces.h"',
        "",
        "#include <array>",
        "#include <cstddef>",
        "",
    ]
    for e in lib.entries:
        if isinstance(e, Enum):
            if e.help:
                lines.append(f"// {e.help}")
            lines.append(f"enum {e.name} : LONG {{")
            for name, value in e.values:
                lines.append(f"    {name} = {to_int32(value)},")
            lines.append("};")
            lines.append("")
    lines.append(f'inline constexpr GUID LIBID_{lib.name} = MakeGuid("{guid_text(lib.guid)}");')
    for e in lib.entries:
        if isinstance(e, Interface):
            lines.append(f'inline constexpr IID IID_{e.name} = MakeGuid("{guid_text(e.guid)}");')
        elif isinstance(e, Coclass):
            lines.append(f'inline constexpr CLSID CLSID_{e.name} = MakeGuid("{guid_text(e.guid)}");')
    lines.append("")
    for e in lib.entries:
        if isinstance(e, Interface):
            lines.append(f"struct {e.name};")
    lines.append("")
    for iface in interface_order(compiled):
        if iface.help:
            lines.append(f"// {iface.help}")
        lines.append(f"struct {iface.name} : {iface.base_name} {{")
        for m in iface.members:
            prefix = {INVOKE_PROPERTYGET: "get_", INVOKE_PROPERTYPUT: "put_",
                      INVOKE_PROPERTYPUTREF: "putref_"}.get(m.invkind, "")
            params = ", ".join(f"{cxx_type(compiled, p.type)} {p.name}" for p in m.params)
            lines.append(f"    virtual HRESULT STDMETHODCALLTYPE {prefix}{m.name}({params}) noexcept = 0;")
        lines.append("};")
        lines.append("")
    lines += iid_traits(compiled)
    lines += coclass_table(compiled)
    return "\n".join(lines).rstrip("\n") + "\n"
