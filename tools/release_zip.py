"""The check that tools/package-manifests and tools/spdx-document make of
each release zip before they write anything from it."""
import hashlib
import io
import os
import re
import zipfile


def checked_zip(folder, name, exe, fail):
    """The zip's SHA-256 and bytes, once its .sha256 is "<sha256>  NAME",
    the zip matches it and holds EXE; else fail(message), which does not
    return."""
    path = os.path.join(folder, name)
    try:
        with open(path + ".sha256", encoding="ascii") as file:
            fields = file.read().split()
    except OSError as error:
        fail(f"{name}.sha256: {error.strerror}")
    if len(fields) != 2 or not re.fullmatch(r"[0-9a-f]{64}", fields[0]) or fields[1].lstrip("*") != name:
        fail(f'{name}.sha256 is not "<sha256>  {name}"')
    try:
        with open(path, "rb") as file:
            data = file.read()
        actual = hashlib.sha256(data).hexdigest()
        names = zipfile.ZipFile(io.BytesIO(data)).namelist()
    except (OSError, zipfile.BadZipFile) as error:
        fail(f"{name}: {getattr(error, 'strerror', None) or error}")
    if actual != fields[0]:
        fail(f"{name} does not match its .sha256: its SHA-256 is {actual}, the .sha256 says {fields[0]}")
    if exe not in names:
        fail(f"{name} holds no {exe}")
    return actual, data
