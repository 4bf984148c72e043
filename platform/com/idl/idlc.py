#!/usr/bin/env python3
"""Compiles an interface description into a C++ interface header and a type library.

    idlc.py --header OUT.h --tlb OUT.tlb FILE.idl

The accepted language is the subset the scripting surface needs: one library block
with its attributes and importlib lines, interfaces (derived from IUnknown, IDispatch
or another interface of the file) whose members return HRESULT, typedef'd enums and
coclasses. Anything else stops the compiler with "file:line: error: ...".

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

import argparse
import re
import struct
import sys
import uuid

FORMAT_VERSION = 1

# TYPEKIND
TKIND_ENUM, TKIND_INTERFACE, TKIND_COCLASS = 0, 3, 5
# INVOKEKIND
INVOKE_FUNC, INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT, INVOKE_PROPERTYPUTREF = 1, 2, 4, 8
# TYPEFLAGS
TYPEFLAG_FCANCREATE = 0x2
TYPEFLAG_FHIDDEN = 0x10
TYPEFLAG_FDUAL = 0x40
TYPEFLAG_FNONEXTENSIBLE = 0x80
TYPEFLAG_FOLEAUTOMATION = 0x100
TYPEFLAG_FRESTRICTED = 0x200
# FUNCFLAGS
FUNCFLAG_FRESTRICTED = 0x1
FUNCFLAG_FHIDDEN = 0x40
# PARAMFLAGS
PARAMFLAG_FIN, PARAMFLAG_FOUT, PARAMFLAG_FRETVAL = 0x1, 0x2, 0x8
PARAMFLAG_FOPT, PARAMFLAG_FHASDEFAULT = 0x10, 0x20
IMPLTYPEFLAG_FDEFAULT = 0x1
# VARTYPE
VT_I2, VT_I4, VT_R8, VT_DATE, VT_BSTR, VT_DISPATCH = 2, 3, 5, 7, 8, 9
VT_ERROR, VT_BOOL, VT_VARIANT, VT_UNKNOWN, VT_INT = 10, 11, 12, 13, 22
VT_VOID, VT_HRESULT, VT_PTR, VT_USERDEFINED = 24, 25, 26, 29

BASE_IUNKNOWN, BASE_IDISPATCH = -1, -2
SLOTS_IUNKNOWN, SLOTS_IDISPATCH = 3, 7

# IDL name -> (VARTYPE, C++ spelling)
BASIC_TYPES = {
    "BSTR": (VT_BSTR, "BSTR"),
    "long": (VT_I4, "LONG"),
    "LONG": (VT_I4, "LONG"),
    "int": (VT_INT, "INT"),
    "INT": (VT_INT, "INT"),
    "short": (VT_I2, "SHORT"),
    "SHORT": (VT_I2, "SHORT"),
    "VARIANT_BOOL": (VT_BOOL, "VARIANT_BOOL"),
    "DATE": (VT_DATE, "DATE"),
    "double": (VT_R8, "double"),
    "VARIANT": (VT_VARIANT, "VARIANT"),
    "SCODE": (VT_ERROR, "SCODE"),
    "HRESULT": (VT_HRESULT, "HRESULT"),
    "void": (VT_VOID, "void"),
}
# Interfaces that are described by the platform itself: a pointer to one is its VARTYPE.
KNOWN_INTERFACES = {"IUnknown": VT_UNKNOWN, "IDispatch": VT_DISPATCH}


class IdlError(Exception):
    def __init__(self, line, message):
        super().__init__(message)
        self.line = line


# ---- Tokens ----

TOKEN_RE = re.compile(r"""
    (?P<space>[ \t\r\f\v]+)
  | (?P<newline>\n)
  | (?P<linecomment>//[^\n]*)
  | (?P<blockcomment>/\*.*?\*/)
  | (?P<guid>[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})
  | (?P<number>0[xX][0-9A-Fa-f]+|\d+\.\d+|\d+)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<punct>[\[\](){};:,*=\-])
""", re.VERBOSE | re.DOTALL)


class Token:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind, self.text, self.line = kind, text, line

    def __repr__(self):
        return f"{self.kind}:{self.text}"


def tokenize(text):
    tokens, pos, line = [], 0, 1
    while pos < len(text):
        m = TOKEN_RE.match(text, pos)
        if not m:
            if text.startswith("/*", pos):
                raise IdlError(line, "unterminated comment")
            if text[pos] == '"':
                raise IdlError(line, "unterminated string")
            raise IdlError(line, f"unexpected character {text[pos]!r}")
        kind = m.lastgroup
        value = m.group()
        if kind in ("ident", "number", "string", "punct", "guid"):
            tokens.append(Token(kind, value, line))
        line += value.count("\n")
        pos = m.end()
    tokens.append(Token("end", "", line))
    return tokens


def unquote(token):
    body = token.text[1:-1]
    out, i = [], 0
    escapes = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "0": "\0"}
    while i < len(body):
        c = body[i]
        if c == "\\":
            i += 1
            if body[i] not in escapes:
                raise IdlError(token.line, f"unknown escape \\{body[i]} in string")
            out.append(escapes[body[i]])
        else:
            out.append(c)
        i += 1
    return "".join(out)


# ---- Description model ----

class TypeRef:
    """A type as written: a name and a count of '*'."""

    def __init__(self, name, pointers, line):
        self.name, self.pointers, self.line = name, pointers, line


class Param:
    def __init__(self, name, type_, attrs, line):
        self.name, self.type, self.attrs, self.line = name, type_, attrs, line
        self.flags = 0
        self.default = None  # (vt, value)


class Member:
    def __init__(self, name, result, params, attrs, line):
        self.name, self.result, self.params, self.attrs, self.line = name, result, params, attrs, line
        self.memid = None
        self.invkind = INVOKE_FUNC
        self.flags = 0
        self.help = ""
        self.slot = 0


class Entry:
    def __init__(self, kind, name, attrs, line):
        self.kind, self.name, self.attrs, self.line = kind, name, attrs, line
        self.guid = None
        self.help = attr_string(attrs, "helpstring") or ""
        self.flags = 0
        self.index = -1


class Interface(Entry):
    def __init__(self, name, base, members, attrs, line):
        super().__init__(TKIND_INTERFACE, name, attrs, line)
        self.base_name, self.members = base, members
        self.base = BASE_IUNKNOWN


class Enum(Entry):
    def __init__(self, name, values, attrs, line):
        super().__init__(TKIND_ENUM, name, attrs, line)
        self.values = values  # [(name, value)]


class Coclass(Entry):
    def __init__(self, name, interfaces, attrs, line):
        super().__init__(TKIND_COCLASS, name, attrs, line)
        self.interfaces = interfaces  # [(name, attrs, line)]


class Library:
    def __init__(self, name, attrs, line):
        self.name, self.attrs, self.line = name, attrs, line
        self.entries = []
        self.guid = None
        self.major = self.minor = 0
        self.lcid = 0
        self.help = attr_string(attrs, "helpstring") or ""


class Attr:
    def __init__(self, name, args, line):
        self.name, self.args, self.line = name, args, line  # args: list of tokens


def find_attr(attrs, name):
    for a in attrs:
        if a.name == name:
            return a
    return None


def attr_string(attrs, name):
    a = find_attr(attrs, name)
    if a is None:
        return None
    if len(a.args) != 1 or a.args[0].kind != "string":
        raise IdlError(a.line, f"{name} takes one string")
    return unquote(a.args[0])


# ---- Parser ----

class Parser:
    def __init__(self, tokens):
        self.tokens, self.pos = tokens, 0
        self.library = None
        self.outside = []  # entries defined outside the library block

    def peek(self, offset=0):
        return self.tokens[min(self.pos + offset, len(self.tokens) - 1)]

    def next(self):
        t = self.tokens[self.pos]
        if t.kind != "end":
            self.pos += 1
        return t

    def at(self, text):
        t = self.peek()
        return t.kind in ("punct", "ident") and t.text == text

    def expect(self, text):
        t = self.next()
        if t.text != text or t.kind not in ("punct", "ident"):
            raise IdlError(t.line, f"expected '{text}' but found {describe(t)}")
        return t

    def ident(self, what):
        t = self.next()
        if t.kind != "ident":
            raise IdlError(t.line, f"expected {what} but found {describe(t)}")
        return t

    def optional_semicolon(self):
        if self.at(";"):
            self.next()

    def parse_file(self):
        while self.peek().kind != "end":
            attrs = self.parse_attrs()
            t = self.peek()
            if t.kind == "ident" and t.text == "library":
                if self.library is not None:
                    raise IdlError(t.line, "only one library block is supported")
                self.parse_library(attrs)
            elif t.kind == "ident" and t.text == "import":
                raise IdlError(t.line, "import is not supported; describe everything in this file")
            else:
                entry = self.parse_definition(attrs, inside_library=False)
                if entry is not None:
                    self.outside.append(entry)
        if self.library is None:
            raise IdlError(self.peek().line, "the file has no library block")
        return self.library

    def parse_attrs(self):
        attrs = []
        if not self.at("["):
            return attrs
        self.next()
        while True:
            name = self.ident("an attribute name")
            args = []
            if self.at("("):
                self.next()
                depth = 1
                while True:
                    t = self.next()
                    if t.kind == "end":
                        raise IdlError(name.line, f"unterminated argument of {name.text}")
                    if t.text == "(" and t.kind == "punct":
                        depth += 1
                    elif t.text == ")" and t.kind == "punct":
                        depth -= 1
                        if depth == 0:
                            break
                    args.append(t)
            attrs.append(Attr(name.text, args, name.line))
            t = self.next()
            if t.text == "]" and t.kind == "punct":
                return attrs
            if t.text != "," or t.kind != "punct":
                raise IdlError(t.line, f"expected ',' or ']' in attribute list but found {describe(t)}")

    def parse_library(self, attrs):
        start = self.expect("library")
        name = self.ident("the library name")
        lib = Library(name.text, attrs, start.line)
        check_attrs(attrs, {"uuid", "version", "lcid", "helpstring"}, "library")
        lib.guid = attr_guid(attrs, "library " + name.text, start.line)
        lib.major, lib.minor = attr_version(attrs)
        lcid = find_attr(attrs, "lcid")
        lib.lcid = attr_integer(lcid) if lcid else 0
        self.library = lib
        self.expect("{")
        while not self.at("}"):
            if self.peek().kind == "end":
                raise IdlError(start.line, f"library {name.text} is not closed")
            if self.at("importlib"):
                t = self.next()
                self.expect("(")
                s = self.next()
                if s.kind != "string":
                    raise IdlError(s.line, "importlib takes a file name string")
                if unquote(s).lower() != "stdole2.tlb":
                    raise IdlError(s.line, f"only stdole2.tlb can be imported, not {s.text}")
                self.expect(")")
                self.expect(";")
                continue
            inner_attrs = self.parse_attrs()
            entry = self.parse_definition(inner_attrs, inside_library=True)
            if entry is not None:
                lib.entries.append(entry)
        self.expect("}")
        self.optional_semicolon()

    def parse_definition(self, attrs, inside_library):
        t = self.peek()
        if t.kind != "ident":
            raise IdlError(t.line, f"expected a definition but found {describe(t)}")
        if t.text == "interface":
            return self.parse_interface(attrs)
        if t.text == "typedef":
            return self.parse_typedef(attrs)
        if t.text == "coclass":
            if not inside_library:
                raise IdlError(t.line, "a coclass belongs inside the library block")
            return self.parse_coclass(attrs)
        if t.text == "dispinterface":
            raise IdlError(t.line, "dispinterface is not supported; declare a dual interface")
        raise IdlError(t.line, f"unsupported definition '{t.text}'")

    def parse_interface(self, attrs):
        start = self.expect("interface")
        name = self.ident("an interface name")
        if self.at(";"):  # forward declaration
            if attrs:
                raise IdlError(start.line, "a forward declaration takes no attributes")
            self.next()
            return None
        check_attrs(attrs, {"object", "uuid", "dual", "nonextensible", "oleautomation", "helpstring",
                            "pointer_default", "hidden", "restricted"}, "interface")
        base = None
        if self.at(":"):
            self.next()
            base = self.ident("a base interface").text
        else:
            raise IdlError(name.line, f"interface {name.text} needs a base interface")
        self.expect("{")
        members = []
        while not self.at("}"):
            if self.peek().kind == "end":
                raise IdlError(start.line, f"interface {name.text} is not closed")
            members.append(self.parse_member())
        self.expect("}")
        self.optional_semicolon()
        iface = Interface(name.text, base, members, attrs, start.line)
        iface.guid = attr_guid(attrs, "interface " + name.text, start.line)
        if find_attr(attrs, "dual"):
            iface.flags |= TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION
        if find_attr(attrs, "oleautomation"):
            iface.flags |= TYPEFLAG_FOLEAUTOMATION
        if find_attr(attrs, "nonextensible"):
            iface.flags |= TYPEFLAG_FNONEXTENSIBLE
        if find_attr(attrs, "hidden"):
            iface.flags |= TYPEFLAG_FHIDDEN
        if find_attr(attrs, "restricted"):
            iface.flags |= TYPEFLAG_FRESTRICTED
        return iface

    def parse_type(self):
        name = self.ident("a type")
        if name.text in ("const", "unsigned", "signed", "struct", "union", "SAFEARRAY"):
            raise IdlError(name.line, f"type '{name.text}' is not supported")
        pointers = 0
        while self.at("*"):
            self.next()
            pointers += 1
        return TypeRef(name.text, pointers, name.line)

    def parse_member(self):
        attrs = self.parse_attrs()
        check_attrs(attrs, {"id", "propget", "propput", "propputref", "helpstring", "restricted", "hidden"},
                    "member")
        result = self.parse_type()
        name = self.ident("a member name")
        self.expect("(")
        params = []
        if self.at("void") and self.peek(1).text == ")":
            self.next()
        elif not self.at(")"):
            while True:
                params.append(self.parse_param())
                if self.at(","):
                    self.next()
                    continue
                break
        self.expect(")")
        self.expect(";")
        return Member(name.text, result, params, attrs, name.line)

    def parse_param(self):
        attrs = self.parse_attrs()
        check_attrs(attrs, {"in", "out", "retval", "optional", "defaultvalue"}, "parameter")
        type_ = self.parse_type()
        pname = None
        if self.peek().kind == "ident":
            pname = self.next().text
        return Param(pname, type_, attrs, type_.line)

    def parse_typedef(self, attrs):
        if attrs:
            raise IdlError(attrs[0].line, "attributes of a typedef go after the word typedef")
        start = self.expect("typedef")
        attrs = self.parse_attrs()
        check_attrs(attrs, {"helpstring", "uuid", "public", "v1_enum"}, "enum")
        if not self.at("enum"):
            raise IdlError(self.peek().line, "only enumerations can be declared with typedef")
        self.next()
        if self.peek().kind == "ident":
            self.next()  # the tag; the alias names the enumeration
        self.expect("{")
        values, known = [], {}
        next_value = 0
        while not self.at("}"):
            member = self.ident("an enumeration member")
            if member.text in known:
                raise IdlError(member.line, f"enumeration member {member.text} is declared twice")
            value = next_value
            if self.at("="):
                self.next()
                value = self.parse_constant(known)
            check_int32(value, member.line)
            values.append((member.text, value))
            known[member.text] = value
            next_value = value + 1
            if self.at(","):
                self.next()
            elif not self.at("}"):
                raise IdlError(self.peek().line, f"expected ',' or '}}' but found {describe(self.peek())}")
        self.expect("}")
        alias = self.ident("the name of the enumeration")
        self.expect(";")
        entry = Enum(alias.text, values, attrs, start.line)
        if find_attr(attrs, "uuid"):
            entry.guid = attr_guid(attrs, "enum " + alias.text, start.line)
        return entry

    def parse_constant(self, known):
        negative = False
        if self.at("-"):
            self.next()
            negative = True
        t = self.next()
        if t.kind == "number" and "." not in t.text:
            value = int(t.text, 0)
        elif t.kind == "ident" and t.text in known:
            value = known[t.text]
        else:
            raise IdlError(t.line, f"expected an integer constant but found {describe(t)}")
        return -value if negative else value

    def parse_coclass(self, attrs):
        start = self.expect("coclass")
        check_attrs(attrs, {"uuid", "helpstring", "noncreatable", "hidden"}, "coclass")
        name = self.ident("a coclass name")
        self.expect("{")
        interfaces = []
        while not self.at("}"):
            iattrs = self.parse_attrs()
            check_attrs(iattrs, {"default", "source"}, "coclass interface")
            if find_attr(iattrs, "source"):
                raise IdlError(iattrs[0].line, "source interfaces are not supported")
            kw = self.next()
            if kw.text not in ("interface", "dispinterface"):
                raise IdlError(kw.line, f"expected 'interface' but found {describe(kw)}")
            iname = self.ident("an interface name")
            self.expect(";")
            interfaces.append((iname.text, iattrs, iname.line))
        self.expect("}")
        self.optional_semicolon()
        entry = Coclass(name.text, interfaces, attrs, start.line)
        entry.guid = attr_guid(attrs, "coclass " + name.text, start.line)
        if not find_attr(attrs, "noncreatable"):
            entry.flags |= TYPEFLAG_FCANCREATE
        if find_attr(attrs, "hidden"):
            entry.flags |= TYPEFLAG_FHIDDEN
        return entry


def describe(token):
    if token.kind == "end":
        return "the end of the file"
    return f"'{token.text}'"


def check_attrs(attrs, allowed, what):
    seen = set()
    for a in attrs:
        if a.name not in allowed:
            raise IdlError(a.line, f"attribute '{a.name}' is not supported on a {what}")
        if a.name in seen:
            raise IdlError(a.line, f"attribute '{a.name}' is given twice")
        seen.add(a.name)


def attr_guid(attrs, owner, line):
    a = find_attr(attrs, "uuid")
    if a is None:
        raise IdlError(line, f"{owner} needs a uuid attribute")
    if len(a.args) != 1 or a.args[0].kind not in ("guid", "string"):
        raise IdlError(a.line, "uuid takes one identifier such as 12345678-1234-1234-1234-123456789ABC")
    text = unquote(a.args[0]) if a.args[0].kind == "string" else a.args[0].text
    try:
        return uuid.UUID(text)
    except ValueError:
        raise IdlError(a.line, f"'{text}' is not a valid uuid") from None


def attr_version(attrs):
    a = find_attr(attrs, "version")
    if a is None:
        return 0, 0
    text = "".join(t.text for t in a.args)
    m = re.fullmatch(r"(\d+)(?:\.(\d+))?", text)
    if not m:
        raise IdlError(a.line, f"version must read major.minor, not '{text}'")
    major, minor = int(m.group(1)), int(m.group(2) or 0)
    if major > 0xFFFF or minor > 0xFFFF:
        raise IdlError(a.line, "version numbers must fit 16 bits")
    return major, minor


def attr_integer(a):
    tokens = a.args
    negative = False
    if tokens and tokens[0].text == "-" and tokens[0].kind == "punct":
        negative, tokens = True, tokens[1:]
    if len(tokens) != 1 or tokens[0].kind != "number" or "." in tokens[0].text:
        raise IdlError(a.line, f"{a.name} takes one integer")
    value = int(tokens[0].text, 0)
    return -value if negative else value


def check_int32(value, line):
    if not -0x80000000 <= value <= 0xFFFFFFFF:
        raise IdlError(line, f"{value} does not fit 32 bits")


def to_int32(value):
    value &= 0xFFFFFFFF
    return value - 0x100000000 if value >= 0x80000000 else value


# ---- Resolution ----

class Compiled:
    def __init__(self, library):
        self.library = library
        self.by_name = {}


def resolve(library, outside):
    entries = outside + library.entries
    library.entries = entries
    compiled = Compiled(library)
    for i, e in enumerate(entries):
        if e.name in compiled.by_name or e.name in KNOWN_INTERFACES or e.name in BASIC_TYPES:
            raise IdlError(e.line, f"'{e.name}' is declared twice")
        compiled.by_name[e.name] = e
        e.index = i
    guids = {library.guid: "library " + library.name}
    for e in entries:
        if e.guid is None:
            continue
        if e.guid in guids:
            raise IdlError(e.line, f"{e.name} uses the uuid of {guids[e.guid]}")
        guids[e.guid] = e.name
    for e in entries:
        if isinstance(e, Interface):
            resolve_base(compiled, e)
    for e in entries:
        if isinstance(e, Interface):
            resolve_members(compiled, e)
        elif isinstance(e, Coclass):
            resolve_coclass(compiled, e)
    return compiled


def resolve_base(compiled, iface):
    if iface.base_name == "IUnknown":
        iface.base = BASE_IUNKNOWN
    elif iface.base_name == "IDispatch":
        iface.base = BASE_IDISPATCH
    else:
        base = compiled.by_name.get(iface.base_name)
        if not isinstance(base, Interface):
            raise IdlError(iface.line, f"base interface '{iface.base_name}' of {iface.name} is not declared")
        iface.base = base.index
    # Catch cycles before anything walks the chain.
    seen, e = set(), iface
    while e.base >= 0:
        if e.name in seen:
            raise IdlError(iface.line, f"interface {iface.name} derives from itself")
        seen.add(e.name)
        e = compiled.library.entries[e.base]


def base_chain(compiled, iface):
    """(first slot of own members, depth counting IUnknown as 0, whether it is a dispatch interface)."""
    own_before, depth, e = 0, 0, iface
    while e.base >= 0:
        e = compiled.library.entries[e.base]
        own_before += len(e.members)
        depth += 1
    if e.base == BASE_IDISPATCH:
        return SLOTS_IDISPATCH + own_before, depth + 2, True
    return SLOTS_IUNKNOWN + own_before, depth + 1, False


def is_dispatch_interface(compiled, iface):
    return base_chain(compiled, iface)[2]


def typedesc(compiled, tref, what):
    """The type as a nested tuple: (VT_PTR, inner) | (VT_USERDEFINED, index) | (vt,)."""
    if tref.name in KNOWN_INTERFACES:
        if tref.pointers == 0:
            raise IdlError(tref.line, f"{what}: {tref.name} is passed by pointer")
        desc = (KNOWN_INTERFACES[tref.name],)
        pointers = tref.pointers - 1
    elif tref.name in BASIC_TYPES:
        vt = BASIC_TYPES[tref.name][0]
        if vt in (VT_HRESULT, VT_VOID):
            raise IdlError(tref.line, f"{what}: {tref.name} is not a parameter type")
        desc, pointers = (vt,), tref.pointers
    else:
        target = compiled.by_name.get(tref.name)
        if target is None:
            raise IdlError(tref.line, f"{what}: unknown type '{tref.name}'")
        if isinstance(target, Interface):
            if tref.pointers == 0:
                raise IdlError(tref.line, f"{what}: interface {tref.name} is passed by pointer")
        elif not isinstance(target, Enum):
            raise IdlError(tref.line, f"{what}: '{tref.name}' is not a type")
        desc, pointers = (VT_USERDEFINED, target.index), tref.pointers
    for _ in range(pointers):
        desc = (VT_PTR, desc)
    return desc


def resolve_members(compiled, iface):
    first_slot, depth, dispatch = base_chain(compiled, iface)
    own_ids = {}
    inherited = {}
    e = iface
    while e.base >= 0:
        e = compiled.library.entries[e.base]
        for m in e.members:
            if m.memid is not None:
                inherited.setdefault((m.memid, m.invkind), m.name)
    for index, m in enumerate(iface.members):
        where = f"{iface.name}.{m.name}"
        if m.result.name != "HRESULT" or m.result.pointers:
            raise IdlError(m.line, f"{where} must return HRESULT")
        kinds = [k for k in ("propget", "propput", "propputref") if find_attr(m.attrs, k)]
        if len(kinds) > 1:
            raise IdlError(m.line, f"{where} is marked {' and '.join(kinds)}")
        m.invkind = {"propget": INVOKE_PROPERTYGET, "propput": INVOKE_PROPERTYPUT,
                     "propputref": INVOKE_PROPERTYPUTREF}.get(kinds[0] if kinds else "", INVOKE_FUNC)
        id_attr = find_attr(m.attrs, "id")
        if id_attr is not None:
            value = attr_integer(id_attr)
            check_int32(value, id_attr.line)
            m.memid = to_int32(value)
        else:
            # Numbered as the platform's compiler numbers them: level of the interface
            # in its chain and the member's index within it.
            m.memid = to_int32(0x60000000 | (depth << 16) | index)
        m.help = attr_string(m.attrs, "helpstring") or ""
        if find_attr(m.attrs, "restricted"):
            m.flags |= FUNCFLAG_FRESTRICTED
        if find_attr(m.attrs, "hidden"):
            m.flags |= FUNCFLAG_FHIDDEN
        m.slot = first_slot + index
        key = (m.memid, m.invkind)
        if key in own_ids or key in inherited:
            raise IdlError(m.line, f"{where} reuses id {m.memid:#x} of {own_ids.get(key) or inherited.get(key)}")
        for (memid, _), other in list(own_ids.items()) + list(inherited.items()):
            if memid == m.memid and other != m.name:
                raise IdlError(m.line, f"{where} reuses id {m.memid:#x} of {other}")
        own_ids[key] = m.name
        resolve_params(compiled, iface, m, dispatch)


def resolve_params(compiled, iface, m, dispatch):
    where = f"{iface.name}.{m.name}"
    names = set()
    for i, p in enumerate(m.params):
        p.desc = typedesc(compiled, p.type, where)
        if find_attr(p.attrs, "in"):
            p.flags |= PARAMFLAG_FIN
        if find_attr(p.attrs, "out"):
            p.flags |= PARAMFLAG_FOUT
        if find_attr(p.attrs, "retval"):
            p.flags |= PARAMFLAG_FRETVAL
            if not find_attr(p.attrs, "out"):
                raise IdlError(p.line, f"{where}: a retval parameter is also [out]")
            if i != len(m.params) - 1:
                raise IdlError(p.line, f"{where}: the retval parameter must be the last")
        if p.flags & PARAMFLAG_FOUT and p.desc[0] != VT_PTR:
            raise IdlError(p.line, f"{where}: an [out] parameter must be a pointer")
        if find_attr(p.attrs, "optional"):
            p.flags |= PARAMFLAG_FOPT
        default = find_attr(p.attrs, "defaultvalue")
        if default is not None:
            if p.flags & PARAMFLAG_FOUT:
                raise IdlError(default.line, f"{where}: an [out] parameter has no default")
            p.flags |= PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT
            if len(default.args) == 1 and default.args[0].kind == "string":
                p.default = (VT_BSTR, unquote(default.args[0]))
            else:
                value = attr_integer(default)
                check_int32(value, default.line)
                p.default = (VT_I4, to_int32(value))
        if p.name is None:
            if m.invkind in (INVOKE_PROPERTYPUT, INVOKE_PROPERTYPUTREF) and len(m.params) == 1:
                p.name = "newVal"
            else:
                raise IdlError(p.line, f"{where}: parameter {i + 1} needs a name")
        if p.name in names:
            raise IdlError(p.line, f"{where}: parameter {p.name} is declared twice")
        names.add(p.name)
    if m.invkind == INVOKE_PROPERTYGET:
        if not m.params or not m.params[-1].flags & PARAMFLAG_FRETVAL:
            raise IdlError(m.line, f"{where}: a propget ends with an [out, retval] parameter")
    if m.invkind in (INVOKE_PROPERTYPUT, INVOKE_PROPERTYPUTREF):
        if not m.params or any(p.flags & PARAMFLAG_FOUT for p in m.params):
            raise IdlError(m.line, f"{where}: a propput takes [in] parameters only")
    if dispatch:
        for p in m.params:
            if not automation_type(p.desc, compiled, p.flags & PARAMFLAG_FOUT):
                raise IdlError(p.line, f"{where}: type of {p.name} cannot be passed through dispatch")


def automation_type(desc, compiled, out):
    if out:
        if desc[0] != VT_PTR:
            return False
        desc = desc[1]
    if desc[0] == VT_PTR:
        return desc[1][0] == VT_USERDEFINED and isinstance(compiled.library.entries[desc[1][1]], Interface)
    if desc[0] == VT_USERDEFINED:
        return isinstance(compiled.library.entries[desc[1]], Enum)
    return desc[0] in (VT_I2, VT_I4, VT_INT, VT_R8, VT_DATE, VT_BSTR, VT_BOOL, VT_VARIANT, VT_UNKNOWN,
                       VT_DISPATCH, VT_ERROR)


def resolve_coclass(compiled, coclass):
    if not coclass.interfaces:
        raise IdlError(coclass.line, f"coclass {coclass.name} names no interface")
    resolved, defaults = [], 0
    for name, attrs, line in coclass.interfaces:
        target = compiled.by_name.get(name)
        if not isinstance(target, Interface):
            raise IdlError(line, f"coclass {coclass.name}: interface '{name}' is not declared")
        flags = IMPLTYPEFLAG_FDEFAULT if find_attr(attrs, "default") else 0
        defaults += bool(flags)
        resolved.append((target.index, flags))
    if defaults > 1:
        raise IdlError(coclass.line, f"coclass {coclass.name} has more than one default interface")
    if defaults == 0:
        index, _ = resolved[0]
        resolved[0] = (index, IMPLTYPEFLAG_FDEFAULT)
    coclass.resolved = resolved


# ---- Type library writer ----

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


# ---- Header writer ----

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
            lines.append(f"    virtual HRESULT STDMETHODCALLTYPE {prefix}{m.name}({params}) = 0;")
        lines.append("};")
        lines.append("")
    return "\n".join(lines).rstrip("\n") + "\n"


def write_if_changed(path, data):
    """Leaves an unchanged output alone so that its dependants are not rebuilt."""
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    import os
    directory = os.path.dirname(path)
    if directory:
        os.makedirs(directory, exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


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
    import os
    if args.header:
        write_if_changed(args.header, write_header(compiled, os.path.basename(args.idl)).encode("utf-8"))
    if args.tlb:
        write_if_changed(args.tlb, write_tlb(compiled))
    return 0


if __name__ == "__main__":
    sys.exit(main())
