"""Shared by the release tools' tests: the package under test on the path;
a release folder made here, with small zips of the shipped zips' form; and,
for the tests marked `packages`, both Windows packages built once from
this checkout with the MinGW-w64 toolchains, and a language other than
English, compiled into a folder of the tests' own."""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile

import jsonschema
import pefile
import pytest

sys.dont_write_bytecode = True
source_dir = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(source_dir, "tools"))

from release import files, notices, project  # noqa: E402
from release import notes as release_notes  # noqa: E402

version = project.version()
repository = "https://github.com/example/untitled1"
date = "2026-12-16"
# Each preset's toolchain file, and the system of the zip it makes.
toolchains = {"windows-x86": "mingw-w64-i686", "windows-x64": "mingw-w64-x86_64"}
presets = {preset: (toolchains[preset], system) for system, preset in files.presets.items()}


schemas_dir = os.path.join(source_dir, "tests", "data", "schemas")


def validate(data, schema):
    """What the consumer's own JSON schema SCHEMA (a file of
    tests/data/schemas, whose SOURCES.md says where each is from) finds
    wrong in DATA, as "path: message" lines; [] when it takes DATA. Formats
    (date, uri) are checked where jsonschema knows them."""
    with open(os.path.join(schemas_dir, schema), encoding="utf-8") as file:
        loaded = json.load(file)
    validator = jsonschema.validators.validator_for(loaded)
    validator.check_schema(loaded)
    found = validator(loaded, format_checker=validator.FORMAT_CHECKER).iter_errors(data)
    return sorted(f"{'/'.join(map(str, error.absolute_path)) or '(top)'}: {error.message}" for error in found)


# The machines a PE header names (IMAGE_FILE_MACHINE_I386 and _AMD64 in
# Microsoft's PE format documentation) and the optional header's magic
# each comes with (PE32, PE32+).
pe_machines = {0x14C: ("i386", 0x10B), 0x8664: ("AMD64", 0x20B)}


def pe_machine(data):
    """The machine that the PE header of the exe DATA names, "i386" or
    "AMD64", read from the header itself: the file's name says nothing."""
    pe = pefile.PE(data=data, fast_load=True)
    machine, magic = pe_machines[pe.FILE_HEADER.Machine]
    assert pe.OPTIONAL_HEADER.Magic == magic, f"{machine} with optional header magic {pe.OPTIONAL_HEADER.Magic:#x}"
    return machine


def date_changelog(path):
    """The CHANGELOG.md at PATH as a release's commit has it: the section of
    the project's version dated `date`, where it is not dated yet."""
    with open(path, encoding="utf-8") as file:
        text = file.read()
    with open(path, "w", encoding="utf-8") as file:
        file.write(release_notes.dated_text(text, version, date))


def run_ok(command, **options):
    """subprocess.run of COMMAND, its output captured as text: a failure is
    an assertion that shows the command, its exit status, its standard
    output and error."""
    done = subprocess.run(command, capture_output=True, text=True, **options)
    assert done.returncode == 0, (f"{' '.join(map(str, command))}: exit status {done.returncode}\n"
                                  f"{done.stdout}{done.stderr}")
    return done


def part(package, licence, parts, text, source=None):
    """A package of the notices, as notices.text() takes it."""
    return {"Package": package, "Version": "1.0-1", "Source": source or package, "Licence": licence,
            "Parts": parts, "text": text, "copyright": f"/usr/share/doc/{package}/copyright"}


def installed_version(package):
    """dpkg's version of an installed package, for this machine's own
    architecture where it is installed for more than one; None if none."""
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    for name in (f"{package}:{arch}", package):
        found = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", name], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout
    return None


def write_sha256(path):
    with open(path, "rb") as file:
        digest = hashlib.sha256(file.read()).hexdigest()
    with open(path + ".sha256", "w", encoding="ascii") as file:
        file.write(f"{digest}  {os.path.basename(path)}\n")


def make_release(folder, parts):
    """FOLDER as the release job fills it, with zips of the shipped form:
    the exe, the documents and notices naming PARTS; and a build record."""
    os.makedirs(folder, exist_ok=True)
    for system in files.systems:
        path = os.path.join(folder, files.zip_name(version, system))
        with zipfile.ZipFile(path, "w") as archive:
            archive.writestr(files.exe, b"MZ" + system.encode())
            archive.writestr("LICENSE.txt", "MIT License\r\n")
            archive.writestr("README.txt", "Untitled1\r\n")
            archive.writestr(files.notices_name, notices.text(files.exe, parts).replace("\n", "\r\n"))
        write_sha256(path)
    with open(os.path.join(folder, files.record_name(version)), "w", encoding="utf-8") as record:
        record.write("Untitled1 build record\ncommit: none\nSOURCE_DATE_EPOCH: 946684800\nos: Debian\n"
                     "packages:\n  cmake 3.25.1-1\n  g++-mingw-w64-i686-win32 12.2.0-14+25.2\n"
                     "sha256:\n")
    return folder


def fake_build(into):
    """What tests/run leaves in build/: each zip in its preset's folder with
    its .sha256, and the build record."""
    fake = make_release(os.path.join(into, ".made"), [part("mingw-w64-i686-dev", "ZPL-2.1", ["crt2.o"], "ZPL\n")])
    for system, preset in files.presets.items():
        os.makedirs(os.path.join(into, preset), exist_ok=True)
        for suffix in ("", ".sha256"):
            name = files.zip_name(version, system) + suffix
            shutil.copy2(os.path.join(fake, name), os.path.join(into, preset, name))
    shutil.copy2(os.path.join(fake, files.record_name(version)), os.path.join(into, files.record_name(version)))
    shutil.rmtree(fake)


@pytest.fixture
def release(tmp_path):
    """A release folder whose exes are linked with the two runtime
    packages, as the real ones are."""
    return make_release(str(tmp_path / "release"), [
        part("g++-mingw-w64-i686-win32", "GPL-3.0-or-later WITH GCC-exception-3.1", ["libstdc++.a"],
             "GCC RUNTIME LIBRARY EXCEPTION\n", "gcc-mingw-w64"),
        part("mingw-w64-i686-dev", "ZPL-2.1", ["crt2.o", "libmingw32.a"], "Zope Public License\n", "mingw-w64"),
    ])


def build(source, into, env=None):
    """Both Windows packages of SOURCE, configured, built and packaged in
    INTO/PRESET with ENV; the folder of each preset's packages."""
    made = {}
    for preset, (toolchain, _) in presets.items():
        build_dir = os.path.join(into, preset)
        steps = [
            ["cmake", "-S", source, "-B", build_dir, f"-DCMAKE_TOOLCHAIN_FILE={source}/cmake/{toolchain}.cmake",
             "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
            ["cmake", "--build", build_dir],
            ["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", os.path.join(build_dir, "packages")],
        ]
        for step in steps:
            done = subprocess.run(step, env=env, capture_output=True, text=True)
            assert done.returncode == 0, f"{' '.join(step)} failed:\n{done.stdout}{done.stderr}"
        made[preset] = build_dir
    return made


def private_locale(folder, name="sv_SE", charmap="UTF-8"):
    """The environment of a process that runs in locale NAME.CHARMAP,
    compiled by localedef into FOLDER from the sources of Debian's locales
    package. LOCPATH points at it, so nothing machine-wide is needed: the
    system's locale archive is rebuilt from /etc/locale.gen alone whenever
    the locales package is installed or upgraded (its postinst runs
    locale-gen), which drops any locale made there by hand."""
    locale = f"{name}.{charmap}"
    source = os.path.join("/usr/share/i18n/locales", name)
    assert os.path.exists(source), f"{source} is missing: the locales package has it (tests/setup-host installs it)"
    made = subprocess.run(["localedef", "-i", name, "-c", "-f", charmap, os.path.join(folder, locale)],
                          capture_output=True, text=True)
    env = dict(os.environ, LOCPATH=folder, LC_ALL=locale)
    env.pop("LANGUAGE", None)
    # localedef's exit status 1 is "made, with warnings"; what counts is that
    # the C library now finds the locale: `locale` then names its charmap and
    # says nothing on its error stream.
    found = subprocess.run(["locale", "charmap"], capture_output=True, text=True, env=env)
    assert (found.stdout.strip(), found.stderr) == (charmap, ""), (
        f"{locale} could not be compiled into {folder} (localedef exit status {made.returncode}):\n"
        f"{made.stdout}{made.stderr}{found.stderr}")
    return env


@pytest.fixture(scope="session")
def swedish(tmp_path_factory):
    """The environment of a process in sv_SE.UTF-8, a language that the
    linker speaks."""
    return private_locale(str(tmp_path_factory.mktemp("locales")))


@pytest.fixture(scope="session")
def built(tmp_path_factory):
    """Both Windows packages of this checkout, built in the C locale."""
    return build(source_dir, str(tmp_path_factory.mktemp("built")), dict(os.environ, LC_ALL="C"))


@pytest.fixture
def built_release(built, tmp_path):
    """A release folder with the built zips, their .sha256 and a build
    record, as the release job fills it."""
    folder = tmp_path / "release"
    folder.mkdir()
    zips = []
    for preset, (_, system) in presets.items():
        name = files.zip_name(version, system)
        for suffix in ("", ".sha256"):
            source = os.path.join(built[preset], "packages", name + suffix)
            (folder / (name + suffix)).write_bytes(open(source, "rb").read())
        zips.append(str(folder / name))
    run_ok([os.path.join(source_dir, "tools", "build-record"), "write", str(folder / files.record_name(version)), *zips])
    return str(folder)



def check_scoop_update(text):
    """Every `scoop update` of TEXT names the app: Scoop's help
    (libexec/scoop-update.ps1) says that `scoop update` alone updates Scoop
    itself and `scoop update <app>` the app, which Scoop names after its
    manifest's file (untitled1 for untitled1.json). Returns what follows
    each."""
    app = files.scoop_name.removesuffix(".json")
    updates = re.findall(r"scoop update\b\W*(\S*)", " ".join(text.split()))
    assert all(re.fullmatch(re.escape(app) + r"\W*", after) for after in updates), updates
    return updates
