#!/usr/bin/env python3
"""The layer check against small trees: what it lets through and what it stops."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402


# The exceptions of the cases: one include allowed across the layers.
EXCEPTIONS = [("src/runtime/module_state.cpp", "src/server/class_table.h")]


def problems_in(files):
    with tempfile.TemporaryDirectory(prefix="layers-") as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        return check_layers.check(root, EXCEPTIONS)


def inc(path):
    return f'#include "{path}"\n'


# Files every case may include.
BASE = {
    "platform/base/types.h": "",
    "platform/registry/registry.h": "",
    "platform/com/variant.h": "",
    "platform/crypt/crypt.h": "",
    "src/foundation/hex.h": "",
    "src/runtime/module_state.h": "",
    "src/control/control.h": "",
    "src/server/class_table.h": "",
    "tools/lzcert/certificate_file.h": "",
    "src/runtime/module_state.cpp": inc("src/server/class_table.h"),  # the exception, in use
}

CASES = [
    # (what, extra files, the problems expected: (file:line, words in the message))
    ("down the platform floors", {"platform/crypt/store.cpp": inc("platform/com/variant.h") + inc("platform/base/types.h")}, []),
    ("up the platform floors", {"platform/registry/hive.cpp": inc("platform/crypt/crypt.h")},
     [("platform/registry/hive.cpp:1", "platform/registry may not include platform/crypt/crypt.h")]),
    ("platform reaching into the module", {"platform/com/x.cpp": inc("src/foundation/hex.h")},
     [("platform/com/x.cpp:1", "may not include src/foundation/hex.h")]),
    ("the module down to the platform", {"src/control/c.cpp": inc("src/runtime/module_state.h") + inc("platform/crypt/crypt.h")}, []),
    ("the module upward", {"src/foundation/f.cpp": "\n" + inc("src/control/control.h")},
     [("src/foundation/f.cpp:2", "src/foundation may not include src/control/control.h")]),
    ("the listed exception", {}, []),
    ("an exception no longer needed", {"src/runtime/module_state.cpp": inc("src/runtime/module_state.h")},
     [("exception (src/runtime/module_state.cpp, src/server/class_table.h)", "remove it")]),
    ("a file beside it", {"tools/lzcert/main.cpp": inc("certificate_file.h")}, []),
    ("the host and the interface header", {"host/h.cpp": inc("runtime/LumenaZem.h") + inc("platform/com/variant.h")}, []),
    ("the host and the module's code", {"host/h.cpp": inc("src/runtime/module_state.h")},
     [("host/h.cpp:1", "host may not include src/runtime/module_state.h")]),
    ("a tool and the module", {"tools/lzcert/main.cpp": inc("src/foundation/hex.h")},
     [("tools/lzcert/main.cpp:1", "tools may not include")]),
    ("no such file", {"src/control/c.cpp": inc("src/control/missing.h")},
     [("src/control/c.cpp:1", "no file of the tree")]),
    ("the code page above the registry", {"platform/codepage/codepage.cpp": inc("platform/registry/registry.h")}, []),
    ("the rest of process under the registry", {"platform/process/module.cpp": inc("platform/registry/registry.h")},
     [("platform/process/module.cpp:1", "platform/process may not include platform/registry/registry.h")]),
    ("system headers are not layers", {"src/foundation/f.cpp": "#include <openssl/evp.h>\n"}, []),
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


if __name__ == "__main__":
    unittest.main()
