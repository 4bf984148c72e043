"""What a description declares: the library and its entries, as the parser reads them
and the resolver completes them, with the type library's numbering of kinds and flags."""

from lexer import IdlError, unquote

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
