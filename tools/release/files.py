"""The release's files: their names, each zip checked against its .sha256,
the toolchain in the build record, and the archive written so that its
bytes depend on its files alone."""
import gzip
import hashlib
import io
import json
import os
import re
import tarfile
import time
import zipfile

from .project import Refused, repository as parse_repository, top

exe = "Untitled1.exe"
notices_name = "THIRD-PARTY-NOTICES.txt"

# The release's names, written once in release-names.json at the top,
# which CMake reads too (cmake/release-names.cmake).
names_file = "release-names.json"
with open(os.path.join(top, names_file), encoding="utf-8") as _file:
    names = json.load(_file)
# Each Windows zip's system, as its name has it, with the preset that
# builds it (and names its folder in build/ and in the linux job's
# artifact) and its width as Scoop and winget name it.
systems = names["systems"]
presets = {system: facts["preset"] for system, facts in systems.items()}


def zip_name(version, system):
    """A Windows package: Untitled1-VERSION-SYSTEM.zip."""
    return names["zip"].format(version=version, system=system)


def record_name(version):
    return names["record"].format(version=version)


def winget_zip_name(version):
    return names["winget_zip"].format(version=version)


def spdx_name(version):
    return names["spdx"].format(version=version)


scoop_name = names["scoop"]


def repository():
    """The project's address as release-names.json commits it: what each
    zip's README.txt names, whoever builds it and wherever."""
    address = names.get("repository", "")
    try:
        parse_repository(address)
    except Refused as refused:
        raise Refused(f"{names_file}: repository: {refused}") from None
    return address


def same_repository(first, second):
    """Whether two repository addresses name one repository: GitHub takes
    an owner's and a repository's name in any case (github.com/Example/A
    is github.com/example/a), and a host name is DNS's, in any case too."""
    return tuple(part.lower() for part in parse_repository(first)) == \
        tuple(part.lower() for part in parse_repository(second))


def check_repository(address):
    """Refuses, naming release-names.json, when the committed address is
    not ADDRESS, the repository a release is made in: its README.txt would
    send every reader to another project."""
    committed = repository()
    if not same_repository(committed, address):
        raise Refused(f"{names_file} gives the project's address as {committed}, but this is {address}: "
                      f'each zip\'s README.txt would send its reader elsewhere. Write "repository": "{address}" there '
                      "and tag a commit that has it")
    return committed

# The zip that the README's commands and steps name, for any version: the
# first system's. The notes and each README.txt put their own in its place.
example_zip = zip_name("<version>", next(iter(systems)))


# One line of sha256sum's form: "<sha256>  NAME" (or " *NAME", its binary
# mark), NAME without a folder.
sum_line = re.compile(r"([0-9a-f]{64}) [ *]([^/\\\s][^/\\]*)")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def read_sum(sum_path):
    """The SHA-256 and the name that the .sha256 file SUM_PATH gives; any
    other form than one "<sha256>  NAME" line is refused."""
    who = os.path.basename(sum_path)
    try:
        with open(sum_path, encoding="ascii") as file:
            lines = file.read().splitlines()
    except (OSError, UnicodeDecodeError) as error:
        raise Refused(f"{who}: {getattr(error, 'strerror', None) or error}") from None
    found = sum_line.fullmatch(lines[0]) if len(lines) == 1 else None
    if not found:
        raise Refused(f'{who} is not one line "<sha256>  NAME"')
    return found.groups()


def matches(name, actual, expected):
    if actual != expected:
        raise Refused(f"{name} does not match its .sha256: its SHA-256 is {actual}, the .sha256 says {expected}")


def checked_sum(sum_path, path=None):
    """The name and SHA-256 of the file that the .sha256 file SUM_PATH is
    for, once that file (PATH, else the one it names beside it) matches
    it: the one check of a file against its .sha256, as a download is
    checked."""
    expected, name = read_sum(sum_path)
    path = path or os.path.join(os.path.dirname(sum_path), name)
    try:
        actual = sha256(path)
    except OSError as error:
        raise Refused(f"{name}: {error.strerror}") from None
    matches(name, actual, expected)
    return name, actual


def checked_zip(folder, name):
    """The zip's SHA-256 and bytes, once its .sha256 is "<sha256>  NAME",
    the zip matches it and holds the exe."""
    path = os.path.join(folder, name)
    expected, named = read_sum(path + ".sha256")
    if named != name:
        raise Refused(f'{name}.sha256 is not "<sha256>  {name}": it names {named}')
    try:
        with open(path, "rb") as file:
            data = file.read()
        names = zipfile.ZipFile(io.BytesIO(data)).namelist()
    except (OSError, zipfile.BadZipFile) as error:
        raise Refused(f"{name}: {getattr(error, 'strerror', None) or error}") from None
    actual = hashlib.sha256(data).hexdigest()
    matches(name, actual, expected)
    if exe not in names:
        raise Refused(f"{name} holds no {exe}")
    return actual, data


def build_tools(folder, version):
    """The build record's packages, as (name, version) pairs."""
    path = os.path.join(folder, record_name(version))
    try:
        with open(path, encoding="utf-8") as file:
            text = file.read()
    except OSError as error:
        raise Refused(f"{path}: {error.strerror}") from None
    block = re.search(r"^packages:\n((?:  .*\n)+)", text, re.MULTILINE)
    if not block:
        raise Refused(f"{path} lists no packages")
    return [line.split(None, 1) for line in block.group(1).splitlines()]


def write_archive(archive, epoch, base):
    """Writes ARCHIVE (.zip or .tar.gz) with every file under BASE, named
    relative to it, so that its bytes depend on those files' names,
    contents and executable bits alone: entries sorted, files only (a
    folder's mode would record the builder's umask), every entry dated
    EPOCH in UTC (ZIP's DOS times are otherwise local), modes 755 and 644,
    no owner (tar's uid and gid 0 and no names; no zip extra fields, where
    other archivers record uid and gid), a gzip header without name or
    time."""
    entries = []
    for folder, _, files in os.walk(base):
        for name in files:
            path = os.path.join(folder, name)
            entries.append((os.path.relpath(path, base).replace(os.sep, "/"), path))
    entries.sort()
    if not entries:
        raise Refused(f"no files under {base}")

    def mode(path):
        return 0o755 if os.stat(path).st_mode & 0o100 else 0o644

    if archive.endswith(".zip"):
        # DOS times count two seconds at a time.
        date_time = time.gmtime(epoch - epoch % 2)[:6]
        with zipfile.ZipFile(archive, "w") as out:
            for name, path in entries:
                info = zipfile.ZipInfo(name, date_time)
                info.create_system = 3  # Unix, so that the mode below is read
                info.external_attr = (0o100000 | mode(path)) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as data:
                    out.writestr(info, data.read(), compresslevel=9)
    elif archive.endswith(".tar.gz"):
        raw = io.BytesIO()
        with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as out:
            for name, path in entries:
                info = tarfile.TarInfo(name)
                info.size = os.path.getsize(path)
                info.mtime = epoch
                info.mode = mode(path)
                info.uid = info.gid = 0
                info.uname = info.gname = ""
                with open(path, "rb") as data:
                    out.addfile(info, data)
        with open(archive, "wb") as file, gzip.GzipFile(
                filename="", mode="wb", fileobj=file, compresslevel=9, mtime=0) as out:
            out.write(raw.getvalue())
    else:
        raise Refused(f"no reproducible form is known for {archive}")
