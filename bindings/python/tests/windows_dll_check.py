"""The binding's Windows side against a built quarn_dll.dll, where no Windows
Python runs: the names it declares for Windows against the DLL's export
table, and the loader's choice of the DLL by the process's size.

Run by the Windows presets with QUARN_WINDOWS_DLL set to the DLL:
    python3 -m unittest tests.windows_dll_check
"""

from __future__ import annotations

import os
import shutil
import struct
import tempfile
import unittest
from typing import List

from quarn_dll import _loader, native


def export_names(path: str) -> List[str]:
    """The names in a PE file's export table."""
    with open(path, "rb") as f:
        image = f.read()
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path} is no PE file")
    sections, optional_size = struct.unpack_from("<2xH12xH", image, pe + 4)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", image, optional)
    directories = optional + (96 if magic == 0x10B else 112)  # PE32 or PE32+
    export_rva, _ = struct.unpack_from("<II", image, directories)

    def offset(rva: int) -> int:
        table = optional + optional_size
        for i in range(sections):
            size, address, _, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
            if address <= rva < address + size:
                return rva - address + raw
        raise ValueError(f"RVA {rva:#x} in no section")

    directory = offset(export_rva)
    count, names_rva = struct.unpack_from("<I4xI", image, directory + 24)
    names = []
    for i in range(count):
        (name_rva,) = struct.unpack_from("<I", image, offset(names_rva) + 4 * i)
        start = offset(name_rva)
        names.append(image[start:image.index(b"\0", start)].decode("ascii"))
    return names


class WindowsDll(unittest.TestCase):
    def setUp(self) -> None:
        self.dll = os.environ.get("QUARN_WINDOWS_DLL", "")
        if not self.dll:
            self.skipTest("QUARN_WINDOWS_DLL names no DLL")

    def test_every_declared_export_is_in_the_dll_and_no_other(self) -> None:
        names = export_names(self.dll)
        self.assertEqual(sorted(names), sorted(native.declarations(windows=True)))

    def test_the_loader_takes_only_a_dll_of_the_process_size(self) -> None:
        machine = _loader.pe_machine(self.dll)
        assert machine in (_loader.MACHINE_X86, _loader.MACHINE_X64), machine
        expected = os.environ.get("QUARN_WINDOWS_MACHINE")
        if expected:
            self.assertEqual(_loader.MACHINE_NAMES[machine].split()[0], expected)
        other = _loader.MACHINE_X64 if machine == _loader.MACHINE_X86 else _loader.MACHINE_X86
        package = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, package)
        shutil.copy(self.dll, os.path.join(package, "quarn_dll.dll"))
        # A process of the other size skips the DLL, names why, and is left
        # with the system's search; one of its own size takes it first.
        usable, skipped = _loader.choose(True, package, None, other)
        self.assertEqual(usable, ["quarn_dll.dll"])
        self.assertIn("DLL, but this Python is", skipped[0])
        usable, _ = _loader.choose(True, package, None, machine)
        self.assertEqual(usable, [os.path.join(package, "quarn_dll.dll"), "quarn_dll.dll"])


if __name__ == "__main__":
    unittest.main()
