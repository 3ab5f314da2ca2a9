#!/usr/bin/env python3
"""third-party-notices.py MAP BUILD_DIR EXE_NAME OUTPUT

Writes OUTPUT, the notices of the third-party code linked into EXE_NAME,
from the linker's map file MAP of that link (GNU ld's -Map): every archive
of which the link took a member, and every object file it loaded, except
the project's own under BUILD_DIR. Each is mapped to the Debian package
that installed it (dpkg's file database), and each package is named with
its version and licence, followed by its copyright file as Debian ships it
(/usr/share/doc/PACKAGE/copyright), which holds the notices and licence
texts its licence requires.

The text is the same bytes for the same link and the same packages, with
CR LF line ends, as the zip's other documents. When a linked file belongs
to no installed package, or its package has no copyright file, it says
which file and writes nothing: an exe with a part of unknown licence is
not packaged."""
import hashlib
import os
import re
import subprocess
import sys

who = "third-party-notices"
rule = "=" * 72

# The licence of each source package's runtime parts, as SPDX expressions:
# our reading of each package's copyright file, named there. A package of
# another source gets a LicenseRef- of its own, its text being its
# copyright file.
licences = {
    # gcc-mingw-w64: libgcc, libstdc++ and the crt objects are GPL-3.0+
    # with the GCC Runtime Library Exception 3.1.
    "gcc-mingw-w64": "GPL-3.0-or-later WITH GCC-exception-3.1",
    # mingw-w64: the runtime and import libraries are mostly ZPL-2.1, the
    # rest public domain or under permissive terms the file lists.
    "mingw-w64": "ZPL-2.1",
    # libz-mingw-w64: zlib's own licence.
    "libz-mingw-w64": "Zlib",
}


def fail(message):
    print(f"{who}: {message}", file=sys.stderr)
    sys.exit(1)


def linked_files(map_path):
    """The archives the link took members from, and the objects it
    loaded, as the map names them, in the order first seen."""
    with open(map_path, encoding="utf-8", errors="replace") as file:
        lines = file.read().splitlines()
    seen = []
    inside = False
    for line in lines:
        if line.startswith("Archive member included"):
            inside = True
            continue
        if inside and line and not line[0].isspace():
            found = re.match(r"([^\s(]+\.a)\(", line)
            if found:
                seen.append(found.group(1))
                continue
            if not line.startswith("/"):
                inside = False
        if line.startswith("LOAD "):
            path = line[len("LOAD "):]
            if os.path.isabs(path) and not path.endswith(".a"):
                seen.append(path)
    return list(dict.fromkeys(seen))


def version_and_source(package):
    """The package's version and its source package's name."""
    fields = subprocess.run(["dpkg-query", "-W", "-f", "${Version}\t${source:Package}", package],
                            capture_output=True, text=True).stdout.split("\t")
    version, source = (fields + [""])[:2]
    return version, source or package


def main(args):
    if len(args) != 4:
        print(f"usage: {who} MAP BUILD_DIR EXE_NAME OUTPUT", file=sys.stderr)
        sys.exit(2)
    map_path, build_dir, exe, output = args
    if os.path.exists(output):
        os.remove(output)
    build_dir = os.path.realpath(build_dir)
    parts = {}
    for path in linked_files(map_path):
        real = os.path.realpath(path)
        if os.path.commonpath([real, build_dir]) == build_dir:
            continue
        parts[real] = os.path.basename(real)
    if not parts:
        fail(f"{map_path} names no archive or object of the toolchain: is it a map of the link?")

    # One dpkg call for every file; a file no package lists is not in its
    # output, and dpkg says so on standard error.
    try:
        listed = subprocess.run(["dpkg", "-S", *parts], capture_output=True, text=True).stdout
    except FileNotFoundError:
        fail("dpkg not found: the notices name the Debian package of every part of the link")
    owner = {}
    for line in listed.splitlines():
        found = re.match(r"([^:,\s]+)(?::[a-z0-9]+)?(?:, [^:]+)*: (/.*)$", line)
        if found and found.group(2) in parts:
            owner[found.group(2)] = found.group(1)
    for real, name in parts.items():
        if real not in owner:
            fail(f"{name} ({real}) is linked into {exe}, but no installed Debian package provides it, "
                 f"so its licence is unknown; {exe} is not packaged until it comes from a package")

    packages = {}
    for real, package in owner.items():
        packages.setdefault(package, set()).add(parts[real])
    stanzas, texts = [], []
    shown = {}
    for package in sorted(packages):
        version, source = version_and_source(package)
        copyright_path = f"/usr/share/doc/{package}/copyright"
        try:
            with open(copyright_path, encoding="utf-8") as file:
                text = file.read()
        except OSError as error:
            fail(f"{package}, which provides {', '.join(sorted(packages[package]))}, has no copyright file "
                 f"{copyright_path}: {error.strerror}")
        licence = licences.get(source, f"LicenseRef-{package}")
        stanzas.append(f"Package: {package}\nVersion: {version}\nSource: {source}\nLicence: {licence}\n"
                       f"Parts: {', '.join(sorted(packages[package]))}\n")
        digest = hashlib.sha256(text.encode()).hexdigest()
        if digest in shown:
            texts.append(f"{rule}\n{package}: its copyright file is the same as {shown[digest]}'s, above.\n")
        else:
            shown[digest] = package
            texts.append(f"{rule}\n{package}: {copyright_path}\n{rule}\n\n{text.rstrip()}\n")

    notices = (
        f"{exe}: third-party notices\n\n"
        f"{exe} is Untitled1's own code, under the MIT licence in LICENSE.txt,\n"
        "linked with the parts of its toolchain listed here: every archive and\n"
        "object file that the linker's report of this build names. Each is\n"
        "listed with the Debian package that provides it, that package's\n"
        "version and licence (an SPDX expression), and then the package's\n"
        "copyright file as Debian ships it, with the notices and licence texts\n"
        "that its licence asks to be passed on.\n\n"
        + "\n".join(stanzas) + "\n" + "\n".join(texts))
    with open(output + ".new", "w", encoding="utf-8", newline="\r\n") as file:
        file.write(notices)
    os.replace(output + ".new", output)


main(sys.argv[1:])
