#!/usr/bin/env bash
# Installs the binding the way a user does: a fresh venv of Debian's python3,
# `pip install` of the package folder with no package index at hand. Then
# writes a launcher that runs an example host with the venv's Python.
#   make_venv.sh PYTHON PACKAGE_DIR VENV EXAMPLE
set -euo pipefail
python=$1 package=$2 venv=$3 example=$4

rm -rf "$venv"
"$python" -m venv "$venv"
"$venv/bin/pip" install --no-index --quiet "$package"
# The example must import the installed copy, not the sources.
where=$(cd / && "$venv/bin/python" -c 'import quarn_dll; print(quarn_dll.__file__)')
[[ $where == "$venv"/lib/*/site-packages/quarn_dll/__init__.py ]] ||
  { echo "quarn_dll imported from $where"; exit 1; }
[[ -f $(dirname "$where")/py.typed ]] || { echo "py.typed not installed"; exit 1; }
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$venv/bin/python" "$example" >"$venv/example_host"
chmod +x "$venv/example_host"
echo "installed into $venv"
