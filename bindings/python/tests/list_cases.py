"""Prints the ids of the unittest cases, one a line, for CTest to make an
entry of each (cmake/case_tests.cmake): those found below tests/, or those
of the module named.

    python3 tests/list_cases.py [MODULE]    (from bindings/python)
"""

from __future__ import annotations

import os
import sys
import unittest
from typing import Iterator


def ids(suite: unittest.TestSuite) -> Iterator[str]:
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from ids(test)
        else:
            yield test.id()


def main() -> int:
    sys.path.insert(0, os.getcwd())  # the package and its tests, as -m unittest has them
    loader = unittest.defaultTestLoader
    suite = (loader.loadTestsFromName(sys.argv[1]) if len(sys.argv) > 1
             else loader.discover("tests", top_level_dir="."))
    found = list(ids(suite))
    # A module that does not import gives a stand-in case: say why instead.
    broken = [t for t in found if t.startswith("unittest.loader._FailedTest")]
    if broken or loader.errors:
        print("\n".join(loader.errors) or "\n".join(broken), file=sys.stderr)
        return 1
    print("\n".join(found))
    return 0


if __name__ == "__main__":
    sys.exit(main())
