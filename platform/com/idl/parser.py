"""Reads the tokens of a description into the model: one library block, interfaces,
typedef'd enums and coclasses; anything else is refused with its line."""

import re
import uuid

from lexer import IdlError, unquote
from model import (Attr, Coclass, Enum, Interface, Library, Member, Param, TypeRef, TYPEFLAG_FCANCREATE,
                   TYPEFLAG_FDUAL, TYPEFLAG_FHIDDEN, TYPEFLAG_FNONEXTENSIBLE, TYPEFLAG_FOLEAUTOMATION,
                   TYPEFLAG_FRESTRICTED, attr_integer, check_int32, find_attr)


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
