"""Writes the tables of the C++ header that code would otherwise keep by hand: the
identifier of each interface as lz::IidOf<I>, and the library's coclasses with their
count, in the order of the description."""

from model import Coclass, Interface


def iid_traits(compiled):
    interfaces = [e for e in compiled.library.entries if isinstance(e, Interface)]
    if not interfaces:
        return []
    lines = ["namespace lz {"]
    for e in interfaces:
        lines.append(f"template <> struct IidOf<::{e.name}> {{ static constexpr const IID& value = IID_{e.name}; }};")
    lines += ["} // namespace lz", ""]
    return lines


def coclass_table(compiled):
    """The coclasses in a namespace named after the library, so that two libraries'
    headers can meet in one translation unit."""
    lib = compiled.library
    coclasses = [e for e in lib.entries if isinstance(e, Coclass)]
    lines = [
        f"// The coclasses of {lib.name}, in the order of the description.",
        f"namespace {lib.name} {{",
        f"inline constexpr std::size_t kCoclassCount = {len(coclasses)};",
    ]
    if coclasses:
        lines.append("inline constexpr std::array<lz::CoclassInfo, kCoclassCount> kCoclasses = {{")
        for e in coclasses:
            lines.append(f'    {{"{e.name}", &CLSID_{e.name}}},')
        lines.append("}};")
    else:
        lines.append("inline constexpr std::array<lz::CoclassInfo, kCoclassCount> kCoclasses = {};")
    lines += [f"}} // namespace {lib.name}", ""]
    return lines
