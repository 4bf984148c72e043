"""Writes the resolved model as a type library file.

Type library file (all integers little-endian; str = u32 byte count + UTF-8;
guid = u32, u16, u16, 8 bytes):
    "LZTL" u16 format(1) u16 0
    library: guid u16 major u16 minor u32 lcid u16 flags str name str help
    u32 entry count, then each entry:
        u8 TYPEKIND, str name, guid, str help, u16 TYPEFLAG_*
        interface: i32 base (entry index, -1 IUnknown, -2 IDispatch), u16 count, members:
            i32 memid, u8 INVOKEKIND, u16 FUNCFLAG_*, u16 slot (absolute table index),
            str name, str help, typedesc result, u8 count, params:
                str name, typedesc, u16 PARAMFLAG_*, value default (when FHASDEFAULT)
        enum: u16 count, (str name, i32 value)*
        coclass: u16 count, (i32 entry index, u16 IMPLTYPEFLAG_*)*
    typedesc: u16 vt; VT_PTR: typedesc of the target; VT_USERDEFINED: i32 entry index
    value: u16 vt; VT_I4 i32 | VT_BSTR str
The members of an interface in the file are its own; readers put the base's first.
"""

import struct

from model import PARAMFLAG_FHASDEFAULT, VT_HRESULT, VT_I4, VT_PTR, VT_USERDEFINED, Coclass, Enum, Interface, to_int32

FORMAT_VERSION = 1


class Writer:
    def __init__(self):
        self.out = bytearray()

    def u8(self, v):
        self.out += struct.pack("<B", v)

    def u16(self, v):
        self.out += struct.pack("<H", v)

    def i16(self, v):
        self.out += struct.pack("<h", v)

    def u32(self, v):
        self.out += struct.pack("<I", v)

    def i32(self, v):
        self.out += struct.pack("<i", v)

    def str(self, s):
        data = s.encode("utf-8")
        self.u32(len(data))
        self.out += data

    def guid(self, g):
        self.out += g.bytes_le if g is not None else bytes(16)

    def typedesc(self, desc):
        self.u16(desc[0])
        if desc[0] == VT_PTR:
            self.typedesc(desc[1])
        elif desc[0] == VT_USERDEFINED:
            self.i32(desc[1])


def write_tlb(compiled):
    lib = compiled.library
    w = Writer()
    w.out += b"LZTL"
    w.u16(FORMAT_VERSION)
    w.u16(0)
    w.guid(lib.guid)
    w.u16(lib.major)
    w.u16(lib.minor)
    w.u32(lib.lcid & 0xFFFFFFFF)
    w.u16(0)
    w.str(lib.name)
    w.str(lib.help)
    w.u32(len(lib.entries))
    for e in lib.entries:
        w.u8(e.kind)
        w.str(e.name)
        w.guid(e.guid)
        w.str(e.help)
        w.u16(e.flags)
        if isinstance(e, Interface):
            w.i32(e.base)
            w.u16(len(e.members))
            for m in e.members:
                w.i32(m.memid)
                w.u8(m.invkind)
                w.u16(m.flags)
                w.u16(m.slot)
                w.str(m.name)
                w.str(m.help)
                w.typedesc((VT_HRESULT,))
                w.u8(len(m.params))
                for p in m.params:
                    w.str(p.name)
                    w.typedesc(p.desc)
                    w.u16(p.flags)
                    if p.flags & PARAMFLAG_FHASDEFAULT:
                        vt, value = p.default
                        w.u16(vt)
                        if vt == VT_I4:
                            w.i32(value)
                        else:
                            w.str(value)
        elif isinstance(e, Enum):
            w.u16(len(e.values))
            for name, value in e.values:
                w.str(name)
                w.i32(to_int32(value))
        elif isinstance(e, Coclass):
            w.u16(len(e.resolved))
            for index, flags in e.resolved:
                w.i32(index)
                w.u16(flags)
    return bytes(w.out)
