"""Completes the parsed model: entry indices, bases, slots and member ids, type
descriptions, parameter flags and defaults, coclass interfaces; refuses what the
platform's dispatch cannot call."""

from lexer import IdlError, unquote
from model import (BASE_IDISPATCH, BASE_IUNKNOWN, BASIC_TYPES, FUNCFLAG_FHIDDEN, FUNCFLAG_FRESTRICTED,
                   IMPLTYPEFLAG_FDEFAULT, INVOKE_FUNC, INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT, INVOKE_PROPERTYPUTREF,
                   KNOWN_INTERFACES, PARAMFLAG_FHASDEFAULT, PARAMFLAG_FIN, PARAMFLAG_FOPT, PARAMFLAG_FOUT,
                   PARAMFLAG_FRETVAL, SLOTS_IDISPATCH, SLOTS_IUNKNOWN, VT_BOOL, VT_BSTR, VT_DATE, VT_DISPATCH,
                   VT_ERROR, VT_HRESULT, VT_I2, VT_I4, VT_INT, VT_PTR, VT_R8, VT_UNKNOWN, VT_USERDEFINED, VT_VARIANT,
                   VT_VOID, Coclass, Enum, Interface, attr_integer, attr_string, check_int32, find_attr, to_int32)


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
