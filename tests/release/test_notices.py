"""The notices: what the linker's map says the link took, the format
written and read back by the same module, and the notices of the built
zips, in the C locale and in another language alike."""
import io
import os
import re
import subprocess
import sys
import zipfile

import pytest

from conftest import build, installed_version, part, presets, source_dir, version
from release import files, notices
from release.project import Refused

# A map as GNU ld writes it in the C locale, cut to what is read.
english_map = """Archive member included to satisfy reference by file (symbol)

/usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++.a(ios_init.o)
                              CMakeFiles/Untitled1.dir/Untitled1.cpp.obj (_ZNSt8ios_base4InitC1Ev)
/usr/i686-w64-mingw32/lib/libmingwex.a(lib32_libmingwex_a-mingw_vfprintf.o)
                              /usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++.a(ios_init.o) (__mingw_vfprintf)

Discarded input sections

Memory Configuration

Linker script and memory map

LOAD /usr/i686-w64-mingw32/lib/crt2.o
LOAD CMakeFiles/Untitled1.dir/Untitled1.cpp.obj
LOAD /usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++.a
"""


def test_the_map_gives_each_archive_the_link_took_and_each_object_it_loaded(tmp_path):
    path = tmp_path / "Untitled1.map"
    path.write_text(english_map)
    assert notices.linked_files(str(path)) == [
        "/usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++.a",
        "/usr/i686-w64-mingw32/lib/libmingwex.a",
        "/usr/i686-w64-mingw32/lib/crt2.o",
    ]


@pytest.mark.parametrize("what, heading", [
    # The first heading as ld writes it under LC_ALL=sv_SE.UTF-8.
    ("a map written in Swedish", "Arkivmedlem inkluderad för att tillfredsställa referens från fil (symbol)"),
    ("a map without its memory map", None),
])
def test_a_map_without_its_headings_is_refused_naming_it(tmp_path, what, heading):
    text = english_map.replace(notices.members_heading, heading) if heading else \
        english_map.replace(notices.memory_map_heading, "")
    path = tmp_path / "Untitled1.map"
    path.write_text(text)
    missing = notices.members_heading if heading else notices.memory_map_heading
    with pytest.raises(Refused, match=re.escape(f'{path} has no heading "{missing}"')):
        notices.linked_files(str(path))


def test_the_notices_give_back_every_package_with_its_text_a_licence_ref_among_them():
    packages = [
        part("g++-mingw-w64-i686-win32", "GPL-3.0-or-later WITH GCC-exception-3.1", ["libstdc++.a"],
             "GCC RUNTIME LIBRARY EXCEPTION\n\nVersion 3.1\n", "gcc-mingw-w64"),
        part("gcc-mingw-w64-i686-win32", "GPL-3.0-or-later WITH GCC-exception-3.1", ["libgcc.a", "libgcc_eh.a"],
             "GCC RUNTIME LIBRARY EXCEPTION\n\nVersion 3.1\n", "gcc-mingw-w64"),
        # A package of no known source: its licence is its copyright file,
        # which may hold a rule of its own and blank lines.
        part("libexample-dev", "LicenseRef-libexample-dev", ["libexample.a"],
             "\nExample licence\n" + notices.rule + "\nkeep this notice: with a colon\n\n  indented\n"),
    ]
    read = notices.read(notices.text("Untitled1.exe", packages).replace("\n", "\r\n"))
    for p in packages:
        p["text"] = p["text"].rstrip()
    assert read == packages


def test_a_packages_parts_are_listed_in_order_whatever_order_the_link_took_them():
    text = notices.text("Untitled1.exe", [part("gcc-mingw-w64-i686-win32", "GPL-3.0-or-later WITH GCC-exception-3.1",
                                                ["libgcc_eh.a", "libgcc.a", "crtbegin.o"], "GCC\n", "gcc-mingw-w64")])
    assert "\nParts: crtbegin.o, libgcc.a, libgcc_eh.a\n" in text


def test_notices_without_a_package_are_refused():
    with pytest.raises(Refused, match="name no package"):
        notices.read("Untitled1.exe: third-party notices\n\nnothing linked\n")


def zip_notices(folder, system):
    with zipfile.ZipFile(os.path.join(folder, files.zip_name(version, system))) as archive:
        return archive.read(files.notices_name)


@pytest.mark.packages
def test_each_zip_names_the_runtime_parts_its_link_took_with_versions_and_licence_texts(built_release):
    for system, arch in (("win32", "i686"), ("win64", "x86-64")):
        text = zip_notices(built_release, system).decode()
        assert "\r\n" in text and "\n" not in text.replace("\r\n", "")
        found = {p["Package"]: p for p in notices.read(text)}
        assert "libstdc++.a" in found[f"g++-mingw-w64-{arch}-win32"]["Parts"]
        assert {"libgcc.a", "libgcc_eh.a"} <= set(found[f"gcc-mingw-w64-{arch}-win32"]["Parts"])
        assert {"crt2.o", "libmingw32.a", "libmingwex.a"} <= set(found[f"mingw-w64-{arch}-dev"]["Parts"])
        for package, p in found.items():
            assert p["Version"] == installed_version(package), package
        assert found[f"mingw-w64-{arch}-dev"]["Licence"] == "ZPL-2.1"
        # ZPL's binary clause, and the runtime exception, passed on whole.
        assert "Redistributions in binary form must reproduce the accompanying" in text
        assert "GCC RUNTIME LIBRARY EXCEPTION" in text


@pytest.mark.packages
def test_every_archive_the_map_names_is_in_the_notices(built):
    for preset, build_dir in built.items():
        linked = notices.linked_files(os.path.join(build_dir, "Untitled1.map"))
        # The toolchain's archives: the project's own objects.a is under the build.
        archives = {os.path.basename(path) for path in linked
                    if path.endswith(".a")
                    and not os.path.realpath(os.path.join(build_dir, path)).startswith(os.path.realpath(build_dir))}
        named = {name for p in notices.read(open(os.path.join(build_dir, files.notices_name)).read())
                 for name in p["Parts"]}
        assert archives and archives <= named, preset


@pytest.mark.packages
def test_a_build_in_another_language_gives_the_same_notices_and_zips(built, swedish, tmp_path):
    # The linker speaks that language here, or the test shows nothing.
    probe = subprocess.run(["i686-w64-mingw32-ld", "--no-such-option"], capture_output=True, text=True, env=swedish)
    english = subprocess.run(["i686-w64-mingw32-ld", "--no-such-option"], capture_output=True, text=True,
                             env=dict(os.environ, LC_ALL="C"))
    assert probe.stderr != english.stderr, f"ld has no translation for {swedish['LC_ALL']} here (binutils-common has it)"
    swedish_build = build(source_dir, str(tmp_path), dict(swedish, LANGUAGE="sv"))
    for preset, (_, system) in presets.items():
        name = files.zip_name(version, system)
        c_zip = open(os.path.join(built[preset], "packages", name), "rb").read()
        sv_zip = open(os.path.join(swedish_build[preset], "packages", name), "rb").read()
        c_notices = zipfile.ZipFile(io.BytesIO(c_zip)).read(files.notices_name)
        sv_notices = zipfile.ZipFile(io.BytesIO(sv_zip)).read(files.notices_name)
        assert sv_notices == c_notices, preset
        assert sv_zip == c_zip, preset


@pytest.mark.packages
def test_the_other_language_outlasts_a_regeneration_of_the_systems_locales(tmp_path):
    # As an upgrade of the locales package leaves the machine: the locale
    # archive rebuilt by locale-gen from a fresh /etc/locale.gen, every line
    # commented. Private copies of both, in a mount namespace of its own,
    # so the machine keeps its own; then the case above, in there.
    case = test_a_build_in_another_language_gives_the_same_notices_and_zips.__name__
    with open("/usr/share/i18n/SUPPORTED", encoding="utf-8") as supported:
        (tmp_path / "locale.gen").write_text("".join(f"# {line}" for line in supported))
    script = r"""set -e
cp -R /usr/lib/locale "$1/archive"
mount --bind "$1/archive" /usr/lib/locale
mount --bind "$1/locale.gen" /etc/locale.gen
locale-gen >/dev/null
! locale -a | grep -qi '^sv_SE'
shift
exec "$@"
"""
    # As root, a mount namespace; otherwise one inside a user namespace. Its
    # mounts are private, which needs / to be a mount point, as it is on a
    # machine or in a container, though not in a bare chroot.
    assert os.path.ismount("/"), "/ is not a mount point (a chroot?): a mount namespace cannot make it private"
    unshare = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    done = subprocess.run([*unshare, "sh", "-c", script, "sh", str(tmp_path), sys.executable, "-m", "pytest",
                           "-p", "no:cacheprovider", "-q", "-m", "packages",
                           f"{os.path.abspath(__file__)}::{case}"],
                          capture_output=True, text=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    assert done.returncode == 0, f"{case}, after locale-gen:\n{done.stdout}{done.stderr}"
    assert re.search(r"^1 passed", done.stdout, re.M), done.stdout
