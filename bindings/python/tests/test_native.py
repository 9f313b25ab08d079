"""The ctypes declarations against the public header and the export list:
records, every export's types, constants, and the __stdcall argument bytes."""

from __future__ import annotations

import ctypes
import os
import re
import unittest
from typing import Any, Dict, List, Tuple

from quarn_dll import constants, native, params, socket_errors
from quarn_dll import _loader
from quarn_dll.params import ParamId, SerialLine

SOURCE = os.environ.get("QUARN_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", "..", ".."))
HEADER = os.path.join(SOURCE, "include", "quarn_dll.h")
DEF_FILE = os.path.join(SOURCE, "quarn_dll.def")


def header_text() -> str:
    with open(HEADER, encoding="utf-8") as f:
        return f.read()


def header_prototypes() -> Dict[str, Tuple[str, List[str], bool]]:
    """name -> (result type, argument types, Linux only) from the header."""
    text = re.sub(r"/\*.*?\*/", "", header_text(), flags=re.S)
    linux_only = text.index("#ifndef _WIN32\nQUARN_API")
    found = {}
    for m in re.finditer(r"QUARN_API\s+([\w\s\*]+?)\s*(?:QUARN_CALL\s+)?(\w+)\(([^)]*)\);", text):
        args = [] if m.group(3).strip() == "void" else [
            re.sub(r"\s*\w+$", "", a.strip()) for a in m.group(3).split(",")]
        found[m.group(2)] = (m.group(1).strip(), args, m.start() > linux_only)
    return found


# C types of the header as ctypes declares them.
C_TYPES: Dict[str, Any] = {
    "void": None, "int": ctypes.c_int, "int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32,
    "uint16_t": ctypes.c_uint16, "char *": ctypes.c_char_p, "const char *": ctypes.c_char_p,
    "void *": ctypes.c_void_p, "const void *": ctypes.c_void_p, "quarn_window": ctypes.c_void_p,
    "user_info *": ctypes.POINTER(native.UserInfo),
    "const user_info *": ctypes.POINTER(native.UserInfo),
    "data_record *": ctypes.POINTER(native.DataRecord),
    "int32_t *": ctypes.POINTER(ctypes.c_int32), "uint32_t *": ctypes.POINTER(ctypes.c_uint32),
    "uintptr_t *": ctypes.POINTER(ctypes.c_size_t), "intptr_t *": ctypes.POINTER(ctypes.c_ssize_t),
    "user_event_handler": native.USER_EVENT_HANDLER, "recvdata_handler": native.RECVDATA_HANDLER,
}


class Declarations(unittest.TestCase):
    def test_records_match_the_header_asserts(self) -> None:
        for struct, layout, c_name in ((native.UserInfo, native.USER_INFO_LAYOUT, "user_info"),
                                       (native.DataRecord, native.DATA_RECORD_LAYOUT, "data_record")):
            text = header_text()
            size = re.search(rf"sizeof\({c_name}\) == (\d+)", text)
            assert size is not None, c_name
            offsets = dict(re.findall(rf"offsetof\({c_name}, (\w+)\) == (\d+)", text))
            self.assertEqual({"size": int(size.group(1)), **{k: int(v) for k, v in offsets.items()}},
                             layout)
            self.assertEqual(ctypes.sizeof(struct), layout["size"])
            for name, offset in offsets.items():
                self.assertEqual(getattr(struct, name).offset, int(offset), name)

    def test_every_export_with_the_header_types(self) -> None:
        prototypes = header_prototypes()
        self.assertEqual(len(prototypes), 55)
        self.assertEqual(set(prototypes), set(native.declarations(windows=False)))
        self.assertEqual({n for n, (_, _, linux) in prototypes.items() if not linux},
                         set(native.declarations(windows=True)))
        for name, (result, args, _) in prototypes.items():
            restype, argtypes = native.declarations(windows=False)[name]
            self.assertIs(restype, C_TYPES[result], name)
            self.assertEqual(list(argtypes), [C_TYPES[a] for a in args], name)

    def test_stdcall_argument_bytes_match_the_def_file(self) -> None:
        # A 32-bit __stdcall function takes its arguments off the stack
        # itself: a declaration with the wrong size corrupts the caller's stack.
        with open(DEF_FILE, encoding="ascii") as f:
            decorated = dict(re.findall(r"^\s+(\w+)@(\d+)", f.read(), flags=re.M))
        self.assertEqual(set(decorated), set(native.EXPORTS))
        for name, (_, argtypes) in native.EXPORTS.items():
            # Every argument takes one 4-byte slot on i686 (a 16-bit port too).
            self.assertEqual(4 * len(argtypes), int(decorated[name]), name)

    def test_text_buffers_as_large_as_the_header_asks(self) -> None:
        size = re.search(r"A buffer of (\d+) bytes always holds every text", header_text())
        assert size is not None
        self.assertEqual(native.TEXT_SIZE, int(size.group(1)))
        self.assertEqual(len(native.text_buffer()), native.TEXT_SIZE)

    def test_constants_match_the_header(self) -> None:
        defines = dict(re.findall(r"#define (\w+)\s+(0x[0-9A-F]+|\d+|\"\d+\")", header_text()))
        enums = {"WORK_MODE_": constants.WorkMode, "PROTOCOL_": constants.Protocol,
                 "FRAME_": constants.FrameType, "CMD_": constants.Command}
        checked = 0
        for name, value in defines.items():
            expected = int(value, 0) if not value.startswith('"') else value.strip('"')
            prefix = next((p for p in enums if name.startswith(p)), None)
            if prefix and name[len(prefix):] in enums[prefix].__members__:
                self.assertEqual(enums[prefix][name[len(prefix):]], expected, name)
            elif name == "RECORD_DATA_NOT_ONLINE":
                self.assertEqual(constants.RecordType.DATA_NOT_ONLINE, expected)
            else:
                self.assertEqual(getattr(constants, name), expected, name)
            checked += 1
        # Every constant of the header was read (the macros of its own aside).
        self.assertEqual(checked, len(re.findall(r"^#define (?!QUARN_)\w+ ", header_text(), re.M)))
        for enum in enums.values():  # and nothing in an enum that the header lacks
            prefix = next(p for p, e in enums.items() if e is enum)
            self.assertLessEqual({prefix + m for m in enum.__members__}, set(defines))

    def test_socket_error_words_are_the_tools_words(self) -> None:
        # One set of words for a Winsock number, in the programs and here:
        # the library's error list, which the programs' words are made from.
        with open(os.path.join(SOURCE, "platform", "socket_errors.h"), encoding="utf-8") as f:
            table = {int(n): w for n, w in
                     re.findall(r'X\(\w+, (\d+), \w+, \w+, \w+,[\s\\]*"([^"]*)"\)', f.read())}
        self.assertGreater(len(table), 30)
        self.assertEqual({n: socket_errors.meaning(n) for n in table}, table)
        self.assertEqual(socket_errors.meaning(99999), "error 99999")
        self.assertEqual(socket_errors.meaning(2), os.strerror(2))  # an errno passed on

    def test_the_library_loads_from_quarn_dll_path_as_file_or_folder(self) -> None:
        lib = native.library()
        self.assertEqual(lib.get_max_user_amount(), 500)
        path = os.environ["QUARN_DLL_PATH"]
        folder = os.path.dirname(path)
        self.assertEqual(_loader.candidates(False, "/pkg", folder, _loader.MACHINE_X64),
                         [(os.path.join(folder, "libquarn_dll.so"), True)])

    def test_where_the_library_is_looked_for(self) -> None:
        self.assertEqual(_loader.candidates(False, "/pkg", None, _loader.MACHINE_X64),
                         [("/pkg/libquarn_dll.so", True), ("libquarn_dll.so", False)])
        for machine, sub in ((_loader.MACHINE_X64, "x64"), (_loader.MACHINE_X86, "x86")):
            self.assertEqual(_loader.candidates(True, "/pkg", None, machine),
                             [("/pkg/quarn_dll.dll", True), (f"/pkg/{sub}/quarn_dll.dll", True),
                              ("quarn_dll.dll", False)])
        self.assertEqual(_loader.candidates(True, "/pkg", "/opt/q/quarn_dll.dll", 0),
                         [("/opt/q/quarn_dll.dll", True)])
        self.assertIsNone(_loader.pe_machine(os.environ["QUARN_DLL_PATH"]))  # an ELF file


class Parameters(unittest.TestCase):
    def test_values_to_bytes_and_back(self) -> None:
        cases: List[Tuple[ParamId, Any, bytes]] = [
            (ParamId.PARAM_1, "ABCDEFGH", b"ABCDEFGH"),
            (ParamId.PARAM_2, "站点一", "站点一".encode("gbk")),
            (ParamId.USER_ID, "12345678901", b"12345678901"),
            (ParamId.PARAM_7, 0x1389, b"\x13\x89"),
            (ParamId.PARAM_11, 1, b"\x01"),
            (ParamId.PARAM_13, 0x01020304, b"\x01\x02\x03\x04"),
            (ParamId.SERIAL_LINE, SerialLine(9600, 8, 2, 2, 2), b"9600-8-2-2-2"),
            (ParamId.BYTES, b"\x00\xff", b"\x00\xff"),
        ]
        for pid, value, raw in cases:
            with self.subTest(pid=pid):
                self.assertEqual(params.encode(pid, value), raw)
                self.assertEqual(params.decode(pid, raw), value)
        self.assertEqual(params.encode(ParamId.SERIAL_LINE, "9600-8-1-0-1"), b"9600-8-1-0-1")
        # What GetParam gives before any reply: codes a host could not set.
        self.assertEqual(params.decode(ParamId.SERIAL_LINE, b"0-5-1-0-0"), SerialLine(0, 5, 1, 0, 0))

    def test_values_refused_before_the_library(self) -> None:
        refused: List[Tuple[ParamId, Any]] = [(ParamId.PARAM_1, "ABCDEFGHI"), (ParamId.USER_ID, "1234567890"),
                           (ParamId.PARAM_7, 65536), (ParamId.PARAM_7, -1),
                           (ParamId.SERIAL_LINE, "9600-9-1-0-1"), (ParamId.SERIAL_LINE, "9600-8-1-0"),
                           (ParamId.BYTES, b"x" * 129)]
        for pid, value in refused:
            with self.subTest(pid=pid, value=value), self.assertRaises(ValueError):
                params.encode(pid, value)
        with self.assertRaises(TypeError):
            params.encode(ParamId.PARAM_7, "7")

    def test_names_and_ids(self) -> None:
        self.assertIs(params.param_id("serial_line"), ParamId.SERIAL_LINE)
        self.assertIs(params.param_id("PARAM_18"), ParamId.SERIAL_LINE)
        self.assertIs(params.param_id(7), ParamId.PARAM_7)
        bad_keys: List[Any] = [0, 26, 39, 111, 118, "PARAM_26"]
        for bad in bad_keys:
            with self.subTest(bad=bad), self.assertRaises(KeyError):
                params.param_id(bad)
        self.assertEqual(len(ParamId), 38)  # the parameters of the library's table


if __name__ == "__main__":
    unittest.main()
