"""A build backend (PEP 517, PEP 660) for this pure-Python package, made of
the standard library only: pip needs nothing from a package index to build
it, so `pip install bindings/python` works offline, in any venv.

It packs quarn_dll/ (its .py files and py.typed) into a py3-none-any wheel
with the metadata of pyproject.toml's [project] table, which holds plain
`key = "value"` lines only.
"""

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "quarn_dll"
_STAMP = (1980, 1, 1, 0, 0, 0)  # zip times are fixed: the same sources give the same wheel


def _project():
    fields, section = {}, None
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[project]":
                m = re.match(r'([A-Za-z-]+)\s*=\s*"([^"]*)"$', line)
                if m:
                    fields[m.group(1)] = m.group(2)
    return fields


def _names():
    p = _project()
    return p, f"{p['name']}-{p['version']}"


def _metadata():
    p = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {p['name']}", f"Version: {p['version']}"]
    if "description" in p:
        lines.append(f"Summary: {p['description']}")
    if "requires-python" in p:
        lines.append(f"Requires-Python: {p['requires-python']}")
    return "\n".join(lines) + "\n"


_WHEEL = "Wheel-Version: 1.0\nGenerator: quarn_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"


def _package_files():
    here = os.path.join(ROOT, PACKAGE)
    for name in sorted(os.listdir(here)):
        if name.endswith(".py") or name == "py.typed":
            yield f"{PACKAGE}/{name}", os.path.join(here, name)


def _write_wheel(directory, contents):
    """contents: (archive name, bytes) pairs; dist-info and RECORD are added."""
    _, base = _names()
    info = f"{base}.dist-info"
    contents = list(contents) + [(f"{info}/METADATA", _metadata().encode()),
                                 (f"{info}/WHEEL", _WHEEL.encode())]
    record = []
    filename = f"{base}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(directory, filename), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in contents:
            z.writestr(zipfile.ZipInfo(name, _STAMP), data)
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
            record.append(f"{name},sha256={digest.decode()},{len(data)}")
        record.append(f"{info}/RECORD,,")
        z.writestr(zipfile.ZipInfo(f"{info}/RECORD", _STAMP), "\n".join(record) + "\n")
    return filename


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    _, base = _names()
    info = os.path.join(metadata_directory, f"{base}.dist-info")
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    with open(os.path.join(info, "WHEEL"), "w", encoding="utf-8") as f:
        f.write(_WHEEL)
    return f"{base}.dist-info"


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, ((n, _read(p)) for n, p in _package_files()))


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A .pth file puts the source folder on the path: edits show at once.
    return _write_wheel(wheel_directory, [(f"{PACKAGE}.pth", (ROOT + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    _, base = _names()
    filename = f"{base}.tar.gz"
    files = [("pyproject.toml", os.path.join(ROOT, "pyproject.toml")),
             ("build_backend/quarn_build.py", os.path.abspath(__file__))]
    files += list(_package_files())
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz") as tar:
        for name, path in files:
            tar.add(path, arcname=f"{base}/{name}", recursive=False)
        pkg_info = _metadata().encode()
        entry = tarfile.TarInfo(f"{base}/PKG-INFO")
        entry.size = len(pkg_info)
        tar.addfile(entry, io.BytesIO(pkg_info))
    return filename
