#!/usr/bin/env python3
"""The layer check against small trees: what it lets through and what it stops."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402


def layer(paths, uses=()):
    return {"paths": list(paths), "uses": list(uses)}


# A small house in the build's form: floors, a floor with rooms, module layers, tools.
DECLARED = {
    "platform": layer([], ["base", "registry", "com", "crypt"]),
    "base": layer(["platform/base"]),
    "registry": layer(["platform/registry"], ["base"]),
    "com": layer(["platform/com"], ["registry"]),
    "crypt_common": layer(["platform/crypt/errors", "platform/crypt/internal"], ["base"]),
    "crypt_certificate": layer(["platform/crypt/certificate"], ["crypt_common"]),
    "crypt_store": layer(["platform/crypt/store", "platform/crypt/handles"], ["crypt_certificate", "com"]),
    "crypt_provider": layer(["platform/crypt/provider"], ["crypt_store"]),
    "crypt_message": layer(["platform/crypt/message"], ["crypt_provider"]),
    "crypt_chain": layer(["platform/crypt/chain"], ["crypt_store"]),
    "crypt": layer(["platform/crypt"], ["crypt_message", "crypt_chain"]),
    "foundation": layer(["src/foundation"], ["platform"]),
    "runtime": layer(["src/runtime"], ["foundation"]),
    "control": layer(["src/control"], ["runtime"]),
    "host": layer(["host"], ["platform", "src/runtime/LumenaZem.h"]),
    "tools": layer(["tools"], ["platform"]),
}


def problems_in(files, declared=DECLARED):
    with tempfile.TemporaryDirectory(prefix="layers-") as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        return check_layers.check(root, declared)


def inc(path):
    return f'#include "{path}"\n'


# Files every case may include.
BASE = {
    "platform/base/types.h": "",
    "platform/registry/registry.h": "",
    "platform/com/variant.h": "",
    "platform/crypt/crypt.h": "",
    "platform/crypt/errors.h": "",
    "platform/crypt/handles.h": "",
    "platform/crypt/internal/call_results.h": "",
    "platform/crypt/certificate/certificate_context.h": "",
    "platform/crypt/store/store.h": "",
    "platform/crypt/store/internal/backend.h": "",
    "platform/crypt/provider/internal/objects.h": "",
    "platform/crypt/message/message.h": "",
    "src/foundation/hex.h": "",
    "src/runtime/module_state.h": "",
    "src/control/control.h": "",
    "tools/lzcert/certificate_file.h": "",
}

CASES = [
    # (what, extra files, the problems expected: (file:line, words in the message))
    ("down the platform floors", {"platform/com/x.cpp": inc("platform/registry/registry.h") + inc("platform/base/types.h")}, []),
    ("up the platform floors", {"platform/registry/hive.cpp": inc("platform/crypt/crypt.h")},
     [("platform/registry/hive.cpp:1", "registry may not include platform/crypt/crypt.h")]),
    ("platform reaching into the module", {"platform/com/x.cpp": inc("src/foundation/hex.h")},
     [("platform/com/x.cpp:1", "may not include src/foundation/hex.h")]),
    ("the module down to the platform", {"src/control/c.cpp": inc("src/runtime/module_state.h") + inc("platform/crypt/crypt.h")}, []),
    ("the module upward", {"src/foundation/f.cpp": "\n" + inc("src/control/control.h")},
     [("src/foundation/f.cpp:2", "foundation may not include src/control/control.h")]),
    ("a file beside it", {"tools/lzcert/main.cpp": inc("certificate_file.h")}, []),
    ("the host and the interface header", {"host/h.cpp": inc("runtime/LumenaZem.h") + inc("platform/com/variant.h")}, []),
    ("the host and the module's code", {"host/h.cpp": inc("src/runtime/module_state.h")},
     [("host/h.cpp:1", "host may not include src/runtime/module_state.h")]),
    ("a tool and the module", {"tools/lzcert/main.cpp": inc("src/foundation/hex.h")},
     [("tools/lzcert/main.cpp:1", "tools may not include")]),
    ("no such file", {"src/control/c.cpp": inc("src/control/missing.h")},
     [("src/control/c.cpp:1", "no file of the tree")]),
    ("system headers are not layers", {"src/foundation/f.cpp": "#include <openssl/evp.h>\n"}, []),
    # The rooms of a floor.
    ("a room down its floor's rooms and the floors below",
     {"platform/crypt/message/m.cpp": inc("platform/crypt/store/store.h") + inc("platform/crypt/errors.h")
      + inc("platform/com/variant.h") + inc("platform/crypt/handles.h")}, []),
    ("a room up to another", {"platform/crypt/store/s.cpp": "\n\n" + inc("platform/crypt/message/message.h")},
     [("platform/crypt/store/s.cpp:3", "crypt_store may not include platform/crypt/message/message.h")]),
    ("a room and its sibling", {"platform/crypt/chain/c.cpp": inc("platform/crypt/message/message.h")},
     [("platform/crypt/chain/c.cpp:1", "crypt_chain may not include")]),
    ("the ground up to a room", {"platform/crypt/internal/x.h": inc("platform/crypt/certificate/certificate_context.h")},
     [("platform/crypt/internal/x.h:1", "crypt_common may not include")]),
    ("a room's own internal/, also from a folder inside it",
     {"platform/crypt/store/s.cpp": inc("platform/crypt/store/internal/backend.h"),
      "platform/crypt/provider/token/t.cpp": inc("../internal/objects.h")}, []),
    ("the floor's internal/ from any room", {"platform/crypt/chain/c.cpp": inc("platform/crypt/internal/call_results.h")}, []),
    ("another room's internal/, even from above", {"platform/crypt/message/m.cpp": inc("platform/crypt/provider/internal/objects.h")},
     [("platform/crypt/message/m.cpp:1", "internal to platform/crypt/provider/")]),
    ("a floor's internal/ from the floor above", {"platform/com/x.cpp": inc("platform/crypt/store/internal/backend.h")},
     [("platform/com/x.cpp:1", "internal to platform/crypt/store/")]),
    ("the module and a room's internal/", {"src/control/c.cpp": inc("platform/crypt/store/internal/backend.h")},
     [("src/control/c.cpp:1", "internal to platform/crypt/store/")]),
    ("a file of no layer", {"platform/ui/dialog.cpp": ""},
     [("platform/ui/dialog.cpp", "in no layer")]),
]


class LayerCheck(unittest.TestCase):
    def test_cases(self):
        for what, files, expected in CASES:
            with self.subTest(what):
                problems = problems_in({**BASE, **files})
                self.assertEqual(len(problems), len(expected), problems)
                for problem, (where, words) in zip(sorted(problems), sorted(expected)):
                    self.assertTrue(problem.startswith((where + ":", where + " ")), problem)
                    self.assertIn(words, problem)

    def test_declaration(self):
        cases = [
            ("two rooms using each other", {"crypt_certificate": layer(["platform/crypt/certificate"], ["crypt_store"])},
             ["crypt_certificate and crypt_store use each other"]),
            ("a use of nothing declared", {"tools": layer(["tools"], ["platfrom"])},
             ["tools uses platfrom, which is declared nowhere"]),
        ]
        for what, changed, expected in cases:
            with self.subTest(what):
                problems = problems_in(BASE, {**DECLARED, **changed})
                for words in expected:
                    self.assertTrue(any(words in problem for problem in problems), problems)


if __name__ == "__main__":
    unittest.main()
