#!/usr/bin/env python3
"""Puts the library's tables into their copies, or checks that they hold
them: web/param_table.json and the Python binding's _param_table.py and
_socket_errors.py as whole files, and the generated part of the .NET
binding, between its marker lines.

    tables.py GENERATOR SOURCE_DIR           check (status 1 on a difference)
    tables.py GENERATOR SOURCE_DIR --write   write them
"""

from __future__ import annotations

import difflib
import os
import subprocess
import sys

BEGIN = "    // ---- Generated from QUARN_PARAM_TABLE"
END = "    // ---- End of the generated part.\n"

# (file, the generator's form, whether only its generated part is the table's)
COPIES = (
    ("web/param_table.json", "json", False),
    ("bindings/python/quarn_dll/_param_table.py", "python", False),
    ("bindings/dotnet/QuarnDll.cs", "csharp", True),
    ("bindings/python/quarn_dll/_socket_errors.py", "python-errors", False),
)


def spliced(current: str, part: str, path: str) -> str:
    """current with its generated part replaced by part."""
    begin = current.find(BEGIN)
    end = current.find(END, begin)
    if begin < 0 or end < 0:
        raise SystemExit(f"{path}: no generated part (a line starting {BEGIN.strip()!r} "
                         f"and one {END.strip()!r})")
    return current[:begin] + part + current[end + len(END):]


def main() -> int:
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["--write"]):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    generator, source, write = sys.argv[1], sys.argv[2], len(sys.argv) == 4
    stale = 0
    for name, form, part_only in COPIES:
        path = os.path.join(source, name)
        table = subprocess.run([generator, form], check=True, capture_output=True,
                               text=True).stdout
        current = ""
        if os.path.exists(path):
            with open(path, encoding="utf-8", newline="") as f:
                current = f.read()
        wanted = spliced(current, table, name) if part_only else table
        if wanted == current:
            continue
        if write:
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(wanted)
            print(f"wrote {name}")
            continue
        stale += 1
        sys.stdout.writelines(difflib.unified_diff(
            current.splitlines(True), wanted.splitlines(True), name, name + " (the header's)"))
    if stale:
        print(f"{stale} cop{'y differs' if stale == 1 else 'ies differ'} from the library's "
              "tables (QUARN_PARAM_TABLE in include/quarn_dll.h, the error list in "
              "platform/socket_errors.h); write them with "
              "`cmake --build --preset linux --target tables`")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
