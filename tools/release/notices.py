"""The notices of the third-party code linked into an exe: the linker's
map read for what the link took, each part's Debian package looked up, and
the notices format, written here and read back here.

The format, with CR LF line ends in the zip: a heading paragraph; one
stanza a package (Package, Version, Source, Licence as an SPDX expression,
Parts), stanzas apart by a blank line; then, for each package, its
copyright file as Debian ships it, under a rule, a title line naming the
package and the file, and a rule, or one line saying that it is the same
as an earlier package's."""
import hashlib
import os
import re

from .project import Refused, in_c_locale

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

# The headings of GNU ld's map (ldlang.c, ldmain.c) in the C locale, in
# which the build links (CMakeLists.txt): the archive members the link
# took, and the memory map with its LOAD lines.
members_heading = "Archive member included to satisfy reference by file (symbol)"
memory_map_heading = "Linker script and memory map"


def linked_files(map_path):
    """The archives the link took members from, and the objects it
    loaded, as the map names them, in the order first seen. A map without
    both headings is refused: one written in another language would
    otherwise give a shorter list."""
    with open(map_path, encoding="utf-8", errors="replace") as file:
        lines = file.read().splitlines()
    for heading in (members_heading, memory_map_heading):
        if heading not in lines:
            raise Refused(f'{map_path} has no heading "{heading}": it is not a map of GNU ld '
                          "written in the C locale, so what the link took cannot be read from it")
    seen = []
    inside = False
    for line in lines:
        if line == members_heading:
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


def package_of(paths):
    """The installed Debian package of each file, from dpkg's database; a
    file no package lists is left out."""
    try:
        listed = in_c_locale(["dpkg", "-S", *paths]).stdout
    except FileNotFoundError:
        raise Refused("dpkg not found: the notices name the Debian package of every part of the link") from None
    owner = {}
    for line in listed.splitlines():
        found = re.match(r"([^:,\s]+)(?::[a-z0-9]+)?(?:, [^:]+)*: (/.*)$", line)
        if found and found.group(2) in paths:
            owner[found.group(2)] = found.group(1)
    return owner


def version_and_source(package):
    """The package's version and its source package's name."""
    fields = in_c_locale(["dpkg-query", "-W", "-f", "${Version}\t${source:Package}", package]).stdout.split("\t")
    version, source = (fields + [""])[:2]
    return version, source or package


def text(exe, packages):
    """The notices of EXE, from PACKAGES: one dict a package with its
    Package, Version, Source, Licence and Parts (a list), and its
    copyright text and copyright file."""
    stanzas, texts, shown = [], [], {}
    for p in packages:
        stanzas.append(f"Package: {p['Package']}\nVersion: {p['Version']}\nSource: {p['Source']}\n"
                       f"Licence: {p['Licence']}\nParts: {', '.join(sorted(p['Parts']))}\n")
        digest = hashlib.sha256(p["text"].encode()).hexdigest()
        if digest in shown:
            texts.append(f"{rule}\n{p['Package']}: its copyright file is the same as {shown[digest]}'s, above.\n")
        else:
            shown[digest] = p["Package"]
            texts.append(f"{rule}\n{p['Package']}: {p['copyright']}\n{rule}\n\n{p['text'].rstrip()}\n")
    return (
        f"{exe}: third-party notices\n\n"
        f"{exe} is Untitled1's own code, under the MIT licence in LICENSE.txt,\n"
        "linked with the parts of its toolchain listed here: every archive and\n"
        "object file that the linker's report of this build names. Each is\n"
        "listed with the Debian package that provides it, that package's\n"
        "version and licence (an SPDX expression), and then the package's\n"
        "copyright file as Debian ships it, with the notices and licence texts\n"
        "that its licence asks to be passed on.\n\n"
        + "\n".join(stanzas) + "\n" + "\n".join(texts))


_title = re.compile(r"(\S+): (?:(/\S+)|its copyright file is the same as (\S+)'s, above\.)")


def read(notices):
    """The packages of a notices text (LF or CR LF line ends), as text()
    takes them: each stanza's fields, Parts as a list, with its copyright
    text (whitespace at its end cut, as text() writes it) and file."""
    lines = notices.replace("\r\n", "\n").split("\n")
    packages, stanza = [], None
    index = 0
    while index < len(lines) and lines[index] != rule:
        line = lines[index]
        if line.startswith("Package: "):
            stanza = {}
            packages.append(stanza)
        if stanza is not None and ": " in line:
            key, value = line.split(": ", 1)
            if key in ("Package", "Version", "Source", "Licence", "Parts"):
                stanza[key] = value.split(", ") if key == "Parts" else value
        if not line:
            stanza = None
        index += 1
    if not packages:
        raise Refused("the notices name no package")
    # The copyright texts: each begins at a rule followed by its title.
    starts = [i for i in range(index, len(lines) - 1) if lines[i] == rule and _title.fullmatch(lines[i + 1])]
    by_name = {p["Package"]: p for p in packages}
    for n, start in enumerate(starts):
        end = starts[n + 1] if n + 1 < len(starts) else len(lines)
        name, path, same = _title.fullmatch(lines[start + 1]).groups()
        if name not in by_name:
            raise Refused(f"the notices hold a copyright text of {name}, which no stanza names")
        if same:
            # The same text; its own file, where every package has it.
            by_name[name]["text"] = by_name[same]["text"]
            by_name[name]["copyright"] = f"/usr/share/doc/{name}/copyright"
        else:
            body = "\n".join(lines[start + 3:end])
            by_name[name]["text"] = body[1:] if body.startswith("\n") else body
            by_name[name]["text"] = by_name[name]["text"].rstrip()
            by_name[name]["copyright"] = path
    for p in packages:
        if "text" not in p:
            raise Refused(f"the notices hold no copyright text of {p['Package']}")
    return packages


def from_link(map_path, build_dir, exe):
    """The packages of what the link in MAP took, but the project's own
    objects under BUILD_DIR, each with its copyright text."""
    build_dir = os.path.realpath(build_dir)
    parts = {}
    for path in linked_files(map_path):
        real = os.path.realpath(path)
        if os.path.commonpath([real, build_dir]) == build_dir:
            continue
        parts[real] = os.path.basename(real)
    if not parts:
        raise Refused(f"{map_path} names no archive or object of the toolchain: is it a map of the link?")
    owner = package_of(parts)
    for real, name in parts.items():
        if real not in owner:
            raise Refused(f"{name} ({real}) is linked into {exe}, but no installed Debian package provides it, "
                          f"so its licence is unknown; {exe} is not packaged until it comes from a package")
    grouped = {}
    for real, package in owner.items():
        grouped.setdefault(package, set()).add(parts[real])
    packages = []
    for package in sorted(grouped):
        version, source = version_and_source(package)
        copyright_path = f"/usr/share/doc/{package}/copyright"
        try:
            with open(copyright_path, encoding="utf-8") as file:
                copyright_text = file.read()
        except OSError as error:
            raise Refused(f"{package}, which provides {', '.join(sorted(grouped[package]))}, has no copyright "
                          f"file {copyright_path}: {error.strerror}") from None
        packages.append({"Package": package, "Version": version, "Source": source,
                         "Licence": licences.get(source, f"LicenseRef-{package}"),
                         "Parts": sorted(grouped[package]), "text": copyright_text, "copyright": copyright_path})
    return packages


def main(given, args):
    for name in ("MAP", "BUILD_DIR", "EXE_NAME", "OUTPUT"):
        given.add_argument(name)
    ns = given.parse_args(args)
    map_path, build_dir, exe, output = ns.MAP, ns.BUILD_DIR, ns.EXE_NAME, ns.OUTPUT
    if os.path.exists(output):
        os.remove(output)
    notices = text(exe, from_link(map_path, build_dir, exe))
    with open(output + ".new", "w", encoding="utf-8", newline="\r\n") as file:
        file.write(notices)
    os.replace(output + ".new", output)
