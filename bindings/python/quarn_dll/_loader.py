"""Finding and loading the library file that fits this process."""

from __future__ import annotations

import ctypes
import os
import struct
from typing import Callable, List, Optional, Tuple

LINUX_NAME = "libquarn_dll.so"
WINDOWS_NAME = "quarn_dll.dll"

# IMAGE_FILE_HEADER.Machine of a PE file.
MACHINE_X86 = 0x014C
MACHINE_X64 = 0x8664
MACHINE_NAMES = {MACHINE_X86: "32-bit (x86)", MACHINE_X64: "64-bit (x64)"}


def pe_machine(path: str) -> Optional[int]:
    """The machine field of a PE file (a DLL), or None when it is no PE file."""
    try:
        with open(path, "rb") as f:
            dos = f.read(64)
            if len(dos) < 64 or dos[:2] != b"MZ":
                return None
            (pe_offset,) = struct.unpack_from("<I", dos, 0x3C)
            f.seek(pe_offset)
            head = f.read(6)
    except OSError:
        return None
    if len(head) < 6 or head[:4] != b"PE\0\0":
        return None
    return int(struct.unpack_from("<H", head, 4)[0])


def process_machine() -> int:
    """The PE machine a DLL needs to load into this process."""
    return MACHINE_X64 if ctypes.sizeof(ctypes.c_void_p) == 8 else MACHINE_X86


def candidates(windows: bool, package_dir: str, env: Optional[str],
               machine: int) -> List[Tuple[str, bool]]:
    """Where to look, in order: (path or bare name, is a path).

    ``QUARN_DLL_PATH`` alone when it is set (the file, or a folder holding
    it); otherwise beside the package (on Windows also its ``x64`` or ``x86``
    subfolder, by the process's size), then the bare name for the system's
    own search.
    """
    name = WINDOWS_NAME if windows else LINUX_NAME
    if env:
        return [(os.path.join(env, name) if os.path.isdir(env) else env, True)]
    found = [(os.path.join(package_dir, name), True)]
    if windows:
        sub = "x64" if machine == MACHINE_X64 else "x86"
        found.append((os.path.join(package_dir, sub, name), True))
    found.append((name, False))
    return found


def choose(windows: bool, package_dir: str, env: Optional[str],
           machine: int) -> Tuple[List[str], List[str]]:
    """The candidates worth loading, and why each other one is not."""
    usable, skipped = [], []
    for where, is_path in candidates(windows, package_dir, env, machine):
        if is_path and not os.path.exists(where):
            skipped.append(f"{where}: not there")
        elif is_path and windows and pe_machine(where) != machine:
            found = MACHINE_NAMES.get(pe_machine(where) or 0, "no x86 or x64")
            skipped.append(f"{where}: a {found} DLL, but this Python is {MACHINE_NAMES[machine]}")
        else:
            usable.append(where)
    return usable, skipped


def load(windows: bool) -> ctypes.CDLL:
    """The first candidate that loads; OSError naming every place tried."""
    loader: Callable[[str], ctypes.CDLL] = getattr(ctypes, "WinDLL") if windows else ctypes.CDLL
    here = os.path.dirname(os.path.abspath(__file__))
    usable, tried = choose(windows, here, os.environ.get("QUARN_DLL_PATH"), process_machine())
    for where in usable:
        try:
            return loader(where)
        except OSError as e:
            tried.append(f"{where}: {e}")
    raise OSError("quarn_dll library not found; set QUARN_DLL_PATH to it. Tried: "
                  + "; ".join(tried))
