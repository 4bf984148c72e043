#!/usr/bin/env python3
"""What the interface description compiler refuses, and the shape of its header."""

import os
import subprocess
import sys
import tempfile
import unittest

IDLC = os.environ.get("IDLC") or os.path.join(os.path.dirname(__file__), "../../../platform/com/idl/idlc.py")

LIBRARY = """[uuid(11111111-2222-3333-4444-555555555555), version(1.0)]
library L
{{
    importlib("stdole2.tlb");
{body}
}};
"""

INTERFACE = """    [object, uuid(21111111-2222-3333-4444-555555555555), dual]
    interface IA : IDispatch
    {{
{members}
    }};
"""


def compile_text(text):
    with tempfile.TemporaryDirectory() as directory:
        idl = os.path.join(directory, "t.idl")
        header = os.path.join(directory, "t.h")
        with open(idl, "w") as f:
            f.write(text)
        run = subprocess.run([sys.executable, IDLC, "--header", header, "--tlb", os.path.join(directory, "t.tlb"), idl],
                             capture_output=True, text=True)
        produced = None
        if os.path.exists(header):
            with open(header) as f:
                produced = f.read()
        return run.returncode, run.stderr.replace(idl, "t.idl"), produced


def with_members(members):
    return LIBRARY.format(body=INTERFACE.format(members=members))


class Refusals(unittest.TestCase):
    # (text, line, part of the message); members start on line 8.
    CASES = [
        ("import \"x.idl\";\n", 1, "import is not supported"),
        (LIBRARY.format(body="    struct S { long a; };"), 5, "unsupported definition 'struct'"),
        (with_members("        [id(1), propget] HRESULT A([out] long* v);"), 8, "ends with an [out, retval]"),
        (with_members("        [id(1)] long A();"), 8, "must return HRESULT"),
        (with_members("        [id(1)] HRESULT A([in] Missing v);"), 8, "unknown type 'Missing'"),
        (with_members("        [id(1)] HRESULT A();\n        [id(1)] HRESULT B();"), 9, "reuses id 0x1 of A"),
        (with_members("        [id(1), bogus] HRESULT A();"), 8, "attribute 'bogus' is not supported"),
        (with_members("        [id(1)] HRESULT A([out, retval] long* r, [in] long a);"), 8, "must be the last"),
        (with_members("        [id(1)] HRESULT A([in] long, [in] long b);"), 8, "parameter 1 needs a name"),
        (with_members("        [id(1)] HRESULT A([in] long a"), 9, "expected ')'"),
        (with_members("        [id(1)] HRESULT A(); /* open"), 8, "unterminated comment"),
        (LIBRARY.format(body="    interface IB : IC { };"), 5, "needs a uuid"),
        (LIBRARY.format(body="    [uuid(31111111-2222-3333-4444-555555555555)] interface IB : IC { };"), 5,
         "base interface 'IC' of IB is not declared"),
        (LIBRARY.format(body="    [uuid(11111111-2222-3333-4444-555555555555)] coclass C { interface IA; };"), 5,
         "uses the uuid of library L"),
        ("interface X;\n", 2, "no library block"),
    ]

    def test_refusals_name_the_line(self):
        for text, line, message in self.CASES:
            with self.subTest(message=message):
                code, stderr, header = compile_text(text)
                self.assertEqual(code, 1, stderr)
                self.assertIn(f"t.idl:{line}: error: ", stderr)
                self.assertIn(message, stderr)
                self.assertIsNone(header)


class Header(unittest.TestCase):
    def test_header_shape(self):
        text = LIBRARY.format(body="""
    typedef enum { E_ONE = 1, E_TWO, E_MINUS = -0x10 } E;
    [object, uuid(41111111-2222-3333-4444-555555555555), dual]
    interface IDerived : IBase
    {
        HRESULT Own([in] E e, [in, optional, defaultvalue(-3)] long n, [out, retval] IBase** r);
    };
    [object, uuid(51111111-2222-3333-4444-555555555555), dual]
    interface IBase : IDispatch
    {
        [propget, id(0x10)] HRESULT Value([out, retval] VARIANT* v);
        [propput, id(0x10)] HRESULT Value([in] VARIANT);
        HRESULT Take([in] IUnknown* any, [in] VARIANT_BOOL b, [in] DATE d, [in] int i, [in] BSTR s);
    };
    [uuid(61111111-2222-3333-4444-555555555555)]
    coclass Second { interface IBase; };
    [uuid(71111111-2222-3333-4444-555555555555), noncreatable]
    coclass First { interface IDerived; };
""")
        code, stderr, header = compile_text(text)
        self.assertEqual(code, 0, stderr)
        expected_in_order = [
            '#include "platform/com/interfaces.h"',
            "enum E : LONG {\n    E_ONE = 1,\n    E_TWO = 2,\n    E_MINUS = -16,\n};",
            'inline constexpr GUID LIBID_L = MakeGuid("11111111-2222-3333-4444-555555555555");',
            'inline constexpr IID IID_IDerived = MakeGuid("41111111-2222-3333-4444-555555555555");',
            "struct IDerived;\nstruct IBase;",
            # A base comes before what derives from it, whatever the order of the file.
            "struct IBase : IDispatch {\n"
            "    virtual HRESULT STDMETHODCALLTYPE get_Value(VARIANT* v) noexcept = 0;\n"
            "    virtual HRESULT STDMETHODCALLTYPE put_Value(VARIANT newVal) noexcept = 0;\n"
            "    virtual HRESULT STDMETHODCALLTYPE Take(IUnknown* any, VARIANT_BOOL b, DATE d, INT i, BSTR s)"
            " noexcept = 0;\n"
            "};",
            "struct IDerived : IBase {\n"
            "    virtual HRESULT STDMETHODCALLTYPE Own(E e, LONG n, IBase** r) noexcept = 0;\n"
            "};",
            # Every interface's identifier as a trait, and the coclasses in the order of the file.
            "namespace lz {\n"
            "template <> struct IidOf<::IDerived> { static constexpr const IID& value = IID_IDerived; };\n"
            "template <> struct IidOf<::IBase> { static constexpr const IID& value = IID_IBase; };\n"
            "} // namespace lz",
            "namespace L {\n"
            "inline constexpr std::size_t kCoclassCount = 2;\n"
            "inline constexpr std::array<lz::CoclassInfo, kCoclassCount> kCoclasses = {{\n"
            '    {"Second", &CLSID_Second},\n'
            '    {"First", &CLSID_First},\n'
            "}};\n"
            "} // namespace L",
        ]
        position = 0
        for part in expected_in_order:
            found = header.find(part, position)
            self.assertGreaterEqual(found, 0, f"missing or out of order:\n{part}\n--- in ---\n{header}")
            position = found + len(part)

    def test_library_without_coclasses_has_an_empty_table(self):
        code, stderr, header = compile_text(LIBRARY.format(body=""))
        self.assertEqual(code, 0, stderr)
        self.assertNotIn("IidOf", header)
        self.assertIn("namespace L {\n"
                      "inline constexpr std::size_t kCoclassCount = 0;\n"
                      "inline constexpr std::array<lz::CoclassInfo, kCoclassCount> kCoclasses = {};\n"
                      "} // namespace L", header)


if __name__ == "__main__":
    unittest.main()
