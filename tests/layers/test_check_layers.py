#!/usr/bin/env python3
"""check_layers.py on two small trees laid out like the library, with the
repository's own layer order: a clean one passes, one with an upward and a
sideways include fails and names each (file, line, both layers)."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_layers.py")

# Every include an allowed kind: own folder, relative, a layer below, the
# public header, a system header.
CLEAN = {
    "include/quarn_dll.h": "",
    "platform/platform.h": "#include <cstdint>\n",
    "platform/posix/last_error.h": "",
    "platform/posix/sockets.cpp": '#include "platform/platform.h"\n#include "last_error.h"\n',
    "frames/frame_codec.h": '#include "quarn_dll.h"\n#include "platform/platform.h"\n',
    "filter/address_filter.cpp": '#include "filter/address_filter.h"\n#include "frames/frame_codec.h"\n',
    "filter/address_filter.h": "",
    "users/user_table.cpp": '#include "frames/frame_codec.h"\n',
    "params/param_store.h": '#  include "platform/platform.h"\n',
    "tcp/workers.cpp": '#include "../frames/frame_codec.h"\n#include <server/settings.h>\n',
    "server/settings.h": "",
    "server/service.cpp": "".join(f'#include "{h}"\n' for h in (
        "server/settings.h", "params/param_store.h", "filter/address_filter.h",
        "frames/frame_codec.h", "platform/platform.h")),
}

# One upward include (line 3) and one sideways (line 2).
UPWARD = dict(CLEAN)
UPWARD["frames/frame_codec.cpp"] = '#include "frames/frame_codec.h"\n// the mode\n#include "server/settings.h"\n'
UPWARD["users/user_table.cpp"] = '#include "frames/frame_codec.h"\n#include "params/param_store.h"\n'


def run_on(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, "--root", root],
                              capture_output=True, text=True, check=False)
    return done.returncode, done.stdout.splitlines()


class CheckLayers(unittest.TestCase):
    def test_a_clean_tree_passes(self):
        code, lines = run_on(CLEAN)
        self.assertEqual(code, 0, lines)
        self.assertEqual(len(lines), 1, lines)  # the count line alone

    def test_an_upward_and_a_sideways_include_fail_each_named(self):
        code, lines = run_on(UPWARD)
        self.assertEqual(code, 1, lines)
        self.assertEqual(lines[:-1], [
            'frames/frame_codec.cpp:3: frames includes server, a layer above it ("server/settings.h")',
            'users/user_table.cpp:2: users includes params, a layer beside it ("params/param_store.h")',
        ])

    def test_a_missing_layer_folder_is_an_error_not_a_pass(self):
        files = {k: v for k, v in CLEAN.items() if not k.startswith("tcp/")}
        code, _ = run_on(files)
        self.assertNotEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
